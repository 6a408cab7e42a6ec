// Rule selection: which rule codes survive a select list and an ignore list.
// The language server and the `check` command read the same selectors
// ("TVRK-W101", "TVRK-3xx", "all", "recommended", "none") in different ways.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "util/diagnostic.hpp"

namespace tavrik::rules {

// The rules that only a select list naming them (or "all") turns on; every
// other code belongs to the recommended set.
bool is_opt_in_code(std::string_view code);

// The recommended set widened by the opt-in codes that `select` names by
// exact code or class token; "all" selects everything. Shared by both readings.
bool is_code_selected(std::string_view code, const std::vector<std::string>& select);

// Whether a class token such as "TVRK-3xx" covers `code`: the token's group
// digit equals the code's first digit, whatever the class letter.
bool matches_class_token(std::string_view code, std::string_view token);

// Whether one selector of the `check` command covers `code`; "recommended"
// covers every code here, the opt-in ones included, and "none" covers nothing.
bool selector_matches_code(std::string_view code, std::string_view selector);

// The `check` command's keep-predicate for a finding's code, with the lists
// of `--select` and `--ignore`.
bool is_rule_enabled(std::string_view code, const std::vector<std::string>& select,
                     const std::vector<std::string>& ignore);

// The language server's filter: removes, in place and keeping order, the
// diagnostics that the configured lists do not select. Presets in the ignore
// list match nothing; a diagnostic without a code always stays.
void filter_selected_findings(std::vector<Diagnostic>& diagnostics, const DiagnosticsConfig& config);

}  // namespace tavrik::rules
