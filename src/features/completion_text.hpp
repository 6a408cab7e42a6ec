// Line slicing and character classes shared by completion and signature help.
// Every slice is bounds-checked; columns are byte offsets into the UTF-8 line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "util/lines.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace tavrik::features {

using util::TextLine;
using util::text_line;

// `line` cut at the smaller of `character` (a byte column) and its length,
// moved back to the start of the UTF-8 character the cut would split.
std::string_view cut_line_at(std::string_view line, uint32_t character);

using util::is_identifier_char;

using util::is_white_space;

// An identifier character or ".": the characters of a dotted callee.
bool is_callee_char(int32_t c);

// The longest run at the end of `text` whose characters all satisfy `keep`;
// a byte that is no valid UTF-8 ends the run.
std::string_view trailing_run(std::string_view text, bool (*keep)(int32_t));

// The longest run at the start of `text` whose characters all satisfy `keep`.
std::string_view leading_run(std::string_view text, bool (*keep)(int32_t));

using util::is_valid_utf8;

// The first character of `text`, or none when it is empty or starts with a
// byte that is no valid UTF-8.
std::optional<int32_t> first_character(std::string_view text);

// The byte offset of the quote that opens a string still open at the end of
// `text`: a double or a single quote opens a string that the next quote of
// the same kind closes; backslashes and triple quotes mean nothing special.
std::optional<std::size_t> open_string_quote(std::string_view text);

// Calls visit(i, c) for each byte of `text` from `from` on that is not inside
// a string: a quote opens a string that hides everything up to the same
// quote, the quotes included.
template <typename Visit>
void for_each_code_byte(std::string_view text, std::size_t from, Visit visit) {
    char quote = 0;
    for (std::size_t i = from; i < text.size(); ++i) {
        const char c = text[i];
        if (quote != 0) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else {
            visit(i, c);
        }
    }
}

// Offset of the innermost parenthesis still open at the end of `prefix`,
// parentheses inside strings not counted.
std::optional<std::size_t> innermost_open_paren(std::string_view prefix);

}  // namespace tavrik::features
