/*
 * Fills a rule message template, left to right, with one argument per "{}".
 */
#include "rules/message_template.hpp"

namespace tavrik::rules {

std::string fill_template(std::string_view tmpl, std::initializer_list<std::string_view> args) {
    std::string out;
    out.reserve(tmpl.size() + 32);
    auto next = args.begin();
    std::size_t i = 0;
    while (i < tmpl.size()) {
        // Surplus arguments are ignored, and "{}" left over after the last argument stays literal.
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
