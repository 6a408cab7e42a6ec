// UTF-8 checks for the command line and the reports: argument values and
// report texts must be valid UTF-8, and bytes that are not are replaced.
// Texts from the analysed files and their names are escaped before a
// line-oriented report writes them.
#pragma once

#include <string>
#include <string_view>

#include "util/utf8.hpp"

namespace tavrik::cli {

using util::is_valid_utf8;
using util::to_valid_utf8;

// `text` as valid UTF-8 that holds no line break and no control character,
// so that it stays on its line and cannot drive a terminal: "\n" and "\r"
// become those two characters, every other C0 control but the tab and DEL
// "\x" with two hex digits, the C1 controls and the line and paragraph
// separators (U+2028, U+2029) "\u" with four. Everything else is kept.
std::string escape_for_line(std::string_view text);

}  // namespace tavrik::cli
