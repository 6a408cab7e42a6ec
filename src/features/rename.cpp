#include "features/rename.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

#include "features/name_places.hpp"
#include "parsing/string_literal.hpp"
#include "util/lines.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace tavrik::features {

namespace {

// A text with the byte offsets of its lines' starts, for reading the bytes a
// range covers. Rows and columns come from the index and may not fit the
// text (a tree older than the text), so every lookup is checked.
class TextLines {
public:
    explicit TextLines(std::string text) : text_(std::move(text)) {
        starts_.push_back(0);
        ends_.push_back(text_.size());
        for (auto end = util::next_line_break(text_, 0); end; end = util::next_line_break(text_, starts_.back())) {
            ends_.back() = end->offset;
            starts_.push_back(end->offset + end->length);
            ends_.push_back(text_.size());
        }
    }

    // The row's bytes without its line break.
    std::optional<std::string_view> line(uint32_t row) const {
        if (row >= starts_.size()) return std::nullopt;
        return std::string_view(text_).substr(starts_[row], ends_[row] - starts_[row]);
    }

    std::optional<std::string_view> slice(const NodeRange& range) const {
        std::optional<size_t> start = offset(range.start_row, range.start_column);
        std::optional<size_t> end = offset(range.end_row, range.end_column);
        if (!start || !end || *end < *start) return std::nullopt;
        return std::string_view(text_).substr(*start, *end - *start);
    }

private:
    std::optional<size_t> offset(uint32_t row, uint32_t column) const {
        std::optional<std::string_view> bytes = line(row);
        if (!bytes || column > bytes->size()) return std::nullopt;
        return starts_[row] + column;
    }

    std::string text_;
    std::vector<size_t> starts_;
    std::vector<size_t> ends_;  // where each row's break starts, or the text's end
};

// The stored text of one file, copied out of the index only when an edit
// of that file needs it; a file without one reads as the empty text.
class StoredText {
public:
    StoredText(const WorkspaceIndex& index, const std::string& uri) : index_(index), uri_(uri) {}

    const TextLines& lines() {
        if (!lines_) lines_.emplace(index_.file_texts.get(uri_).value_or(std::string{}));
        return *lines_;
    }

private:
    const WorkspaceIndex& index_;
    const std::string& uri_;
    std::optional<TextLines> lines_;
};

char quote_char_in_line(std::string_view line, uint32_t column) {
    return column < line.size() && line[column] == '\'' ? '\'' : '"';
}

char quote_char_at(StoredText& text, const NodeRange& range) {
    std::optional<std::string_view> line = text.lines().line(range.start_row);
    return line ? quote_char_in_line(*line, range.start_column) : '"';
}

bool is_quote(char c) { return c == '"' || c == '\''; }

// `ForeignKey(User.id)`: an attribute expression rather than a string. It is
// rewritten as an expression; quoting it would make it name a table. When
// the bytes cannot be read the argument counts as a literal.
bool is_expression(StoredText& text, const NodeRange& range) {
    std::optional<std::string_view> bytes = text.lines().slice(range);
    return bytes && !bytes->empty() && !is_quote(bytes->front()) && !is_quote(bytes->back());
}

std::string quoted(char quote, std::string_view body) {
    std::string out;
    out.reserve(body.size() + 2);
    out.push_back(quote);
    out.append(body);
    out.push_back(quote);
    return out;
}

// The literal at `range` rewritten to hold `body`, keeping its prefix and
// quote.
std::string requoted(StoredText& text, const NodeRange& range, std::string_view body) {
    std::optional<std::string_view> bytes = text.lines().slice(range);
    if (bytes) {
        if (std::optional<std::string> literal = parsing::restyled_string_literal(*bytes, body)) return *literal;
    }
    return quoted(quote_char_at(text, range), body);
}

std::string dotted(std::string_view head, std::string_view tail) {
    std::string out(head);
    out.push_back('.');
    out.append(tail);
    return out;
}

// A foreign-key argument rewritten with its new text, as a literal in its
// own quote or as an expression.
std::string foreign_key_text(StoredText& text, const ForeignKeyTarget& fk, std::string_view table,
                             std::string_view column) {
    const std::string body = dotted(table, column);
    return is_expression(text, fk.range) ? body : requoted(text, fk.range, body);
}

// The new text of a place that names the symbol; none where the text stays.
std::optional<std::string> renamed_text(const NamePlace& place, const SymbolAtPosition& symbol,
                                        std::string_view new_name, StoredText& text) {
    const ModelInfo& m = symbol.model;
    switch (place.kind) {
        case NamePlace::Kind::ForeignKeyTarget: {
            const ForeignKeyTarget& fk = *place.column->args.foreign_key;
            if (symbol.kind == SymbolAtPosition::Kind::Column) return foreign_key_text(text, fk, fk.table, new_name);
            // Only a foreign key written with the class name follows it.
            // A table name stays, since `__tablename__` is not renamed;
            // when the table is called like the class, a literal names
            // that table and stays too.
            if (fk.table != m.name) return std::nullopt;
            const bool expression = is_expression(text, fk.range);
            if (!expression && m.tablename == m.name) return std::nullopt;
            return foreign_key_text(text, fk, new_name, fk.column);
        }
        case NamePlace::Kind::RelationshipTarget:
        case NamePlace::Kind::BackPopulates: return requoted(text, place.range, new_name);
        // The range holds the name alone, inside the literal's own quotes.
        case NamePlace::Kind::AnnotationTarget: return std::string(new_name);
        default: return std::nullopt;  // a subclass's own name, which does not hold its base's
    }
}

// Python's hard keywords, which can never be names.
constexpr std::array<std::string_view, 35> kPythonKeywords = {
    "False", "None", "True", "and", "as", "assert", "async",
    "await", "break", "class", "continue", "def", "del", "elif",
    "else", "except", "finally", "for", "from", "global", "if",
    "import", "in", "is", "lambda", "nonlocal", "not", "or",
    "pass", "raise", "return", "try", "while", "with", "yield",
};

// A character as a message shows it: quoted when it has a visible form,
// else (white space, controls, invisible format characters, bytes that
// are no UTF-8) by its code point.
std::string describe_char(std::string_view name, const util::Utf8Char& c) {
    const auto code_point = static_cast<int32_t>(c.code_point);
    if (!c.valid) return fmt::format("the byte 0x{:02X}", static_cast<unsigned char>(name.front()));
    if (!util::is_graphic(code_point)) return fmt::format("U+{:04X}", static_cast<uint32_t>(code_point));
    const char quote = code_point == '\'' ? '"' : '\'';
    return fmt::format("{}{}{}", quote, name.substr(0, c.length), quote);
}

}  // namespace

std::optional<std::string> check_new_name(std::string_view new_name) {
    if (new_name.empty()) return "The new name is empty.";
    for (std::size_t at = 0; at < new_name.size();) {
        const util::Utf8Char c = util::decode_utf8_char(new_name, at);
        const auto code_point = static_cast<int32_t>(c.code_point);
        const bool fits = c.valid && (at == 0 ? code_point == '_' || util::is_xid_start(code_point)
                                              : util::is_xid_continue(code_point));
        if (!fits) {
            return fmt::format("The new name is not a Python identifier: it {} {}.",
                               at == 0 ? "starts with" : "contains", describe_char(new_name.substr(at), c));
        }
        at += c.length;
    }
    if (std::find(kPythonKeywords.begin(), kPythonKeywords.end(), new_name) != kPythonKeywords.end()) {
        return fmt::format("The new name '{}' is a Python keyword.", new_name);
    }
    return std::nullopt;
}

std::optional<RenameTarget> prepare_rename_target(const WorkspaceIndex& index, const std::string& uri, uint32_t line,
                                                  uint32_t character) {
    std::optional<std::vector<ModelInfo>> models = index.file_models.get(uri);
    if (!models) return std::nullopt;
    std::optional<SymbolAtPosition> symbol = symbol_at_position(*models, line, character);
    if (!symbol) return std::nullopt;
    return RenameTarget{symbol->name(), Range::from(symbol->name_range())};
}

std::optional<RenameEditMap> rename_symbol(const WorkspaceIndex& index, const std::string& uri, uint32_t line,
                                           uint32_t character, std::string_view new_name) {
    std::optional<std::vector<ModelInfo>> models = index.file_models.get(uri);
    if (!models) return std::nullopt;
    std::optional<SymbolAtPosition> symbol = symbol_at_position(*models, line, character);
    if (!symbol) return std::nullopt;

    RenameEditMap edits;
    push_text_edit(edits, uri, symbol->name_range(), std::string(new_name));
    // The text only decides how each rewritten argument is written; the
    // walk visits one file's places together.
    std::string text_uri;
    std::optional<StoredText> text;
    for_each_name_place(index, [&](const std::string& file, const NamePlace& place) {
        if (!place_names_symbol(place, *symbol)) return;
        if (!text || text_uri != file) {
            text.reset();
            text_uri = file;
            text.emplace(index, text_uri);
        }
        if (std::optional<std::string> renamed = renamed_text(place, *symbol, new_name, *text)) {
            push_text_edit(edits, file, place.range, std::move(*renamed));
        }
    });
    return edits;
}

char quote_char_at(std::string_view text, uint32_t line, uint32_t column) {
    const std::optional<util::TextLine> bytes = util::text_line(text, line);
    return bytes ? quote_char_in_line(bytes->text, column) : '"';
}

void push_text_edit(RenameEditMap& edits, const std::string& uri, const NodeRange& range, std::string new_text) {
    RenameEdit edit{Range::from(range), std::move(new_text)};
    std::vector<RenameEdit>& list = edits[uri];
    // An attribute inherited from a same-file base model is met once per
    // model that holds it, always with the same edit.
    if (std::find(list.begin(), list.end(), edit) == list.end()) list.push_back(std::move(edit));
}

}  // namespace tavrik::features
