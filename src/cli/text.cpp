/*
 * Forces text to valid UTF-8, then decodes it one code point at a time and writes each as an
 * escape or as its own bytes.
 */
#include "cli/text.hpp"

#include <fmt/format.h>

#include "util/utf8.hpp"

namespace tavrik::cli {

namespace {

// The embeddings, overrides and isolates that reorder how a terminal shows
// the text around them.
bool is_bidi_control(char32_t cp) { return (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069); }

}  // namespace

std::string escape_for_line(std::string_view text) {
    const std::string valid = util::to_valid_utf8(text);
    std::string out;
    out.reserve(valid.size());
    for (std::size_t pos = 0; pos < valid.size();) {
        const util::Utf8Char c = util::decode_utf8_char(valid, pos);
        const char32_t cp = c.code_point;
        if (cp == '\\') {
            out += "\\\\";
        } else if (cp == '\n') {
            out += "\\n";
        } else if (cp == '\r') {
            out += "\\r";
        } else if ((cp < 0x20 && cp != '\t') || cp == 0x7F) {
            // Every code point reaching here is below 0x80, so two hex digits suffice: U+0007
            // becomes \x07.
            out += fmt::format("\\x{:02x}", static_cast<unsigned>(cp));
        } else if ((cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 || is_bidi_control(cp) || cp == 0xFEFF) {
            out += fmt::format("\\u{:04x}", static_cast<unsigned>(cp));
        } else {
            // Copies the code point's bytes from the validated text, so multi-byte characters stay
            // as written.
            out.append(valid, pos, c.length);
        }
        pos += c.length;
    }
    return out;
}

}  // namespace tavrik::cli
