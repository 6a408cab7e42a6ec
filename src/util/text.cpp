/*
 * Text helpers built on ICU, plus ASCII ones that need no ICU. Case mapping cuts the UTF-8 input
 * into pieces of at most kPieceBytes that end on a character boundary. It converts each piece to
 * an ICU UTF-16 string, maps it in the root locale and appends the UTF-8 result. Unicode trimming
 * decodes one character at a time from either end, inside a window of at most four bytes. The
 * transcoders open a fresh converter on each call, and its stop callbacks fail the whole
 * conversion at the first sequence it cannot convert.
 */
#include "util/text.hpp"

#include <algorithm>
#include <limits>
#include <memory>

#include <unicode/locid.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "util/utf8.hpp"

namespace tavrik::util {

namespace {

// ICU strings take 32-bit lengths: longer text is mapped a gigabyte at a
// time, each piece ending at a character boundary.
constexpr std::size_t kPieceBytes = std::size_t{1} << 30;

// Takes at most kPieceBytes, then backs the end over continuation bytes so that the byte at the
// cut starts the next piece and no multi-byte character is split. At the end of the text the whole
// remainder is one piece: a 10-byte text starting at 0 gives end 10.
std::size_t piece_end(std::string_view text, std::size_t start) {
    std::size_t end = start + std::min(kPieceBytes, text.size() - start);
    while (end < text.size() && end > start && is_continuation_byte(text[end])) --end;
    // If every byte back to start was a continuation byte, the full-length cut is used anyway, so
    // the caller's loop still advances.
    return end > start ? end : start + std::min(kPieceBytes, text.size() - start);
}

template <class Map>
std::string map_case(std::string_view text, Map map) {
    std::string out;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = piece_end(text, start);
        const icu::StringPiece piece(text.data() + start, static_cast<int32_t>(end - start));
        icu::UnicodeString mapped = icu::UnicodeString::fromUTF8(piece);
        map(mapped);
        mapped.toUTF8String(out);
        start = end;
    }
    return out;
}

// A UTF-8 sequence is at most four bytes, so four bytes from either end are
// enough to decode the character there.
constexpr std::size_t kMaxSequence = 4;

// Byte length of the Unicode white-space character that starts `text`, or 0.
std::size_t leading_space_size(std::string_view text) {
    // U8_NEXT stops at length, so at most four bytes are read. An ill-formed sequence gives a
    // negative c, which is_white_space rejects, so trimming stops there. For U+3000 (three bytes)
    // followed by x, i ends at 3 and 3 is returned.
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(std::min(text.size(), kMaxSequence));
    int32_t i = 0;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    return is_white_space(c) ? static_cast<std::size_t>(i) : 0;
}

// Byte length of the Unicode white-space character that ends `text`, or 0.
std::size_t trailing_space_size(std::string_view text) {
    // The window is the last four bytes or fewer, and U8_PREV decodes backwards from its end,
    // leaving i at the character's first byte. For "a" followed by U+00A0 (two bytes), the window
    // is 3, i ends at 1 and 2 is returned.
    const std::size_t window = std::min(text.size(), kMaxSequence);
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data() + (text.size() - window));
    auto i = static_cast<int32_t>(window);
    UChar32 c = 0;
    U8_PREV(bytes, 0, i, c);
    return is_white_space(c) ? window - static_cast<std::size_t>(i) : 0;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Deleter, so that a Converter closes its ICU converter on every return path, the early failure
// returns of strict_converter included.
struct ConverterClose {
    void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using Converter = std::unique_ptr<UConverter, ConverterClose>;

// The converter of `encoding`, set to stop at the first sequence or
// character it cannot convert; null when ICU knows no such encoding.
Converter strict_converter(std::string_view encoding) {
    if (encoding.empty()) return nullptr;  // ICU would take the default one
    UErrorCode status = U_ZERO_ERROR;
    const std::string name(encoding);
    Converter converter(ucnv_open(name.c_str(), &status));
    if (U_FAILURE(status)) return nullptr;
    // Both setters share status, so one check after them covers both. The STOP callbacks turn an
    // illegal or unmappable sequence into a failed status instead of a substitution.
    ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    ucnv_setFromUCallBack(converter.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    ucnv_setFallback(converter.get(), false);
    if (U_FAILURE(status)) return nullptr;
    return converter;
}

// ICU counts in 32-bit lengths, and a converted text may take twice its
// source's code units.
constexpr std::size_t kMaxConvertedBytes = std::numeric_limits<int32_t>::max() / 2;

}  // namespace

std::string lower_case(std::string_view text) {
    return map_case(text, [](icu::UnicodeString& s) { s.toLower(icu::Locale::getRoot()); });
}

std::string upper_case(std::string_view text) {
    return map_case(text, [](icu::UnicodeString& s) { s.toUpper(icu::Locale::getRoot()); });
}

// Every byte of a multi-byte UTF-8 character is 0x80 or above, so mapping byte by byte never
// alters one.
std::string ascii_lower_case(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
    return out;
}

std::string ascii_upper_case(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), ascii_upper);
    return out;
}

// Bytes are compared through ascii_lower, so non-ASCII bytes must match exactly.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

// Tries each start position in turn. An empty needle matches at 0, even in an empty haystack.
std::size_t find_ignoring_ascii_case(std::string_view haystack, std::string_view needle) {
    if (needle.size() > haystack.size()) return std::string_view::npos;
    for (std::size_t i = 0; i + needle.size() <= haystack.size(); ++i) {
        if (equals_ignoring_ascii_case(haystack.substr(i, needle.size()), needle)) return i;
    }
    return std::string_view::npos;
}

std::string_view trim_leading_white_space(std::string_view text) {
    while (!text.empty()) {
        const std::size_t n = leading_space_size(text);
        if (n == 0) break;
        text.remove_prefix(n);
    }
    return text;
}

// The front is trimmed first, so text that is all white space is already empty and the trailing
// loop does not run.
std::string_view trim_white_space(std::string_view text) {
    text = trim_leading_white_space(text);
    while (!text.empty()) {
        const std::size_t n = trailing_space_size(text);
        if (n == 0) break;
        text.remove_suffix(n);
    }
    return text;
}

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    return trim_trailing_blanks(text);
}

std::string_view trim_trailing_blanks(std::string_view text) {
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

bool is_white_space(int32_t c) { return c >= 0 && u_isUWhiteSpace(c); }

bool is_alphabetic(int32_t c) { return c >= 0 && u_hasBinaryProperty(c, UCHAR_ALPHABETIC); }

// ASCII is decided without ICU. Above it, a character counts when it is Alphabetic or has the
// decimal-digit, letter-number or other-number category.
bool is_identifier_char(int32_t c) {
    if (c < 0) return false;
    if (c < 0x80) {
        return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    }
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    const int8_t type = u_charType(c);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_xid_start(int32_t c) { return c >= 0 && u_hasBinaryProperty(c, UCHAR_XID_START); }

bool is_xid_continue(int32_t c) { return c >= 0 && u_hasBinaryProperty(c, UCHAR_XID_CONTINUE); }

bool is_graphic(int32_t c) { return c >= 0 && u_isgraph(c); }

bool is_uppercase(int32_t c) { return c >= 0 && u_isUUppercase(c); }

int32_t simple_lower(int32_t c) { return c >= 0 ? u_tolower(c) : c; }

// An unknown or empty encoding name gives no text with known_encoding false. Input that is too
// long, or a conversion stopped by the callback, gives no text with known_encoding left true.
Transcoded decode_to_utf8(std::string_view bytes, std::string_view encoding) {
    const Converter converter = strict_converter(encoding);
    if (!converter) return {std::nullopt, false};
    if (bytes.size() > kMaxConvertedBytes) return {};
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString decoded(bytes.data(), static_cast<int32_t>(bytes.size()), converter.get(), status);
    if (U_FAILURE(status) || decoded.isBogus()) return {};
    std::string out;
    decoded.toUTF8String(out);
    return {std::move(out), true};
}

Transcoded encode_from_utf8(std::string_view text, std::string_view encoding) {
    const Converter converter = strict_converter(encoding);
    if (!converter) return {std::nullopt, false};
    if (text.size() > kMaxConvertedBytes) return {};
    const icu::UnicodeString unicode =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // The first call only measures.
    UErrorCode status = U_ZERO_ERROR;
    // Preflighting with a null buffer reports the needed byte count and sets
    // U_BUFFER_OVERFLOW_ERROR, which is expected here. Any other failure, such as a character the
    // STOP callback rejects, ends the conversion.
    const int32_t size = unicode.extract(nullptr, 0, converter.get(), status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return {};
    std::string out(static_cast<std::size_t>(size), '\0');
    // status must be cleared, because ICU calls that are given an already failing status return
    // without doing anything.
    status = U_ZERO_ERROR;
    unicode.extract(out.data(), size, converter.get(), status);
    if (U_FAILURE(status)) return {};
    return {std::move(out), true};
}

}  // namespace tavrik::util
