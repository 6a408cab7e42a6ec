#include "features/rename.hpp"

#include <algorithm>
#include <utility>

#include "features/navigation.hpp"

namespace tavrik::features {

namespace {

// A text with the byte offsets of its lines' starts, for reading the bytes a
// range covers. Rows and columns come from the index and may not fit the
// text (a tree older than the text), so every lookup is checked.
class TextLines {
public:
    explicit TextLines(std::string text) : text_(std::move(text)) {
        starts_.push_back(0);
        for (size_t i = 0; i < text_.size(); ++i) {
            if (text_[i] == '\n') starts_.push_back(i + 1);
        }
    }

    // The row's bytes without its line feed (a carriage return stays).
    std::optional<std::string_view> line(uint32_t row) const {
        if (row >= starts_.size()) return std::nullopt;
        const size_t start = starts_[row];
        const size_t end = row + 1 < starts_.size() ? starts_[row + 1] - 1 : text_.size();
        return std::string_view(text_).substr(start, end - start);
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

// A carriage return ending the line is never an apostrophe, so it may stay.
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
    return is_expression(text, fk.range) ? body : quoted(quote_char_at(text, fk.range), body);
}

void rename_in_model(const SymbolAtPosition& symbol, std::string_view new_name, const std::string& uri,
                     StoredText& text, const ModelInfo& x, RenameEditMap& edits) {
    const ModelInfo& m = symbol.model;
    switch (symbol.kind) {
        // What a base of another file declares has no text in `uri` to edit.
        case SymbolAtPosition::Kind::Model:
            for (const auto& [name, column] : x.columns) {
                const auto& fk = column.args.foreign_key;
                if (column.declared_elsewhere) continue;
                // Only a foreign key written with the class name follows it.
                // A table name stays, since `__tablename__` is not renamed;
                // when the table is called like the class, a literal names
                // that table and stays too.
                if (!fk || fk->table != m.name) continue;
                const bool expression = is_expression(text, fk->range);
                if (!expression && m.tablename == m.name) continue;
                push_text_edit(edits, uri, fk->range, foreign_key_text(text, *fk, new_name, fk->column));
            }
            for (const auto& [name, rel] : x.relationships) {
                if (rel.target != m.name || !rel.target_range) continue;
                push_text_edit(edits, uri, *rel.target_range, quoted(quote_char_at(text, *rel.target_range), new_name));
            }
            break;
        case SymbolAtPosition::Kind::Column:
            for (const auto& [name, column] : x.columns) {
                const auto& fk = column.args.foreign_key;
                if (!fk || column.declared_elsewhere || !names_model(fk->table, m) || fk->column != symbol.member) continue;
                push_text_edit(edits, uri, fk->range, foreign_key_text(text, *fk, fk->table, new_name));
            }
            break;
        case SymbolAtPosition::Kind::Relationship:
            for (const auto& [name, rel] : x.relationships) {
                if (rel.target != m.name || rel.back_populates != symbol.member || !rel.back_populates_range) continue;
                push_text_edit(edits, uri, *rel.back_populates_range,
                               quoted(quote_char_at(text, *rel.back_populates_range), new_name));
            }
            break;
    }
}

}  // namespace

std::optional<RenameTarget> prepare_rename_target(const std::string& uri, uint32_t line, uint32_t character,
                                                  const WorkspaceIndex& index) {
    std::optional<std::vector<ModelInfo>> models = index.file_models.get(uri);
    if (!models) return std::nullopt;
    std::optional<SymbolAtPosition> symbol = symbol_at_position(*models, line, character);
    if (!symbol) return std::nullopt;
    return RenameTarget{symbol->name(), Range::from(symbol->name_range())};
}

std::optional<RenameEditMap> rename_symbol(const std::string& uri, uint32_t line, uint32_t character,
                                           std::string_view new_name, const WorkspaceIndex& index) {
    std::optional<std::vector<ModelInfo>> models = index.file_models.get(uri);
    if (!models) return std::nullopt;
    std::optional<SymbolAtPosition> symbol = symbol_at_position(*models, line, character);
    if (!symbol) return std::nullopt;

    RenameEditMap edits;
    push_text_edit(edits, uri, symbol->name_range(), std::string(new_name));
    for (const std::string& file : index.file_models.keys()) {
        std::optional<std::vector<ModelInfo>> file_models = index.file_models.get(file);
        if (!file_models) continue;
        // The text only decides how each rewritten argument is written.
        StoredText text(index, file);
        for (const ModelInfo& x : *file_models) rename_in_model(*symbol, new_name, file, text, x, edits);
    }
    return edits;
}

char quote_char_at(std::string_view text, uint32_t line, uint32_t column) {
    size_t start = 0;
    for (uint32_t row = 0; row < line; ++row) {
        const size_t feed = text.find('\n', start);
        if (feed == std::string_view::npos) return '"';
        start = feed + 1;
    }
    const size_t feed = text.find('\n', start);
    const std::string_view bytes = text.substr(start, feed == std::string_view::npos ? std::string_view::npos : feed - start);
    return quote_char_in_line(bytes, column);
}

void push_text_edit(RenameEditMap& edits, const std::string& uri, const NodeRange& range, std::string new_text) {
    RenameEdit edit{Range::from(range), std::move(new_text)};
    std::vector<RenameEdit>& list = edits[uri];
    // An attribute inherited from a same-file base model is met once per
    // model that holds it, always with the same edit.
    if (std::find(list.begin(), list.end(), edit) == list.end()) list.push_back(std::move(edit));
}

}  // namespace tavrik::features
