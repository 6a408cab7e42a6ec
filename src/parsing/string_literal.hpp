// String literals read as Python reads them: the text a literal stands for,
// and a new literal written in the style of an old one.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <tree_sitter/api.h>

namespace tavrik::parsing {

// The text that `node` stands for when it is a text literal whose value can
// be known exactly: a string with no prefix or the prefix u, U, r or R, an
// implicit concatenation of such strings, either one in parentheses. Escape
// sequences are decoded and line breaks read as Python reads them. None for
// anything else: a name, a call, an f-string, a bytes literal, a literal with
// an escape that names a character (`\N{...}`) or stands for no character of
// UTF-8 text, or a literal the parser could not read whole.
std::optional<std::string> string_literal_value(TSNode node, std::string_view source);

// The same for the source text of one string token, prefix and quotes
// included (no concatenation, no parentheses).
std::optional<std::string> string_token_value(std::string_view token);

// A literal holding `value`, written with the prefix and the quote character
// of the literal that `old` (the source text it replaces) opens with; a plain
// double-quoted literal when `old` opens with no readable literal. None when
// `value` cannot stand between those quotes as it is (a quote of the same
// kind, a backslash or a line break), so that no rewrite changes what it
// means or breaks the code.
std::optional<std::string> restyled_string_literal(std::string_view old, std::string_view value);

}  // namespace tavrik::parsing
