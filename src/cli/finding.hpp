// One reported diagnostic of the `check` command: project-relative path,
// 1-based byte positions, the source line and whether `--fix` repairs it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rules/diagnostic.hpp"
#include "rules/rule_table.hpp"
#include "util/lines.hpp"

namespace tavrik::cli {

using Applicability = rules::FixApplicability;

struct Finding {
    std::string path;  // relative to the project root when under it
    std::string code;
    std::string message;
    std::optional<std::string> line_text;
    int32_t severity = 2;
    uint32_t line = 1;        // from 1
    uint32_t column = 1;      // byte column from 1
    uint32_t end_line = 1;    // from 1
    uint32_t end_column = 1;  // byte column from 1
    Applicability applicability = Applicability::None;

    bool operator==(const Finding&) const = default;
};

// The applicability the rule table gives `code`; None for a code no rule has.
Applicability applicability_for_code(std::string_view code);

Finding make_finding(const Diagnostic& diagnostic, const std::filesystem::path& document_path,
                     const std::filesystem::path& project_root, std::string_view text);

// The same, reading the line text from a line index of the document's text:
// the way to make many findings of one document.
Finding make_finding(const Diagnostic& diagnostic, const std::filesystem::path& document_path,
                     const std::filesystem::path& project_root, const util::LineIndex& lines);

// Orders findings by path (byte by byte), then line, then column; findings
// that tie keep the order in which they were made.
void sort_findings(std::vector<Finding>& findings);

}  // namespace tavrik::cli
