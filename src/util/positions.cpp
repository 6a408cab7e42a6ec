#include "util/positions.hpp"

#include <algorithm>
#include <iterator>
#include <limits>
#include <utility>

#include "util/utf8.hpp"

namespace tavrik::util {

namespace {

// A line as the positions see it: its content, without its line break.
struct LineSpan {
    std::size_t start = 0;
    std::string_view content;
};

std::optional<LineSpan> line_span(std::string_view text, std::optional<std::size_t> start) {
    if (!start) return std::nullopt;
    const std::optional<LineBreak> end = next_line_break(text, *start);
    const std::size_t stop = end ? end->offset : text.size();
    return LineSpan{*start, text.substr(*start, stop - *start)};
}

// Scans from the start of the text: no line table is kept, because the text
// changes between calls.
std::optional<LineSpan> find_line(std::string_view text, uint32_t line) {
    return line_span(text, line_start(text, line));
}

std::optional<LineSpan> find_line(const LineIndex& lines, uint32_t line) {
    return line_span(lines.text(), lines.line_start(line));
}

// Bytes of `line` before the client character, never past the line's end.
std::size_t character_to_line_bytes(std::string_view line, uint32_t character, bool utf8) {
    if (utf8) {
        const std::size_t pos = std::min<std::size_t>(character, line.size());
        return pos == line.size() ? pos : snap_to_char_start(line, pos);
    }
    std::size_t pos = 0;
    uint64_t units = 0;
    while (pos < line.size() && units < character) {
        const Utf8Char c = decode_utf8_char(line, pos);
        pos += c.length;
        units += utf16_units(c);
    }
    return pos;
}

uint32_t saturate(std::size_t n) {
    return static_cast<uint32_t>(std::min<std::size_t>(n, std::numeric_limits<uint32_t>::max()));
}

uint32_t byte_column_in_line(const std::optional<LineSpan>& span, uint32_t character, PositionEncoding encoding) {
    if (!span) return character;
    return saturate(character_to_line_bytes(span->content, character, encoding == PositionEncoding::utf8));
}

uint32_t character_in_line(const std::optional<LineSpan>& span, uint32_t byte_column, PositionEncoding encoding) {
    if (!span) return byte_column;
    const std::string_view content = span->content;
    if (encoding == PositionEncoding::utf8) {
        // Beyond the line the number passes as it is; inside, a column that
        // splits a character names that character's start.
        if (byte_column >= content.size()) return byte_column;
        return saturate(snap_to_char_start(content, byte_column));
    }
    std::size_t pos = 0;
    uint64_t units = 0;
    while (pos < content.size()) {
        const Utf8Char c = decode_utf8_char(content, pos);
        if (pos + c.length > byte_column) break;
        pos += c.length;
        units += utf16_units(c);
    }
    return saturate(units);
}

}  // namespace

PositionEncoding position_encoding_named(std::string_view name) {
    return name == "utf-8" ? PositionEncoding::utf8 : PositionEncoding::utf16;
}

std::string_view position_encoding_name(PositionEncoding encoding) {
    return encoding == PositionEncoding::utf8 ? "utf-8" : "utf-16";
}

std::size_t position_to_offset(std::string_view text, uint32_t line, uint32_t character,
                               PositionEncoding encoding) {
    const std::optional<LineSpan> span = find_line(text, line);
    if (!span) return text.size();
    return span->start + character_to_line_bytes(span->content, character, encoding == PositionEncoding::utf8);
}

uint32_t position_to_byte_column(std::string_view text, uint32_t line, uint32_t character,
                                 PositionEncoding encoding) {
    return byte_column_in_line(find_line(text, line), character, encoding);
}

uint32_t position_to_byte_column(const LineIndex& lines, uint32_t line, uint32_t character,
                                 PositionEncoding encoding) {
    return byte_column_in_line(find_line(lines, line), character, encoding);
}

uint32_t byte_column_to_character(std::string_view text, uint32_t line, uint32_t byte_column,
                                  PositionEncoding encoding) {
    return character_in_line(find_line(text, line), byte_column, encoding);
}

uint32_t byte_column_to_character(const LineIndex& lines, uint32_t line, uint32_t byte_column,
                                  PositionEncoding encoding) {
    return character_in_line(find_line(lines, line), byte_column, encoding);
}

namespace {

// A text being edited at many places: pieces of about `kChunkBytes` bytes,
// each with the line breaks it holds, so that finding a line walks the
// pieces, not the bytes, and an edit rewrites the pieces it touches. Each
// edit costs at most the number of pieces plus the size of the pieces it
// touches and of its own text, whatever the order the edits come in; edits
// that follow one another through the text start where the last one was.
class ChunkedText {
public:
    explicit ChunkedText(std::string_view text) { replace_all(text); }

    void replace_all(std::string_view text) {
        chunks_.clear();
        finger_ = {};
        append_pieces(chunks_.end(), text);
    }

    // The byte offset of the client position, as position_to_offset gives
    // it for the whole text.
    std::size_t offset_of(uint32_t line, uint32_t character, bool utf8) {
        const std::optional<Place> start = line_start(line);
        if (!start) return size();
        // Enough of the line for `character` characters and what follows
        // the last: at most four bytes each.
        const std::size_t wanted = (static_cast<std::size_t>(character) + 1) * 4;
        return start->offset + character_to_line_bytes(line_prefix(*start, wanted), character, utf8);
    }

    // Replaces the bytes from `start` to `end` (none when `end` is not past
    // `start`) with `text`.
    void replace(std::size_t start, std::size_t end, std::string_view text) {
        if (chunks_.empty()) return append_pieces(chunks_.end(), text);
        const auto [first, from] = locate(start);
        const auto [last, to] = locate(std::max(start, end));
        // What lies before the pieces rewritten stays as it is.
        while (finger_.chunk >= first && finger_.chunk > 0) {
            --finger_.chunk;
            finger_.breaks -= breaks_of(finger_.chunk);
            finger_.offset -= chunks_[finger_.chunk].bytes.size();
        }
        std::string joined = chunks_[first].bytes.substr(0, from);
        joined += text;
        joined.append(chunks_[last].bytes, to);
        const auto at = chunks_.begin() + static_cast<std::ptrdiff_t>(first);
        if (first == last && !joined.empty() && joined.size() <= 2 * kChunkBytes) {
            // The common case rewrites one piece in place: no piece moves.
            *at = piece(std::move(joined));
            return;
        }
        append_pieces(chunks_.erase(at, at + static_cast<std::ptrdiff_t>(last - first) + 1), joined);
    }

    std::string text() const {
        std::string out;
        out.reserve(size());
        for (const Chunk& c : chunks_) out += c.bytes;
        return out;
    }

private:
    static constexpr std::size_t kChunkBytes = 2048;

    struct Chunk {
        std::string bytes;  // never empty
        // Line breaks that end in this piece; a "\r" at its end is left to
        // the next piece, whose first byte may be the "\n" that joins it.
        std::size_t breaks = 0;
    };

    // Whether a line break ends after byte `i` of `c`, the piece after `c`
    // being `next` (none at the text's end).
    static bool break_after(const Chunk& c, std::size_t i, const Chunk* next) {
        const char b = c.bytes[i];
        if (b == '\n') return true;
        if (b != '\r') return false;
        if (i + 1 < c.bytes.size()) return c.bytes[i + 1] != '\n';
        return !next || next->bytes.front() != '\n';
    }

    const Chunk* next_of(std::size_t i) const { return i + 1 < chunks_.size() ? &chunks_[i + 1] : nullptr; }

    // The line breaks that end in piece `i`, its last byte included.
    std::size_t breaks_of(std::size_t i) const {
        const Chunk& c = chunks_[i];
        return c.breaks + (c.bytes.back() == '\r' && break_after(c, c.bytes.size() - 1, next_of(i)) ? 1 : 0);
    }

    // Inserts `text` before `at` in pieces of at most twice `kChunkBytes`.
    void append_pieces(std::vector<Chunk>::iterator at, std::string_view text) {
        std::vector<Chunk> pieces;
        while (!text.empty()) {
            const std::size_t n = text.size() <= 2 * kChunkBytes ? text.size() : kChunkBytes;
            pieces.push_back(piece(std::string(text.substr(0, n))));
            text.remove_prefix(n);
        }
        chunks_.insert(at, std::make_move_iterator(pieces.begin()), std::make_move_iterator(pieces.end()));
    }

    static Chunk piece(std::string bytes) {
        Chunk c{std::move(bytes), 0};
        for (std::size_t i = 0; i + 1 < c.bytes.size(); ++i) c.breaks += break_after(c, i, nullptr) ? 1 : 0;
        if (c.bytes.back() == '\n') ++c.breaks;
        return c;
    }

    std::size_t size() const {
        std::size_t n = 0;
        for (const Chunk& c : chunks_) n += c.bytes.size();
        return n;
    }

    // The piece holding byte `offset` and the offset within it; the text's
    // end lies at the end of the last piece.
    std::pair<std::size_t, std::size_t> locate(std::size_t offset) const {
        std::size_t i = 0;
        if (finger_.offset <= offset) {
            i = finger_.chunk;
            offset -= finger_.offset;
        }
        for (; i < chunks_.size(); ++i) {
            const std::size_t n = chunks_[i].bytes.size();
            if (offset < n || i + 1 == chunks_.size()) return {i, std::min(offset, n)};
            offset -= n;
        }
        return {0, 0};
    }

    // A byte of the text: its piece, its index there and its offset.
    struct Place {
        std::size_t chunk = 0;
        std::size_t index = 0;
        std::size_t offset = 0;
    };

    // Just after the `line`th line break (the start for line 0), or none.
    std::optional<Place> line_start(uint32_t line) {
        if (line == 0) return Place{};
        Finger at = finger_.breaks < line ? finger_ : Finger{};
        for (; at.chunk < chunks_.size(); ++at.chunk) {
            const std::size_t here = breaks_of(at.chunk);
            if (at.breaks + here < line) {
                at.breaks += here;
                at.offset += chunks_[at.chunk].bytes.size();
                continue;
            }
            finger_ = at;
            const Chunk& c = chunks_[at.chunk];
            const Chunk* next = next_of(at.chunk);
            for (std::size_t j = 0, seen = at.breaks; j < c.bytes.size(); ++j) {
                if (break_after(c, j, next) && ++seen == line) return Place{at.chunk, j + 1, at.offset + j + 1};
            }
        }
        return std::nullopt;
    }

    // The line's bytes from `start` up to its break, at most `wanted` of them.
    std::string line_prefix(Place start, std::size_t wanted) const {
        std::string out;
        for (std::size_t i = start.chunk, j = start.index; i < chunks_.size(); ++i, j = 0) {
            const std::string& bytes = chunks_[i].bytes;
            for (; j < bytes.size(); ++j) {
                if (bytes[j] == '\n' || bytes[j] == '\r' || out.size() == wanted) return out;
                out.push_back(bytes[j]);
            }
        }
        return out;
    }

    // A piece, and the line breaks and bytes before it: where the last line
    // was found, so the next search can start there.
    struct Finger {
        std::size_t chunk = 0;
        std::size_t breaks = 0;
        std::size_t offset = 0;
    };

    std::vector<Chunk> chunks_;
    Finger finger_;
};

}  // namespace

std::string apply_content_changes(std::string_view text, const std::vector<ContentChange>& changes,
                                  PositionEncoding encoding) {
    const bool utf8 = encoding == PositionEncoding::utf8;
    ChunkedText result(text);
    for (const ContentChange& change : changes) {
        if (!change.range) {
            result.replace_all(change.text);
            continue;
        }
        // Both ends are read before the text changes; a reversed range
        // inserts at its start.
        const ClientRange& r = *change.range;
        const std::size_t start = result.offset_of(r.start.line, r.start.character, utf8);
        const std::size_t end = result.offset_of(r.end.line, r.end.character, utf8);
        result.replace(start, end, change.text);
    }
    return result.text();
}

}  // namespace tavrik::util
