/*
 * Builds a Diagnostic from a rule code, an integer severity, a message and a node range, and fills
 * message templates by putting each argument in place of the next "{}".
 */
#include "rules/catalogue.hpp"

namespace tavrik::rules {

Diagnostic make_diagnostic(std::string code, int severity, std::string message, const NodeRange& range) {
    Diagnostic d;
    d.range = Range::from(range);
    d.severity = static_cast<Severity>(severity);
    d.code = std::move(code);
    d.message = std::move(message);
    return d;
}

std::string fill_template(std::string_view tmpl, std::initializer_list<std::string_view> args) {
    std::string out;
    out.reserve(tmpl.size() + 32);
    auto next = args.begin();
    std::size_t i = 0;
    while (i < tmpl.size()) {
        // Once the arguments run out, any further "{}" stays as written: fill_template("{} and
        // {}", {"a"}) gives "a and {}".
        if (next != args.end() && tmpl.compare(i, 2, "{}") == 0) {
            out.append(*next++);
            i += 2;
        } else {
            out.push_back(tmpl[i++]);
        }
    }
    return out;
}

}  // namespace tavrik::rules
