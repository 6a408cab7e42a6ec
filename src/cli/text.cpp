#include "cli/text.hpp"

#include <cstdint>

#include <unicode/utf8.h>

namespace tavrik::cli {

namespace {

// Calls `on_sequence(start, end, valid)` for each code point or ill-formed
// sequence; ICU's decoder consumes a maximal ill-formed subpart at a time.
template <typename F>
void for_each_sequence(std::string_view bytes, F&& on_sequence) {
    const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
    const int64_t length = static_cast<int64_t>(bytes.size());
    int64_t i = 0;
    while (i < length) {
        const int64_t start = i;
        UChar32 c = 0;
        U8_NEXT(s, i, length, c);
        if (!on_sequence(static_cast<std::size_t>(start), static_cast<std::size_t>(i), c >= 0)) return;
    }
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    bool valid = true;
    for_each_sequence(bytes, [&](std::size_t, std::size_t, bool ok) {
        valid = ok;
        return ok;
    });
    return valid;
}

std::string to_valid_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for_each_sequence(bytes, [&](std::size_t start, std::size_t end, bool ok) {
        if (ok) {
            out.append(bytes.substr(start, end - start));
        } else {
            out.append("\xEF\xBF\xBD");
        }
        return true;
    });
    return out;
}

}  // namespace tavrik::cli
