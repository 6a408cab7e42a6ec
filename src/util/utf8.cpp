/*
 * Strict UTF-8 decoding by hand, plus helpers built on it. decode_utf8_char checks each lead byte
 * against the table of well-formed sequences and never reads past its view, and snap_to_char_start
 * and is_valid_utf8 both rely on it. to_valid_utf8 instead uses ICU's U8_NEXT to replace
 * ill-formed subparts, and append_utf8 encodes in the other direction.
 */
#include "util/utf8.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <unicode/utf8.h>

namespace tavrik::util {

namespace {

// Length 1, so that a walk over malformed bytes advances one byte at a time.
constexpr Utf8Char kMalformed{U'\uFFFD', 1, false};

}  // namespace

Utf8Char decode_utf8_char(std::string_view text, std::size_t pos) {
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char b0 = at(pos);
    if (b0 < 0x80) return {b0, 1, true};

    // Well-formed sequences as Unicode's table of them lists: the second
    // byte's range excludes overlong forms, surrogates and values above
    // U+10FFFF.
    uint8_t length = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    char32_t cp = 0;
    // For é (0xC3 0xA9), cp starts as 0x03 and becomes 0xC0 | 0x29 = 0xE9. The lead bytes 0xC0 and
    // 0xC1 fall to the malformed branch, since they could only start overlong forms.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return kMalformed;
    }
    // A sequence cut off by the end of the view is malformed, so no byte past the end is read.
    if (text.size() - pos < length) return kMalformed;
    const unsigned char b1 = at(pos + 1);
    if (b1 < lo || b1 > hi) return kMalformed;
    cp = (cp << 6) | (b1 & 0x3F);
    for (std::size_t i = 2; i < length; ++i) {
        const unsigned char b = at(pos + i);
        if (!is_continuation_byte(static_cast<char>(b))) return kMalformed;
        cp = (cp << 6) | (b & 0x3F);
    }
    return {cp, length, true};
}

// Only the nearest byte that is not a continuation byte can lead such a
// character, and it lies at most three bytes back.
std::size_t snap_to_char_start(std::string_view text, std::size_t pos) {
    // For bytes C3 A9 80 and pos 2, lead walks back to 0, but that character ends at 2, so pos is
    // kept as a stray byte. For the euro sign E2 82 AC and pos 2, the result is 0.
    std::size_t lead = pos;
    while (lead > 0 && pos - lead < 3 && is_continuation_byte(text[lead])) --lead;
    if (lead == pos) return pos;
    const Utf8Char c = decode_utf8_char(text, lead);
    return c.valid && lead + c.length > pos ? lead : pos;
}

bool is_valid_utf8(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        // Source text is mostly ASCII: skip eight such bytes at a time.
        if (text.size() - pos >= 8) {
            // memcpy reads the eight bytes with no alignment requirement, and the mask tests the
            // high bit of each byte.
            uint64_t word;
            std::memcpy(&word, text.data() + pos, 8);
            if ((word & 0x8080808080808080ULL) == 0) {
                pos += 8;
                continue;
            }
        }
        const Utf8Char c = decode_utf8_char(text, pos);
        if (!c.valid) return false;
        pos += c.length;
    }
    return true;
}

std::string to_valid_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
    const auto length = static_cast<int64_t>(bytes.size());
    int64_t i = 0;
    while (i < length) {
        const int64_t start = i;
        UChar32 c = 0;
        // ICU's decoder consumes a maximal ill-formed subpart at a time.
        U8_NEXT(s, i, length, c);
        // A negative c means ICU consumed an ill-formed subpart, which becomes the three-byte
        // UTF-8 form of U+FFFD. Valid characters are copied byte for byte.
        if (c >= 0) {
            out.append(bytes.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        } else {
            out.append("\xEF\xBF\xBD");
        }
    }
    return out;
}

// U+20AC takes the three-byte branch: 0xE0 | 0x2, 0x80 | 0x02 and 0x80 | 0x2C give E2 82 AC.
bool append_utf8(std::string& out, char32_t cp) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
    return true;
}

// A lone continuation byte adds nothing, while every other byte counts one, a malformed lead byte
// included.
std::size_t char_count(std::string_view text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return !is_continuation_byte(c); }));
}

}  // namespace tavrik::util
