#include "features/completion_text.hpp"

#include <vector>

#include "util/utf8.hpp"

namespace tavrik::features {

namespace {

// Decodes the character that starts at `i` (i < text.size()); sets `next`
// past it. Returns a negative value for a byte that starts no valid UTF-8
// sequence.
int32_t decode_at(std::string_view text, std::size_t i, std::size_t& next) {
    const util::Utf8Char c = util::decode_utf8_char(text, i);
    next = i + c.length;
    return c.valid ? static_cast<int32_t>(c.code_point) : -1;
}

}  // namespace

std::string_view cut_line_at(std::string_view line, uint32_t character) {
    std::size_t cut = character < line.size() ? character : line.size();
    // Step back over at most three continuation bytes to a character start;
    // a longer run of stray continuation bytes is cut where it stands.
    if (cut < line.size()) {
        std::size_t back = cut;
        while (back > 0 && cut - back < 3 && util::is_continuation_byte(line[back])) --back;
        if (!util::is_continuation_byte(line[back])) cut = back;
    }
    return line.substr(0, cut);
}

bool is_callee_char(int32_t c) { return c == '.' || is_identifier_char(c); }

std::string_view trailing_run(std::string_view text, bool (*keep)(int32_t)) {
    std::size_t begin = text.size();
    while (begin > 0) {
        // The character before `begin` starts at most three bytes earlier.
        std::size_t previous = begin - 1;
        while (previous > 0 && begin - previous < 4 && util::is_continuation_byte(text[previous])) --previous;
        std::size_t after = 0;
        const int32_t c = decode_at(text, previous, after);
        if (c < 0 || after != begin || !keep(c)) break;
        begin = previous;
    }
    return text.substr(begin);
}

std::string_view leading_run(std::string_view text, bool (*keep)(int32_t)) {
    std::size_t end = 0;
    while (end < text.size()) {
        std::size_t next = 0;
        const int32_t c = decode_at(text, end, next);
        if (c < 0 || !keep(c)) break;
        end = next;
    }
    return text.substr(0, end);
}

std::optional<int32_t> first_character(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::size_t next = 0;
    const int32_t c = decode_at(text, 0, next);
    if (c < 0) return std::nullopt;
    return c;
}

std::optional<std::size_t> open_string_quote(std::string_view text) {
    // Quotes are ASCII and never part of a multi-byte sequence, so a byte
    // scan sees exactly the quote characters.
    std::optional<std::size_t> open;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '"' && c != '\'') continue;
        if (!open) {
            open = i;
        } else if (text[*open] == c) {
            open.reset();
        }
    }
    return open;
}

std::optional<std::size_t> innermost_open_paren(std::string_view prefix) {
    std::vector<std::size_t> open;
    for_each_code_byte(prefix, 0, [&open](std::size_t i, char c) {
        if (c == '(') {
            open.push_back(i);
        } else if (c == ')' && !open.empty()) {
            open.pop_back();
        }
    });
    if (open.empty()) return std::nullopt;
    return open.back();
}

}  // namespace tavrik::features
