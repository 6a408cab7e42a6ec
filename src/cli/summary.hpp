// The closing lines of the human check reports: success, fix hints, the
// count of findings by severity and, after `--fix`, the outcome of the fixes.
#pragma once

#include <cstddef>
#include <optional>
#include <ostream>
#include <vector>

#include "cli/finding.hpp"

namespace tavrik::cli {

struct FixSummary {
    std::size_t fixed = 0;             // fixes applied
    std::size_t remaining = 0;         // findings left once the fixed codes are removed
    std::size_t remaining_unsafe = 0;  // of those, the ones with an unsafe fix

    bool operator==(const FixSummary&) const = default;
};

// `fix_summary` is present only after a run with `--fix`; `not_checked`
// counts the paths the run could not analyse, so a run with any never says
// that all checks passed.
void write_check_summary(const std::vector<Finding>& findings, std::size_t files_checked,
                         const std::optional<FixSummary>& fix_summary, bool color, std::ostream& out,
                         std::size_t not_checked = 0);

}  // namespace tavrik::cli
