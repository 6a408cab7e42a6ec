#include "util/utf8.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace tavrik::util {

namespace {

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
        if (c >= 0) {
            out.append(bytes.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        } else {
            out.append("\xEF\xBF\xBD");
        }
    }
    return out;
}

namespace {

// A UTF-8 sequence is at most four bytes, so four bytes from either end are
// enough to decode the character there.
constexpr std::size_t kMaxSequence = 4;

// Byte length of the Unicode white-space character that starts `text`, or 0.
std::size_t leading_space_size(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(std::min(text.size(), kMaxSequence));
    int32_t i = 0;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    return (c >= 0 && u_isUWhiteSpace(c)) ? static_cast<std::size_t>(i) : 0;
}

// Byte length of the Unicode white-space character that ends `text`, or 0.
std::size_t trailing_space_size(std::string_view text) {
    const std::size_t window = std::min(text.size(), kMaxSequence);
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data() + (text.size() - window));
    auto i = static_cast<int32_t>(window);
    UChar32 c = 0;
    U8_PREV(bytes, 0, i, c);
    return (c >= 0 && u_isUWhiteSpace(c)) ? window - static_cast<std::size_t>(i) : 0;
}

}  // namespace

std::size_t char_count(std::string_view text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return !is_continuation_byte(c); }));
}

std::string_view trim_leading_white_space(std::string_view text) {
    while (!text.empty()) {
        const std::size_t n = leading_space_size(text);
        if (n == 0) break;
        text.remove_prefix(n);
    }
    return text;
}

std::string_view trim_white_space(std::string_view text) {
    text = trim_leading_white_space(text);
    while (!text.empty()) {
        const std::size_t n = trailing_space_size(text);
        if (n == 0) break;
        text.remove_suffix(n);
    }
    return text;
}

bool is_identifier_char(int32_t c) {
    if (c < 0x80) {
        return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    }
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    const int8_t type = u_charType(c);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}  // namespace tavrik::util
