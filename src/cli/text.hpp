// Texts from the analysed files and their names, escaped before a
// line-oriented report or message writes them.
#pragma once

#include <string>
#include <string_view>

namespace tavrik::cli {

// `text` as valid UTF-8 that holds no line break and no control character,
// so that it stays on its line and cannot drive a terminal or reorder what
// it shows: "\n" and "\r" become those two characters, every other C0
// control but the tab and DEL "\x" with two hex digits, the C1 controls, the
// line and paragraph separators (U+2028, U+2029), the bidirectional
// embeddings, overrides and isolates (U+202A-202E, U+2066-2069) and the
// zero-width no-break space (U+FEFF) "\u" with four. A backslash is doubled,
// so an escape never reads like a name that holds those characters.
// Everything else is kept.
std::string escape_for_line(std::string_view text);

}  // namespace tavrik::cli
