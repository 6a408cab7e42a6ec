// Terminal styling of the human check reports: the ANSI sequences are written
// here, and only when the caller's colour switch is on.
#pragma once

#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>

namespace tavrik::cli {

enum class Style { Bold, Dim, Red, Yellow, Blue, White };

// `text` wrapped in the opening and closing sequence of each style, the first
// style outermost; `text` unchanged when `color` is off.
std::string paint(std::string_view text, std::initializer_list<Style> styles, bool color);

}  // namespace tavrik::cli
