// Text helpers every layer shares: case mappings (the full Unicode ones of
// the root locale, and ASCII ones where a format is ASCII), trimming
// (Unicode white space, or ASCII blanks), and the Unicode character classes
// the parsers and features ask about, and conversions from and to other
// character encodings. Outside util/, nothing calls ICU.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavrik::util {

// --- Case ------------------------------------------------------------------

// Full Unicode case mappings of the root locale, independent of the process
// locale ("ß" upper-cases to "SS"). A byte that is no valid UTF-8 becomes
// U+FFFD.
std::string lower_case(std::string_view text);
std::string upper_case(std::string_view text);

// ASCII letters only; every other byte is kept as it is.
inline char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
inline char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
std::string ascii_lower_case(std::string_view text);
std::string ascii_upper_case(std::string_view text);

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

// Where `needle` first occurs in `haystack`, ASCII letters matching in
// either case; npos when nowhere.
std::size_t find_ignoring_ascii_case(std::string_view haystack, std::string_view needle);

// --- Trimming --------------------------------------------------------------

// `text` without its leading Unicode white space; bytes that are not valid
// UTF-8 are not white space and stop the trimming.
std::string_view trim_leading_white_space(std::string_view text);

// `text` without leading and trailing Unicode white space, as above.
std::string_view trim_white_space(std::string_view text);

// `text` without leading and trailing ASCII spaces and tabs.
std::string_view trim_blanks(std::string_view text);

// `text` without trailing ASCII spaces and tabs.
std::string_view trim_trailing_blanks(std::string_view text);

// --- Character classes -----------------------------------------------------
// `c` is a code point as ICU gives it, negative for none (a byte that starts
// no valid UTF-8 sequence); a negative one belongs to no class.

// Unicode White_Space.
bool is_white_space(int32_t c);

// Unicode Alphabetic.
bool is_alphabetic(int32_t c);

// "_" and every character that is alphabetic or numeric in the Unicode
// sense: the characters of a Python identifier.
bool is_identifier_char(int32_t c);

// XID_Start and XID_Continue: what may start a Python identifier (besides
// "_") and what may follow.
bool is_xid_start(int32_t c);
bool is_xid_continue(int32_t c);

// A character with a visible form: not a separator (white space), a
// control, a format character, a surrogate or unassigned.
bool is_graphic(int32_t c);

// Unicode Uppercase.
bool is_uppercase(int32_t c);

// The simple lower-case mapping: the first character of the full one.
int32_t simple_lower(int32_t c);

// --- Character encodings ---------------------------------------------------
// An encoding is named as ICU names its converters, aliases included; case
// and the characters that are neither letters nor digits do not matter
// ("latin-1", "Latin1", "iso_8859_1").

struct Transcoded {
    std::optional<std::string> text;  // none when the conversion failed
    bool known_encoding = true;       // false when ICU has no such encoding
};

// `bytes` in `encoding`, as UTF-8. A byte sequence the encoding does not
// define fails the whole conversion: nothing is replaced.
Transcoded decode_to_utf8(std::string_view bytes, std::string_view encoding);

// Valid UTF-8 `text` in `encoding`. A character the encoding cannot hold
// fails the whole conversion; no fallback mapping stands in for it.
Transcoded encode_from_utf8(std::string_view text, std::string_view encoding);

}  // namespace tavrik::util
