/*
 * Builds type-kind inlay hints for one model file from the index alone. compute_inlay_hints walks
 * each model's columns and relationships whose statement starts in the requested line span. The
 * two helpers turn a foreign key or a relationship into a hint placed at the end of its statement.
 * Nothing is reparsed: labels come from index lookups, and a member whose target the index cannot
 * resolve gets no hint.
 */
#include "features/inlay_hints.hpp"

#include <optional>
#include <utility>

#include "index/model_lookups.hpp"

namespace tavrik::features {

namespace {

// The hint goes at the end of the statement's range, so it shows after the whole declaration
// rather than at its name.
Position end_of(const NodeRange& range) { return {range.end_row, range.end_column}; }

// Example: a column with a foreign key to table "users", column "id", where users is owned by
// class User, gets the label "→ User.id" and the tooltip "Foreign key to User.id"; a table that no
// model owns yields no hint.
std::optional<InlayHint> foreign_key_hint(const ColumnInfo& column, const WorkspaceIndex& index) {
    const auto& fk = column.args.foreign_key;
    if (!fk) return std::nullopt;
    // The class that owns the table, not the table.
    std::optional<std::string> model = index.model_by_table.get(fk->table);
    if (!model) return std::nullopt;
    const std::string target = *model + "." + fk->column;
    return InlayHint{end_of(column.range), "\u2192 " + target, kTypeInlayHintKind, "Foreign key to " + target, true};
}

// A scalar target gives an arrow label, a list gives "list[Tag]", and a list with a secondary
// table gives "list[Tag] (m2m)"; a target that names_some_model rejects gets no hint.
std::optional<InlayHint> relationship_hint(const RelationshipInfo& rel, const WorkspaceIndex& index) {
    if (!names_some_model(index, rel.target)) return std::nullopt;
    std::string label;
    if (!rel.is_list) {
        label = "\u2192 " + rel.target;
    } else {
        label = "list[" + rel.target + "]";
        if (rel.secondary) label += " (m2m)";
    }
    std::string tooltip = "Relationship to " + rel.target + (rel.is_list ? " (collection)" : " (scalar)");
    return InlayHint{end_of(rel.range), std::move(label), kTypeInlayHintKind, std::move(tooltip), true};
}

}  // namespace

std::vector<InlayHint> compute_inlay_hints(const WorkspaceIndex& index, const std::string& uri,
                                           const Range& requested) {
    std::vector<InlayHint> out;
    std::optional<std::vector<ModelInfo>> models = index.file_models.get(uri);
    if (!models) return out;
    const uint32_t first = requested.start.line;
    const uint32_t last = requested.end.line;
    // Only the start row is tested, so a statement that begins above the span and runs into it is
    // left out.
    auto starts_inside = [&](const NodeRange& range) { return first <= range.start_row && range.start_row <= last; };
    for (const ModelInfo& model : *models) {
        // What a base of another file declares is hinted there, not here.
        for (const auto& [name, column] : model.columns) {
            if (column.declared_elsewhere || !starts_inside(column.range)) continue;
            if (auto hint = foreign_key_hint(column, index)) out.push_back(std::move(*hint));
        }
        for (const auto& [name, rel] : model.relationships) {
            if (rel.declared_elsewhere || !starts_inside(rel.range)) continue;
            if (auto hint = relationship_hint(rel, index)) out.push_back(std::move(*hint));
        }
    }
    return out;
}

}  // namespace tavrik::features
