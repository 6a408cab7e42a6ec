#include "rules/rule_table.hpp"

#include "rules/catalogue.hpp"

namespace tavrik::rules {

Diagnostic report(const Rule& rule, std::initializer_list<std::string_view> args, const NodeRange& range) {
    return make_diagnostic(std::string(rule.code), static_cast<int>(rule.severity),
                           fill_template(rule.message_template, args), range);
}

}  // namespace tavrik::rules
