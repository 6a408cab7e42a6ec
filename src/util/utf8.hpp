// Decoding of UTF-8 text that may hold arbitrary bytes: one character at a
// time, never reading past the end of the view it is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tavrik::util {

struct Utf8Char {
    char32_t code_point = 0;  // U+FFFD for a malformed byte
    uint8_t length = 1;       // bytes taken from the text, 1 to 4
    bool valid = true;
};

// A byte that can only continue a multi-byte sequence (10xxxxxx).
inline bool is_continuation_byte(char b) { return (static_cast<unsigned char>(b) & 0xC0) == 0x80; }

// The character that starts at byte `pos` of `text` (`pos` < size). A byte
// that does not begin a well-formed sequence inside `text` is one malformed
// character of length 1, so a walk always advances and never splits a
// well-formed character.
Utf8Char decode_utf8_char(std::string_view text, std::size_t pos);

// Moves `pos` (< text size) back to the start of the well-formed character it
// falls inside; a byte that is not inside one stays where it is.
std::size_t snap_to_char_start(std::string_view text, std::size_t pos);

// UTF-16 code units of a character: two above U+FFFF, else one (a malformed
// byte counts as the one replacement character an editor would show).
inline uint32_t utf16_units(const Utf8Char& c) { return c.code_point > 0xFFFF ? 2 : 1; }

// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// Every ill-formed sequence becomes one U+FFFD, a maximal ill-formed subpart
// at a time as Unicode recommends; valid text comes back unchanged.
std::string to_valid_utf8(std::string_view bytes);

// Appends the UTF-8 form of a code point; false, appending nothing, for a
// surrogate or a value beyond Unicode, which no UTF-8 text holds.
bool append_utf8(std::string& out, char32_t code_point);

// Characters, not bytes: every byte that does not continue a UTF-8 sequence.
std::size_t char_count(std::string_view text);

}  // namespace tavrik::util
