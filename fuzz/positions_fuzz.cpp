// Random texts and edit scripts against the position conversions and the
// application of content changes, checked against a plain reference model:
// the document as a list of lines, each a list of decoded characters.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "util/positions.hpp"

namespace {

// Every position here is a client position, in the drawn encoding.
using Position = tavrik::ClientPosition;
using Range = tavrik::ClientRange;
using tavrik::util::ContentChange;

// One character as an editor shows it: a well-formed UTF-8 sequence, or one
// byte that does not start one (shown as U+FFFD, one UTF-16 unit).
struct Char {
    std::size_t start = 0;  // byte offset in its line
    std::size_t length = 1;
    bool valid = false;
    uint32_t utf16_units = 1;
};

// Decodes by computing the value first and judging it after (overlong,
// surrogate, beyond U+10FFFF), unlike the library's table of byte ranges.
std::vector<Char> decode_line(std::string_view line) {
    std::vector<Char> chars;
    std::size_t pos = 0;
    while (pos < line.size()) {
        const auto b0 = static_cast<unsigned char>(line[pos]);
        Char c{pos, 1, true, 1};
        std::size_t n = 0;
        uint32_t value = 0;
        if (b0 < 0x80) {
            n = 1;
            value = b0;
        } else if ((b0 & 0xE0) == 0xC0) {
            n = 2;
            value = b0 & 0x1F;
        } else if ((b0 & 0xF0) == 0xE0) {
            n = 3;
            value = b0 & 0x0F;
        } else if ((b0 & 0xF8) == 0xF0) {
            n = 4;
            value = b0 & 0x07;
        }
        bool ok = n > 0 && pos + n <= line.size();
        for (std::size_t i = 1; ok && i < n; ++i) {
            const auto b = static_cast<unsigned char>(line[pos + i]);
            ok = (b & 0xC0) == 0x80;
            value = (value << 6) | (b & 0x3F);
        }
        const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        ok = ok && value >= smallest[n] && value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF);
        if (ok) {
            c.length = n;
            c.utf16_units = value > 0xFFFF ? 2 : 1;
        } else {
            c.valid = false;
        }
        chars.push_back(c);
        pos += c.length;
    }
    return chars;
}

struct Model {
    std::vector<std::string> lines;   // without their line breaks
    std::vector<std::string> breaks;  // breaks[i] ends lines[i]: "\r\n", "\n" or a lone "\r"

    explicit Model(std::string_view text) {
        std::string line;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] != '\n' && text[i] != '\r') {
                line += text[i];
                continue;
            }
            const bool crlf = text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n';
            breaks.push_back(crlf ? "\r\n" : std::string(1, text[i]));
            if (crlf) ++i;
            lines.push_back(std::move(line));
            line.clear();
        }
        lines.push_back(std::move(line));
    }

    std::string text() const {
        std::string out;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            out += lines[i];
            if (i < breaks.size()) out += breaks[i];
        }
        return out;
    }

    std::size_t line_offset(std::size_t line) const {
        std::size_t at = 0;
        for (std::size_t i = 0; i < line; ++i) at += lines[i].size() + breaks[i].size();
        return at;
    }

    // Bytes of `line` before `character`, with the rules of the protocol's
    // positions: a column inside a character moves to its start (UTF-8), a
    // unit inside a surrogate pair moves past the pair (UTF-16).
    static std::size_t line_bytes(const std::string& line, uint32_t character, bool utf8) {
        const std::vector<Char> chars = decode_line(line);
        if (utf8) {
            if (character >= line.size()) return line.size();
            for (const Char& c : chars) {
                if (c.start + c.length > character) return c.valid ? c.start : character;
            }
            return line.size();
        }
        uint64_t units = 0;
        for (const Char& c : chars) {
            if (units >= character) return c.start;
            units += c.utf16_units;
        }
        return line.size();
    }

    // (line, byte column) of a position, clamped to the document's end.
    std::pair<std::size_t, std::size_t> locate(Position p, bool utf8) const {
        if (p.line >= lines.size()) return {lines.size() - 1, lines.back().size()};
        return {p.line, line_bytes(lines[p.line], p.character, utf8)};
    }

    std::size_t offset(Position p, bool utf8) const {
        if (p.line >= lines.size()) return text().size();
        return line_offset(p.line) + line_bytes(lines[p.line], p.character, utf8);
    }

    void replace(Range r, const std::string& inserted, bool utf8) {
        auto start = locate(r.start, utf8);
        auto end = locate(r.end, utf8);
        if (end < start) end = start;
        const std::string all = text();
        const std::size_t from = line_offset(start.first) + start.second;
        const std::size_t to = line_offset(end.first) + end.second;
        *this = Model(all.substr(0, from) + inserted + all.substr(to));
    }

    uint32_t character_of(uint32_t line, uint32_t byte_column, bool utf8) const {
        if (line >= lines.size()) return byte_column;
        const std::string& content = lines[line];
        if (utf8) {
            if (byte_column >= content.size()) return byte_column;
            return static_cast<uint32_t>(line_bytes(content, byte_column, true));
        }
        uint32_t units = 0;
        for (const Char& c : decode_line(content)) {
            if (c.start + c.length > byte_column) break;
            units += c.utf16_units;
        }
        return units;
    }
};

// Texts rich in what the conversions care about: line feeds, carriage
// returns (lone or before a feed), multi-byte characters, surrogate pairs and broken sequences.
std::string draw_text(FuzzedDataProvider& input, std::size_t max_pieces) {
    static const std::string_view kPieces[] = {"a",  "\n", "\r\n", "\r", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
                                               "\xC3", "\xE2\x82", "\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "  "};
    std::string text;
    const std::size_t pieces = input.ConsumeIntegralInRange<std::size_t>(0, max_pieces);
    for (std::size_t i = 0; i < pieces && input.remaining_bytes() > 0; ++i) {
        if (input.ConsumeBool()) {
            text += kPieces[input.ConsumeIntegralInRange<std::size_t>(0, std::size(kPieces) - 1)];
        } else {
            text += static_cast<char>(input.ConsumeIntegral<uint8_t>());
        }
    }
    return text;
}

Position draw_position(FuzzedDataProvider& input) {
    // Small numbers mostly, now and then one far beyond any text.
    if (input.ConsumeIntegralInRange<int>(0, 15) == 0) {
        return {input.ConsumeIntegral<uint32_t>(), input.ConsumeIntegral<uint32_t>()};
    }
    return {input.ConsumeIntegralInRange<uint32_t>(0, 6), input.ConsumeIntegralInRange<uint32_t>(0, 12)};
}

void fail(const char* what, std::string_view text, Position p) {
    std::fprintf(stderr, "mismatch in %s at %u:%u of a %zu-byte text\n", what, p.line, p.character, text.size());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const bool utf8 = input.ConsumeBool();
    const tavrik::util::PositionEncoding encoding =
        utf8 ? tavrik::util::PositionEncoding::utf8 : tavrik::util::PositionEncoding::utf16;
    std::string text = draw_text(input, 48);
    Model model(text);

    std::vector<ContentChange> changes;
    const std::size_t count = input.ConsumeIntegralInRange<std::size_t>(0, 8);
    for (std::size_t i = 0; i < count && input.remaining_bytes() > 0; ++i) {
        ContentChange change;
        if (input.ConsumeIntegralInRange<int>(0, 9) > 0) change.range = Range{draw_position(input), draw_position(input)};
        change.text = draw_text(input, 8);
        changes.push_back(change);
    }

    // Each change on its own against the model, so a mismatch names its step.
    std::string expected = text;
    for (const ContentChange& change : changes) {
        const std::string got = tavrik::util::apply_content_changes(expected, {change}, encoding);
        if (change.range) {
            model.replace(*change.range, change.text, utf8);
        } else {
            model = Model(change.text);
        }
        expected = model.text();
        if (got != expected) fail("apply_content_changes", expected, change.range ? change.range->start : Position{});
    }
    if (tavrik::util::apply_content_changes(text, changes, encoding) != expected) {
        fail("apply_content_changes (all at once)", text, {});
    }

    // The conversions on the final text, by scanning and through its line
    // index alike.
    const tavrik::util::LineIndex lines(expected);
    while (input.remaining_bytes() > 0) {
        const Position p = draw_position(input);
        const std::size_t offset = tavrik::util::position_to_offset(expected, p.line, p.character, encoding);
        if (offset != model.offset(p, utf8) || offset > expected.size()) fail("position_to_offset", expected, p);
        const uint32_t column = tavrik::util::position_to_byte_column(expected, p.line, p.character, encoding);
        const uint32_t model_column =
            p.line < model.lines.size() ? static_cast<uint32_t>(model.locate(p, utf8).second) : p.character;
        if (column != model_column) fail("position_to_byte_column", expected, p);
        if (tavrik::util::position_to_byte_column(lines, p.line, p.character, encoding) != model_column) {
            fail("position_to_byte_column (line index)", expected, p);
        }
        const uint32_t model_character = model.character_of(p.line, p.character, utf8);
        if (tavrik::util::byte_column_to_character(expected, p.line, p.character, encoding) != model_character) {
            fail("byte_column_to_character", expected, p);
        }
        if (tavrik::util::byte_column_to_character(lines, p.line, p.character, encoding) != model_character) {
            fail("byte_column_to_character (line index)", expected, p);
        }
        // A character that names a character start survives the round trip.
        if (p.line < model.lines.size()) {
            const uint32_t back = tavrik::util::byte_column_to_character(expected, p.line, column, encoding);
            const uint32_t again = tavrik::util::position_to_byte_column(expected, p.line, back, encoding);
            if (again != column) fail("round trip", expected, p);
        }
    }
    return 0;
}
