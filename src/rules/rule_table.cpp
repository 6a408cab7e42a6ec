/*
 * Turns a rule's table row and an already filled message into a diagnostic, copying the rule's
 * severity and code and tagging findings of deprecated rules.
 */
#include "rules/rule_table.hpp"

namespace tavrik::rules {

namespace {

constexpr int kDeprecatedTag = 2;  // the protocol's DiagnosticTag.Deprecated

}  // namespace

Diagnostic rule_diagnostic(const Rule& rule, std::string message, const NodeRange& range) {
    Diagnostic d;
    d.range = Range::from(range);
    d.severity = rule.severity;
    d.code = std::string(rule.code);
    d.message = std::move(message);
    if (rule.deprecated) d.tags = {kDeprecatedTag};
    return d;
}

}  // namespace tavrik::rules
