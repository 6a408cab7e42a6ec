#include "features/navigation.hpp"

#include <algorithm>
#include <utility>

#include <tree_sitter/api.h>

#include "parsing/python.hpp"

namespace tavrik::features {

Location make_location(std::string uri, const NodeRange& range) { return Location{std::move(uri), Range::from(range)}; }

bool range_contains(const NodeRange& range, uint32_t line, uint32_t character) {
    const Position at{line, character};
    return Position{range.start_row, range.start_column} <= at && at < Position{range.end_row, range.end_column};
}

const std::string& SymbolAtPosition::name() const { return kind == Kind::Model ? model.name : member; }

const NodeRange& SymbolAtPosition::name_range() const {
    switch (kind) {
        case Kind::Column:
            if (auto it = model.columns.find(member); it != model.columns.end()) return it->second.name_range;
            break;
        case Kind::Relationship:
            if (auto it = model.relationships.find(member); it != model.relationships.end()) {
                return it->second.name_range;
            }
            break;
        case Kind::Model:
            break;
    }
    // A symbol is only built from a member its model holds; a hand-made one
    // that names no member falls back to the class name.
    return model.name_range;
}

std::optional<SymbolAtPosition> symbol_at_position(const std::vector<ModelInfo>& models, uint32_t line,
                                                   uint32_t character) {
    using Kind = SymbolAtPosition::Kind;
    for (const ModelInfo& model : models) {
        if (range_contains(model.name_range, line, character)) return SymbolAtPosition{Kind::Model, model, {}};
        // What a base of another file declares is no symbol of this one.
        for (const auto& [name, column] : model.columns) {
            if (column.declared_elsewhere) continue;
            if (range_contains(column.name_range, line, character)) return SymbolAtPosition{Kind::Column, model, name};
        }
        for (const auto& [name, rel] : model.relationships) {
            if (rel.declared_elsewhere) continue;
            if (range_contains(rel.name_range, line, character)) {
                return SymbolAtPosition{Kind::Relationship, model, name};
            }
        }
    }
    return std::nullopt;
}

std::optional<Location> model_location(const std::string& model_name, const WorkspaceIndex& index) {
    std::optional<ModelLocation> found = index.models_by_name.get(model_name);
    if (!found) return std::nullopt;
    return make_location(std::move(found->uri), found->range);
}

namespace {

// The name range of `member` in the first model of `uri` that `matches`,
// read under the file's guard. Only that first model is looked at.
template <typename Matches, typename Member>
std::optional<Location> member_of_first_model(const WorkspaceIndex& index, const std::string& uri, Matches&& matches,
                                              Member&& member) {
    std::optional<NodeRange> range;
    index.file_models.with(uri, [&](const std::vector<ModelInfo>& models) {
        for (const ModelInfo& model : models) {
            if (!matches(model)) continue;
            range = member(model);
            return;
        }
    });
    if (!range) return std::nullopt;
    return make_location(uri, *range);
}

std::optional<NodeRange> column_name_range(const ModelInfo& model, const std::string& column) {
    auto it = model.columns.find(column);
    if (it == model.columns.end()) return std::nullopt;
    return it->second.name_range;
}

}  // namespace

std::optional<Location> column_location(const std::string& model_name, const std::string& column_name,
                                        const WorkspaceIndex& index) {
    std::optional<ModelLocation> found = index.models_by_name.get(model_name);
    if (!found) return std::nullopt;
    return member_of_first_model(
        index, found->uri, [&](const ModelInfo& m) { return m.name == model_name; },
        [&](const ModelInfo& m) { return column_name_range(m, column_name); });
}

namespace {

std::optional<Location> definition_in_migration(const MigrationInfo& migration, uint32_t line, uint32_t character,
                                                const WorkspaceIndex& index) {
    for (const MigrationOp& op : migration.ops) {
        if (op.table && range_contains(op.table_range, line, character)) {
            std::optional<std::string> model = index.model_by_table.get(*op.table);
            return model ? model_location(*model, index) : std::nullopt;
        }
        if (op.column && range_contains(op.column_range, line, character)) {
            if (!op.table) return std::nullopt;
            std::optional<std::string> model = index.model_by_table.get(*op.table);
            if (!model) return std::nullopt;
            std::optional<ModelLocation> found = index.models_by_name.get(*model);
            if (!found) return std::nullopt;
            // Matched by table name: the class that owns the table may share
            // its file with other classes of the same name.
            return member_of_first_model(
                index, found->uri, [&](const ModelInfo& m) { return m.tablename == op.table; },
                [&](const ModelInfo& m) { return column_name_range(m, *op.column); });
        }
    }
    return std::nullopt;
}

// What one candidate range under the position gave: it decided for its model
// (found or not), or it did not hold the position.
enum class Outcome { NotHere, Found, Missed };

struct Candidate {
    Outcome outcome = Outcome::NotHere;
    std::optional<Location> location;
};

Candidate decided(std::optional<Location> location) {
    return location ? Candidate{Outcome::Found, std::move(location)} : Candidate{Outcome::Missed, std::nullopt};
}

std::optional<Location> back_populates_location(const RelationshipInfo& rel, const WorkspaceIndex& index) {
    std::optional<ModelLocation> target = index.models_by_name.get(rel.target);
    if (!target) return std::nullopt;
    return member_of_first_model(
        index, target->uri, [&](const ModelInfo& m) { return m.name == rel.target; },
        [&](const ModelInfo& m) -> std::optional<NodeRange> {
            auto it = m.relationships.find(*rel.back_populates);
            if (it == m.relationships.end()) return std::nullopt;
            return it->second.name_range;
        });
}

Candidate relationship_candidate(const RelationshipInfo& rel, uint32_t line, uint32_t character,
                                 const WorkspaceIndex& index) {
    if (rel.back_populates && rel.back_populates_range && range_contains(*rel.back_populates_range, line, character)) {
        return decided(back_populates_location(rel, index));
    }
    if (rel.target_range && range_contains(*rel.target_range, line, character)) {
        return decided(model_location(rel.target, index));
    }
    for (const ForeignKeyRef& ref : rel.foreign_keys) {
        if (range_contains(ref.model_range, line, character)) return decided(model_location(ref.model, index));
        if (range_contains(ref.attribute_range, line, character)) {
            return decided(column_location(ref.model, ref.attribute, index));
        }
    }
    return {};
}

Candidate foreign_key_candidate(const ColumnInfo& column, uint32_t line, uint32_t character,
                                const WorkspaceIndex& index) {
    const std::optional<ForeignKeyTarget>& fk = column.args.foreign_key;
    if (!fk || !range_contains(fk->range, line, character)) return {};
    std::optional<std::string> model = index.model_by_table.get(fk->table);
    if (!model) return {Outcome::Missed, std::nullopt};
    std::optional<Location> found = column_location(*model, fk->column, index);
    if (!found) found = model_location(*model, index);
    return decided(std::move(found));
}

std::optional<Location> definition_in_model(const std::string& uri, const ModelInfo& model, uint32_t line,
                                            uint32_t character, const WorkspaceIndex& index) {
    for (const auto& [name, rel] : model.relationships) {
        Candidate c = relationship_candidate(rel, line, character, index);
        if (c.outcome != Outcome::NotHere) return c.location;
    }
    for (const auto& [name, column] : model.columns) {
        Candidate c = foreign_key_candidate(column, line, character, index);
        if (c.outcome != Outcome::NotHere) return c.location;
    }
    if (model.columns.empty()) return std::nullopt;
    for (const TableArg& arg : model.table_args) {
        const size_t n = std::min(arg.columns.size(), arg.column_ranges.size());
        for (size_t k = 0; k < n; ++k) {
            if (!range_contains(arg.column_ranges[k], line, character)) continue;
            auto it = model.columns.find(arg.columns[k]);
            if (it != model.columns.end()) return make_location(uri, it->second.name_range);
        }
    }
    return std::nullopt;
}

// Bytes that may surround a class name used as a forward reference.
std::string_view strip_quote_runs(std::string_view text) {
    for (char quote : {'"', '\''}) {
        while (!text.empty() && text.front() == quote) text.remove_prefix(1);
        while (!text.empty() && text.back() == quote) text.remove_suffix(1);
    }
    return text;
}

// A class name written anywhere in the file: the smallest node at the point,
// read within the stored text's bounds.
std::optional<Location> definition_from_tree(const std::string& uri, uint32_t line, uint32_t character,
                                             const WorkspaceIndex& index) {
    std::optional<std::string> text = index.file_texts.get(uri);
    if (!text) return std::nullopt;
    const SyntaxTree tree = document_tree(index, uri, *text);
    if (!tree) return std::nullopt;
    const TSPoint point{line, character};
    const TSNode node = ts_node_descendant_for_point_range(tree.root(), point, point);
    if (ts_node_is_null(node)) return std::nullopt;
    // `node_text` gives the empty text for bytes outside the text or not UTF-8.
    const std::string name(strip_quote_runs(parsing::node_text(node, *text)));
    if (name.empty()) return std::nullopt;
    return model_location(name, index);
}

}  // namespace

std::optional<Location> find_definition(const WorkspaceIndex& index, const std::string& uri, uint32_t line,
                                        uint32_t character) {
    if (std::optional<MigrationInfo> migration = index.file_migrations.get(uri)) {
        return definition_in_migration(*migration, line, character, index);
    }
    std::optional<std::vector<ModelInfo>> models = index.file_models.get(uri);
    if (!models) return std::nullopt;
    for (const ModelInfo& model : *models) {
        if (auto found = definition_in_model(uri, model, line, character, index)) return found;
    }
    return definition_from_tree(uri, line, character, index);
}

bool names_model(const std::string& table, const ModelInfo& model) {
    return (model.tablename && table == *model.tablename) || table == model.name;
}

namespace {

// What a base of another file declares has no text in `uri` to point at.
void collect_references(const SymbolAtPosition& symbol, const std::string& uri, const ModelInfo& x,
                        std::vector<Location>& out) {
    const ModelInfo& m = symbol.model;
    switch (symbol.kind) {
        case SymbolAtPosition::Kind::Model:
            for (const auto& [name, column] : x.columns) {
                const auto& fk = column.args.foreign_key;
                if (fk && !column.declared_elsewhere && names_model(fk->table, m)) {
                    out.push_back(make_location(uri, fk->range));
                }
            }
            for (const auto& [name, rel] : x.relationships) {
                if (rel.target == m.name && rel.target_range) out.push_back(make_location(uri, *rel.target_range));
            }
            for (const std::string& base : x.bases) {
                if (base == m.name) {
                    out.push_back(make_location(uri, x.name_range));
                    break;
                }
            }
            break;
        case SymbolAtPosition::Kind::Column:
            for (const auto& [name, column] : x.columns) {
                const auto& fk = column.args.foreign_key;
                if (fk && !column.declared_elsewhere && names_model(fk->table, m) && fk->column == symbol.member) {
                    out.push_back(make_location(uri, fk->range));
                }
            }
            break;
        case SymbolAtPosition::Kind::Relationship:
            for (const auto& [name, rel] : x.relationships) {
                if (rel.target == m.name && rel.back_populates == symbol.member && rel.back_populates_range) {
                    out.push_back(make_location(uri, *rel.back_populates_range));
                }
            }
            break;
    }
}

}  // namespace

std::vector<Location> find_references(const WorkspaceIndex& index, const std::string& uri, uint32_t line,
                                      uint32_t character, bool include_declaration) {
    std::vector<Location> out;
    std::optional<std::vector<ModelInfo>> models = index.file_models.get(uri);
    if (!models) return out;
    std::optional<SymbolAtPosition> symbol = symbol_at_position(*models, line, character);
    if (!symbol) return out;

    // Each file's list is copied out of its guard before it is read.
    index.file_models.for_each([&](const std::string& file, const std::vector<ModelInfo>& file_models) {
        for (const ModelInfo& x : file_models) collect_references(*symbol, file, x, out);
    });
    if (include_declaration) prepend_location(out, make_location(uri, symbol->name_range()));
    return out;
}

void prepend_location(std::vector<Location>& locations, Location location) {
    locations.insert(locations.begin(), std::move(location));
}

}  // namespace tavrik::features
