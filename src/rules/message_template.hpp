// Rule messages are templates: each "{}" stands for the next argument.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace tavrik::rules {

// How many "{}" `tmpl` holds, counted left to right without overlap as
// fill_template fills them.
constexpr std::size_t placeholder_count(std::string_view tmpl) {
    std::size_t count = 0;
    for (std::size_t i = tmpl.find("{}"); i != std::string_view::npos; i = tmpl.find("{}", i + 2)) ++count;
    return count;
}

// Fills each "{}" of `tmpl` with the next argument, left to right; inserted
// text is never scanned again.
std::string fill_template(std::string_view tmpl, std::initializer_list<std::string_view> args);

}  // namespace tavrik::rules
