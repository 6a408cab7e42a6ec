/*
 * Decides from a configuration's select and ignore lists which rule codes are enabled, and drops
 * the findings of the rest. Entries are exact codes, class tokens ending in "xx", or the words
 * "all", "recommended" and "none". A rule that the rule table marks opt-in is left out unless an
 * entry names it. is_rule_enabled and filter_selected_findings apply the same lists but read the
 * preset words differently.
 */
#include "config/selection.hpp"

#include <algorithm>

#include "rules/rule_table.hpp"

namespace tavrik::config {

namespace {

constexpr std::string_view kCodePrefix = "TVRK-";

bool list_holds(const std::vector<std::string>& list, std::string_view entry) {
    return std::find(list.begin(), list.end(), entry) != list.end();
}

bool is_class_token(std::string_view token) {
    return token.size() == 8 && token.starts_with(kCodePrefix) && token.ends_with("xx");
}

}  // namespace

bool is_opt_in_code(std::string_view code) {
    // A code the rule table does not know counts as not opt-in.
    const rules::Rule* rule = rules::find_rule(code);
    return rule && rule->opt_in;
}

bool is_code_selected(std::string_view code, const std::vector<std::string>& select) {
    if (select.empty()) return !is_opt_in_code(code);
    if (list_holds(select, "all")) return true;
    if (!is_opt_in_code(code)) return true;
    // An opt-in code needs an entry that names it; the preset words never do.
    return std::any_of(select.begin(), select.end(), [&](const std::string& entry) {
        return entry == code || matches_class_token(code, entry);
    });
}

bool matches_class_token(std::string_view code, std::string_view token) {
    return code.size() == 9 && code.starts_with(kCodePrefix) && is_class_token(token) && code[6] == token[5];
}

bool selector_matches_code(std::string_view code, std::string_view selector) {
    // Both words match every code, so either one in an ignore list turns every rule off in
    // is_rule_enabled.
    if (selector == "all" || selector == "recommended") return true;
    if (selector == "none") return false;
    if (is_class_token(selector)) return matches_class_token(code, selector);
    return selector == code;
}

// Precedence follows the checks: "all" beats "recommended", which beats "none", so ["none", "all"]
// enables every code; only a list with none of the three is matched entry by entry.
bool is_rule_enabled(std::string_view code, const std::vector<std::string>& select,
                     const std::vector<std::string>& ignore) {
    bool selected = false;
    if (select.empty()) {
        selected = is_code_selected(code, select);
    } else if (list_holds(select, "all")) {
        selected = true;
    } else if (list_holds(select, "recommended")) {
        selected = is_code_selected(code, select);
    } else if (list_holds(select, "none")) {
        selected = false;
    } else {
        selected = std::any_of(select.begin(), select.end(),
                               [&](const std::string& s) { return selector_matches_code(code, s); });
    }
    if (!selected) return false;
    return std::none_of(ignore.begin(), ignore.end(),
                        [&](const std::string& s) { return selector_matches_code(code, s); });
}

void filter_selected_findings(std::vector<Diagnostic>& diagnostics, const DiagnosticsConfig& config) {
    auto removed = [&](const Diagnostic& d) {
        if (d.code.empty()) return false;  // a diagnostic without a code is never filtered
        if (!is_code_selected(d.code, config.select)) return true;
        // Here ignore entries match only as exact codes or class tokens, so a preset word in
        // ignore removes nothing.
        return std::any_of(config.ignore.begin(), config.ignore.end(), [&](const std::string& entry) {
            return entry == d.code || matches_class_token(d.code, entry);
        });
    };
    diagnostics.erase(std::remove_if(diagnostics.begin(), diagnostics.end(), removed), diagnostics.end());
}

}  // namespace tavrik::config
