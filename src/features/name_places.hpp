// The places of the models' declarations and the migrations' operations that
// name a model, column or relationship, in one walk: go-to-definition,
// references, rename and hover each take the places they answer on from it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "index/index.hpp"
#include "parsing/records.hpp"

namespace tavrik::features {

struct NamePlace {
    enum class Kind {
        ForeignKeyTarget,      // `ForeignKey("users.id")` or `ForeignKey(User.id)`: a table or class, then a column
        BackPopulates,         // `back_populates="posts"`: a relationship of the target model
        AnnotationTarget,      // `Mapped["User"]`, `Mapped[list["User"]]`: the model inside the string
        RelationshipTarget,    // `relationship("User")` or `relationship(User)`: the target model
        ForeignKeysModel,      // `foreign_keys="Post.author_id"`: the class part
        ForeignKeysAttribute,  // `foreign_keys="Post.author_id"`: the attribute part
        TableArgColumn,        // a string of a `__table_args__` entry: a column, or the entry's own name
        ColumnName,            // a column's attribute name
        RelationshipName,      // a relationship's attribute name
        ClassName,             // the model's class name
        MigrationTable,        // `op.add_column("users", ...)`: a table
        MigrationColumn,       // `op.alter_column("users", "email")`: a column of the operation's table
    };

    Kind kind = Kind::ClassName;
    NodeRange range;                   // rows and byte columns of the document that holds the place
    const ModelInfo* model = nullptr;  // the model whose declaration holds the place; none for Migration*
    const ColumnInfo* column = nullptr;              // ForeignKeyTarget, ColumnName
    const RelationshipInfo* relationship = nullptr;  // BackPopulates, *Target but ForeignKeyTarget, ForeignKeys*, RelationshipName
    const std::string* member = nullptr;             // the key of that column or relationship in the model's map
    const ForeignKeyRef* foreign_keys_ref = nullptr;  // ForeignKeys*
    const std::string* table_arg_text = nullptr;      // TableArgColumn
    const MigrationOp* op = nullptr;                  // Migration*
    // Inherited from a base of another file: the range is that base's name in
    // the model's class header, not text that names anything.
    bool declared_elsewhere = false;
};

// Visits the places of one model in a fixed order, the order in which
// references and rename list them: the foreign keys by column, then per
// relationship its back_populates, the class its annotation names in a
// string, its target and its foreign_keys parts, then the
// table arguments, the column names, the relationship names, and the class
// name last. The pointers of a place point into `model`.
void for_each_name_place(const ModelInfo& model, const std::function<void(const NamePlace&)>& visit);

// Every place of every model the index holds, file by file and each file's
// models in order, read under each file's guard.
void for_each_name_place(const WorkspaceIndex& index,
                         const std::function<void(const std::string& uri, const NamePlace&)>& visit);

// The first place of the walk that holds (line, byte column `character`) and
// that `accept` takes. Within one model only the attributes from a base of
// another file share a range (that base's name in the class header); a
// feature that ranks them otherwise than the walk asks once per kind.
std::optional<NamePlace> name_place_at(const ModelInfo& model, uint32_t line, uint32_t character,
                                       const std::function<bool(const NamePlace&)>& accept);

// The table or column an operation of `migration` names under (line, byte
// column `character`), the first operation first.
std::optional<NamePlace> name_place_at(const MigrationInfo& migration, uint32_t line, uint32_t character);

// What a position names among the models of one file. The model is a copy,
// so the symbol outlives the index entry it was found in.
struct SymbolAtPosition {
    enum class Kind { Model, Column, Relationship };

    Kind kind = Kind::Model;
    ModelInfo model;
    std::string member;  // Column and Relationship: the key in the model's map

    // The class name, or the attribute name of the column or relationship.
    const std::string& name() const;
    const NodeRange& name_range() const;
};

// The class, column or relationship name under (line, character) declared in
// this file; `character` is a byte column of the line.
std::optional<SymbolAtPosition> symbol_at_position(const std::vector<ModelInfo>& models, uint32_t line,
                                                   uint32_t character);

// A foreign key's table part names `model` by its table name or class name.
bool names_model(const std::string& table, const ModelInfo& model);

// Whether `place` names `symbol`: a foreign key to the model (by table or
// class name) or to the column, a relationship to the model (its target or
// the class in its annotation's string), a back_populates
// naming the relationship from its target, or the class name of a model
// that derives from the model. What a base of another file declares names
// nothing here.
bool place_names_symbol(const NamePlace& place, const SymbolAtPosition& symbol);

}  // namespace tavrik::features
