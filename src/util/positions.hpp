// Client positions (line and character in the negotiated encoding) against
// byte offsets and byte columns of the stored UTF-8 text, and the
// application of incremental content changes. Only the server's boundary
// (server/from_proto, server/to_proto, the document changes) calls these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/lines.hpp"
#include "util/ranges.hpp"

namespace tavrik::util {

// What a client position's `character` counts: bytes of the UTF-8 line, or
// UTF-16 code units. The two the server negotiates; it never offers another.
enum class PositionEncoding : uint8_t { utf8, utf16 };

// "utf-8" exactly names UTF-8; every other name means UTF-16.
PositionEncoding position_encoding_named(std::string_view name);
// "utf-8" or "utf-16", as the protocol names them.
std::string_view position_encoding_name(PositionEncoding encoding);

struct ContentChange {
    std::optional<ClientRange> range;  // absent replaces the whole text
    std::string text;
};

// Lines end at "\r\n", "\n" or a lone "\r" (util/lines.hpp), none of which is
// content of the line. A line beyond the text gives the text's length, a character
// beyond its line the line's end. With UTF-8 a character that names a byte
// inside a multi-byte character moves to that character's start; with UTF-16
// one between the two units of a surrogate pair ends after the pair. The
// result is a byte offset, never more than the text's length.
std::size_t position_to_offset(std::string_view text, uint32_t line, uint32_t character,
                               PositionEncoding encoding);

// The byte column of a client position within its line; `character` unchanged
// when the text has no such line.
uint32_t position_to_byte_column(std::string_view text, uint32_t line, uint32_t character,
                                 PositionEncoding encoding);

// The client character of a byte column of `line`: with UTF-8 the column
// itself (moved to the start of a character it falls inside), with UTF-16 the
// code units of the characters wholly before it. The column is returned
// unchanged when the text has no such line.
uint32_t byte_column_to_character(std::string_view text, uint32_t line, uint32_t byte_column,
                                  PositionEncoding encoding);

// The same two conversions against a line index of the text, for callers
// that convert many positions of one text: each costs its own line's length.
uint32_t position_to_byte_column(const LineIndex& lines, uint32_t line, uint32_t character,
                                 PositionEncoding encoding);
uint32_t byte_column_to_character(const LineIndex& lines, uint32_t line, uint32_t byte_column,
                                  PositionEncoding encoding);

// A copy of `text` with every change applied in order, each against the text
// the changes before it produced. A reversed range inserts at its start.
std::string apply_content_changes(std::string_view text, const std::vector<ContentChange>& changes,
                                  PositionEncoding encoding);

}  // namespace tavrik::util
