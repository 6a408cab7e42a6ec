/*
 * Lists every place in a model's declaration that carries a name, in one fixed walk, and builds
 * position queries and symbol matching on top of it. walk_model alone sets the order:
 * for_each_name_place visits every place, while name_place_at stops the walk at the first place
 * that covers a position and passes a filter. symbol_at_position turns a name declared in a file
 * into a self-contained SymbolAtPosition. place_names_symbol decides whether a walked place refers
 * to that symbol, which is how references are gathered. Migration operations are matched
 * separately, table before column in each operation.
 */
#include "features/name_places.hpp"

#include <algorithm>

namespace tavrik::features {

namespace {

using Kind = NamePlace::Kind;

// Half-open: the start is inside, the end is not; rows compare first.
bool covers(const NodeRange& range, uint32_t line, uint32_t character) {
    const Position at{line, character};
    return Position{range.start_row, range.start_column} <= at && at < Position{range.end_row, range.end_column};
}

// The walk of one model; `visit` returns false to end it early.
void walk_model(const ModelInfo& model, const std::function<bool(const NamePlace&)>& visit) {
    // A place holds pointers to the model, the column and its map key, so it is valid only as long
    // as `model` is.
    auto column_place = [&](Kind kind, const NodeRange& range, const std::string& key, const ColumnInfo& column) {
        NamePlace place{.kind = kind, .range = range, .model = &model};
        place.column = &column;
        place.member = &key;
        place.declared_elsewhere = column.declared_elsewhere;
        return place;
    };
    auto relationship_place = [&](Kind kind, const NodeRange& range, const std::string& key,
                                  const RelationshipInfo& rel) {
        NamePlace place{.kind = kind, .range = range, .model = &model};
        place.relationship = &rel;
        place.member = &key;
        place.declared_elsewhere = rel.declared_elsewhere;
        return place;
    };

    for (const auto& [key, column] : model.columns) {
        const auto& fk = column.args.foreign_key;
        // Only a column with a foreign key gets a target place; the column's name place comes
        // later in the walk.
        if (fk && !visit(column_place(Kind::ForeignKeyTarget, fk->range, key, column))) return;
    }
    for (const auto& [key, rel] : model.relationships) {
        // A back_populates place needs both the string and its range; back_populates_location
        // dereferences that string for such a place.
        if (rel.back_populates && rel.back_populates_range &&
            !visit(relationship_place(Kind::BackPopulates, *rel.back_populates_range, key, rel))) {
            return;
        }
        if (rel.annotation_target_range &&
            !visit(relationship_place(Kind::AnnotationTarget, *rel.annotation_target_range, key, rel))) {
            return;
        }
        if (rel.target_range && !visit(relationship_place(Kind::RelationshipTarget, *rel.target_range, key, rel))) {
            return;
        }
        for (const ForeignKeyRef& ref : rel.foreign_keys) {
            // Each foreign_keys reference yields two places that share the relationship and
            // reference pointers: the model part first, then the same place moved to the attribute
            // part.
            NamePlace place = relationship_place(Kind::ForeignKeysModel, ref.model_range, key, rel);
            place.foreign_keys_ref = &ref;
            if (!visit(place)) return;
            place.kind = Kind::ForeignKeysAttribute;
            place.range = ref.attribute_range;
            if (!visit(place)) return;
        }
    }
    for (const TableArg& arg : model.table_args) {
        // The shorter of the two lists bounds the loop, so neither list is indexed past its end.
        const size_t n = std::min(arg.columns.size(), arg.column_ranges.size());
        for (size_t k = 0; k < n; ++k) {
            NamePlace place{.kind = Kind::TableArgColumn, .range = arg.column_ranges[k], .model = &model};
            place.table_arg_text = &arg.columns[k];
            place.declared_elsewhere = arg.declared_elsewhere;
            if (!visit(place)) return;
        }
    }
    for (const auto& [key, column] : model.columns) {
        if (!visit(column_place(Kind::ColumnName, column.name_range, key, column))) return;
    }
    for (const auto& [key, rel] : model.relationships) {
        if (!visit(relationship_place(Kind::RelationshipName, rel.name_range, key, rel))) return;
    }
    // This is the last visit of the walk, so its result is not checked.
    visit(NamePlace{.kind = Kind::ClassName, .range = model.name_range, .model = &model});
}

}  // namespace

void for_each_name_place(const ModelInfo& model, const std::function<void(const NamePlace&)>& visit) {
    // The adapter always continues, so every place is visited.
    walk_model(model, [&](const NamePlace& place) {
        visit(place);
        return true;
    });
}

void for_each_name_place(const WorkspaceIndex& index,
                         const std::function<void(const std::string& uri, const NamePlace&)>& visit) {
    index.file_models.for_each([&](const std::string& uri, const std::vector<ModelInfo>& models) {
        for (const ModelInfo& model : models) {
            // find_references keeps only the file and range of each place, not its pointers into
            // the index's models.
            for_each_name_place(model, [&](const NamePlace& place) { visit(uri, place); });
        }
    });
}

std::optional<NamePlace> name_place_at(const ModelInfo& model, uint32_t line, uint32_t character,
                                       const std::function<bool(const NamePlace&)>& accept) {
    std::optional<NamePlace> found;
    walk_model(model, [&](const NamePlace& place) {
        // Once a place is accepted the lambda returns false and the walk ends, so the earliest
        // accepted place in walk order wins even when later places also cover the position.
        if (covers(place.range, line, character) && accept(place)) found = place;
        return !found;
    });
    return found;
}

std::optional<NamePlace> name_place_at(const MigrationInfo& migration, uint32_t line, uint32_t character) {
    for (const MigrationOp& op : migration.ops) {
        // The operation pointer is set once and kept for both kinds; the table place is tried
        // first, and a column place counts only when the operation has a column.
        NamePlace place{.kind = Kind::MigrationTable, .range = op.table_range};
        place.op = &op;
        if (op.table && covers(place.range, line, character)) return place;
        place.kind = Kind::MigrationColumn;
        place.range = op.column_range;
        if (op.column && covers(place.range, line, character)) return place;
    }
    return std::nullopt;
}

// A Model symbol has an empty member, so its name comes from the copied model.
const std::string& SymbolAtPosition::name() const { return kind == Kind::Model ? model.name : member; }

const NodeRange& SymbolAtPosition::name_range() const {
    switch (kind) {
        case Kind::Column:
            // The member is looked up in the copied model, so the returned range does not depend
            // on the index entry.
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
    // The first model in file order with an accepted place wins.
    for (const ModelInfo& model : models) {
        // What a base of another file declares is no symbol of this one.
        std::optional<NamePlace> place = name_place_at(model, line, character, [](const NamePlace& p) {
            // Only the three declaration names are accepted; any other place is passed over, even
            // one that covers the position.
            return !p.declared_elsewhere &&
                   (p.kind == Kind::ClassName || p.kind == Kind::ColumnName || p.kind == Kind::RelationshipName);
        });
        if (!place) continue;
        switch (place->kind) {
            case Kind::ColumnName: return SymbolAtPosition{SymbolAtPosition::Kind::Column, model, *place->member};
            case Kind::RelationshipName:
                return SymbolAtPosition{SymbolAtPosition::Kind::Relationship, model, *place->member};
            // After the filter only ClassName is left, so this case is the model itself.
            default: return SymbolAtPosition{SymbolAtPosition::Kind::Model, model, {}};
        }
    }
    return std::nullopt;
}

// Example: "users" names a model whose __tablename__ is users, and "User" names class User
// whatever its table is.
bool names_model(const std::string& table, const ModelInfo& model) {
    return (model.tablename && table == *model.tablename) || table == model.name;
}

bool place_names_symbol(const NamePlace& place, const SymbolAtPosition& symbol) {
    const ModelInfo& m = symbol.model;
    switch (symbol.kind) {
        case SymbolAtPosition::Kind::Model:
            switch (place.kind) {
                case Kind::ForeignKeyTarget:
                    // The foreign key surely exists here: walk_model makes ForeignKeyTarget places
                    // only for columns that have one.
                    return !place.declared_elsewhere && names_model(place.column->args.foreign_key->table, m);
                case Kind::RelationshipTarget: return place.relationship->target == m.name;
                case Kind::AnnotationTarget: return place.relationship->annotation_target == m.name;
                // A derived model's class name counts as a reference to each base it lists by
                // name.
                case Kind::ClassName: {
                    const std::vector<std::string>& bases = place.model->bases;
                    return std::find(bases.begin(), bases.end(), m.name) != bases.end();
                }
                default: return false;
            }
        // Example: the symbol User.id matches a ForeignKey("users.id") in any model when "users"
        // names User.
        case SymbolAtPosition::Kind::Column:
            if (place.kind != Kind::ForeignKeyTarget || place.declared_elsewhere) return false;
            return names_model(place.column->args.foreign_key->table, m) &&
                   place.column->args.foreign_key->column == symbol.member;
        case SymbolAtPosition::Kind::Relationship:
            // Example: Post.author = relationship("User", back_populates="posts") is a reference
            // to the relationship User.posts.
            return place.kind == Kind::BackPopulates && place.relationship->target == m.name &&
                   place.relationship->back_populates == symbol.member;
    }
    return false;
}

}  // namespace tavrik::features
