/*
 * Answers go-to-definition and find-references from the workspace index. find_definition sends a
 * migration file to its operations. A model file goes first to the strings and table arguments of
 * each model's declaration, then to the syntax tree of its stored text, which resolves any class
 * name under the cursor. find_references needs a name declared in this file under the cursor, then
 * scans every place of every indexed model with place_names_symbol. Locations are built from index
 * ranges through make_location, and member lookups read a file's models inside file_models.with.
 */
#include "features/navigation.hpp"

#include <utility>

#include <tree_sitter/api.h>

#include "index/model_lookups.hpp"
#include "parsing/python.hpp"

namespace tavrik::features {

// Range::from turns the index's range of rows and byte columns into the location's range.
Location make_location(std::string uri, const NodeRange& range) { return Location{std::move(uri), Range::from(range)}; }

// Looks the name up as given in models_by_name; a name it does not hold gives nothing.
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
    // The range is filled inside the callback and read after it, so only the range leaves the
    // guarded read.
    std::optional<NodeRange> range;
    index.file_models.with(uri, [&](const std::vector<ModelInfo>& models) {
        for (const ModelInfo& model : models) {
            if (!matches(model)) continue;
            // The first matching model ends the search even when it lacks the member; later models
            // of the same file are not tried.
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
    // Looks in the file that models_by_name reports for the name, and in that file at the first
    // class of that name.
    return member_of_first_model(
        index, found->uri, [&](const ModelInfo& m) { return m.name == model_name; },
        [&](const ModelInfo& m) { return column_name_range(m, column_name); });
}

namespace {

std::optional<Location> definition_in_migration(const MigrationInfo& migration, uint32_t line, uint32_t character,
                                                const WorkspaceIndex& index) {
    const std::optional<NamePlace> place = name_place_at(migration, line, character);
    // A column place can come from an operation with no table; without a table there is no model
    // to look in.
    if (!place || !place->op->table) return std::nullopt;
    const MigrationOp& op = *place->op;
    std::optional<std::string> model = index.model_by_table.get(*op.table);
    if (!model) return std::nullopt;
    // Example: in op.alter_column("users", "email"), the cursor on "users" goes to the class that
    // owns users, and on "email" to that class's email column.
    if (place->kind == NamePlace::Kind::MigrationTable) return model_location(*model, index);
    std::optional<ModelLocation> found = index.models_by_name.get(*model);
    if (!found) return std::nullopt;
    // Matched by table name: the class that owns the table may share its
    // file with other classes of the same name.
    return member_of_first_model(
        index, found->uri, [&](const ModelInfo& m) { return m.tablename == op.table; },
        [&](const ModelInfo& m) { return column_name_range(m, *op.column); });
}

std::optional<Location> back_populates_location(const RelationshipInfo& rel, const WorkspaceIndex& index) {
    // A module-qualified target names its module's class; any other the latest of its name.
    const std::string class_name(class_name_of(rel.target));
    // resolve_model_name is tried with the full target first; the bare class name is the fallback.
    std::optional<ModelLocation> target = resolve_model_name(index, rel.target);
    if (!target) target = index.models_by_name.get(class_name);
    if (!target) return std::nullopt;
    return member_of_first_model(
        index, target->uri, [&](const ModelInfo& m) { return m.name == class_name; },
        [&](const ModelInfo& m) -> std::optional<NodeRange> {
            // This dereference holds because walk_model makes BackPopulates places only for
            // relationships whose back_populates is set.
            auto it = m.relationships.find(*rel.back_populates);
            if (it == m.relationships.end()) return std::nullopt;
            return it->second.name_range;
        });
}

// AnnotationTarget is not among these kinds, so a class named in a Mapped string is left to the
// later checks and, if they all fail, to the syntax tree.
bool is_relationship_string(const NamePlace& place) {
    using Kind = NamePlace::Kind;
    return !place.declared_elsewhere &&
           (place.kind == Kind::BackPopulates || place.kind == Kind::RelationshipTarget ||
            place.kind == Kind::ForeignKeysModel || place.kind == Kind::ForeignKeysAttribute);
}

std::optional<Location> relationship_string_definition(const NamePlace& place, const WorkspaceIndex& index) {
    const RelationshipInfo& rel = *place.relationship;
    switch (place.kind) {
        case NamePlace::Kind::BackPopulates: return back_populates_location(rel, index);
        case NamePlace::Kind::RelationshipTarget: return model_location(rel.target, index);
        case NamePlace::Kind::ForeignKeysModel: return model_location(place.foreign_keys_ref->model, index);
        case NamePlace::Kind::ForeignKeysAttribute:
            return column_location(place.foreign_keys_ref->model, place.foreign_keys_ref->attribute, index);
        // Unreachable through is_relationship_string, which admits only the four kinds above.
        default: return std::nullopt;
    }
}

std::optional<Location> foreign_key_definition(const ForeignKeyTarget& fk, const WorkspaceIndex& index) {
    std::optional<std::string> model = index.model_by_table.get(fk.table);
    if (!model) return std::nullopt;
    // Example: ForeignKey("users.nickname"), where the owning class has no nickname column, falls
    // back to the class itself.
    std::optional<Location> found = column_location(*model, fk.column, index);
    if (!found) found = model_location(*model, index);
    return found;
}

// A string under the position decides for its model, found or not; a table
// argument only when it names one of the model's columns. What a base of
// another file declares lies at that base's name in the class header and
// names nothing there: that name is read as any other name of the file.
std::optional<Location> definition_in_model(const std::string& uri, const ModelInfo& model, uint32_t line,
                                            uint32_t character, const WorkspaceIndex& index) {
    using Kind = NamePlace::Kind;
    // Tried first and returned even when empty, so a string that names nothing never falls through
    // to the other checks.
    if (auto place = name_place_at(model, line, character, is_relationship_string)) {
        return relationship_string_definition(*place, index);
    }
    auto is_foreign_key = [](const NamePlace& p) { return !p.declared_elsewhere && p.kind == Kind::ForeignKeyTarget; };
    if (auto place = name_place_at(model, line, character, is_foreign_key)) {
        return foreign_key_definition(*place->column->args.foreign_key, index);
    }
    auto names_column = [&](const NamePlace& p) {
        return !p.declared_elsewhere && p.kind == Kind::TableArgColumn && model.columns.contains(*p.table_arg_text);
    };
    if (auto place = name_place_at(model, line, character, names_column)) {
        // at cannot throw here: the filter has already checked that the column is present.
        return make_location(uri, model.columns.at(*place->table_arg_text).name_range);
    }
    return std::nullopt;
}

// Bytes that may surround a class name used as a forward reference.
std::string_view strip_quote_runs(std::string_view text) {
    // Example: "User" wrapped in double or single quotes becomes User; double quotes are stripped
    // before single ones.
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
    // Tree-sitter points are rows and byte columns, the same units as `character`.
    const TSPoint point{line, character};
    // A zero-width range asks for the smallest node that spans the point.
    const TSNode node = ts_node_descendant_for_point_range(tree.root(), point, point);
    if (ts_node_is_null(node)) return std::nullopt;
    // `node_text` gives the empty text for bytes outside the text or not UTF-8.
    const std::string name(strip_quote_runs(parsing::node_text(node, *text)));
    // Text that is no known model name ends with model_location returning nothing.
    if (name.empty()) return std::nullopt;
    return model_location(name, index);
}

}  // namespace

std::optional<Location> find_definition(const WorkspaceIndex& index, const std::string& uri, uint32_t line,
                                        uint32_t character) {
    // A migration file is answered by its operations alone; the tree fallback is never reached for
    // it.
    if (std::optional<MigrationInfo> migration = index.file_migrations.get(uri)) {
        return definition_in_migration(*migration, line, character, index);
    }
    std::optional<std::vector<ModelInfo>> models = index.file_models.get(uri);
    // A file that the index holds neither as a migration nor as models has no definitions.
    if (!models) return std::nullopt;
    for (const ModelInfo& model : *models) {
        if (auto found = definition_in_model(uri, model, line, character, index)) return found;
    }
    // Reached only when no model's declaration decided, so a class name written elsewhere in the
    // file, such as a base or a quoted forward reference, is resolved by its text.
    return definition_from_tree(uri, line, character, index);
}

std::vector<Location> find_references(const WorkspaceIndex& index, const std::string& uri, uint32_t line,
                                      uint32_t character, bool include_declaration) {
    std::vector<Location> out;
    std::optional<std::vector<ModelInfo>> models = index.file_models.get(uri);
    if (!models) return out;
    std::optional<SymbolAtPosition> symbol = symbol_at_position(*models, line, character);
    // The cursor must be on a class, column or relationship name declared in this file; a use
    // elsewhere finds nothing.
    if (!symbol) return out;

    for_each_name_place(index, [&](const std::string& file, const NamePlace& place) {
        // Name places match only as a derived class's name, so a member's own declaration is added
        // only through include_declaration.
        if (place_names_symbol(place, *symbol)) out.push_back(make_location(file, place.range));
    });
    // Inserted at the front so the declaration leads the scanned references.
    if (include_declaration) prepend_location(out, make_location(uri, symbol->name_range()));
    return out;
}

void prepend_location(std::vector<Location>& locations, Location location) {
    // Inserting at the front shifts every element, so the cost grows with the list's length.
    locations.insert(locations.begin(), std::move(location));
}

}  // namespace tavrik::features
