// The plain records that extraction produces and every other module reads:
// models, columns, relationships, table arguments, migrations, type aliases.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/ranges.hpp"

namespace tavrik {

// The interpreted type of an annotation. `inner` is shared but never mutated,
// so copies behave as values.
struct PyType {
    enum class Kind : uint8_t { Int, Str, Float, Bool, DateTime, Optional, List, Quoted, Sql, Other };

    Kind kind = Kind::Other;
    std::string text;                     // List, Quoted, Other: the text; Sql: the type name
    std::vector<std::string> args;        // Sql: the arguments
    std::shared_ptr<const PyType> inner;  // Optional: the wrapped type

    static PyType simple(Kind k) { PyType t; t.kind = k; return t; }
    static PyType optional(PyType wrapped) {
        PyType t;
        t.kind = Kind::Optional;
        t.inner = std::make_shared<const PyType>(std::move(wrapped));
        return t;
    }
    static PyType list(std::string element) { return with_text(Kind::List, std::move(element)); }
    static PyType quoted(std::string name) { return with_text(Kind::Quoted, std::move(name)); }
    static PyType other(std::string raw) { return with_text(Kind::Other, std::move(raw)); }
    static PyType sql(std::string name, std::vector<std::string> arguments = {}) {
        PyType t = with_text(Kind::Sql, std::move(name));
        t.args = std::move(arguments);
        return t;
    }

    bool operator==(const PyType& o) const {
        if (kind != o.kind || text != o.text || args != o.args) return false;
        if (kind != Kind::Optional) return true;
        if (!inner || !o.inner) return inner == o.inner;
        return *inner == *o.inner;
    }

private:
    static PyType with_text(Kind k, std::string s) {
        PyType t;
        t.kind = k;
        t.text = std::move(s);
        return t;
    }
};

struct ForeignKeyTarget {
    std::string table;   // before the last "."
    std::string column;  // after the last "."
    std::string target;  // whole text, quotes removed
    NodeRange range;     // first argument of ForeignKey(...)

    bool operator==(const ForeignKeyTarget&) const = default;
};

struct ColumnArgs {
    std::optional<std::string> default_value;   // `default=` source text as written
    std::optional<std::string> server_default;  // `server_default=` source text as written
    bool primary_key = false;
    bool nullable = true;
    bool nullable_false_given = false;
    bool nullable_true_given = false;
    bool unique = false;
    bool index = false;
    bool imported_type = false;
    std::optional<ForeignKeyTarget> foreign_key;

    bool operator==(const ColumnArgs&) const = default;
};

// Column arguments carried by an `Annotated` type alias.
struct AliasColumnArgs {
    std::optional<std::string> default_value;
    std::optional<std::string> server_default;
    bool primary_key = false;
    bool nullable = true;
    bool nullable_false_given = false;
    bool nullable_true_given = false;
    bool unique = false;
    bool index = false;

    bool operator==(const AliasColumnArgs&) const = default;
};

using AliasTable = std::map<std::string, AliasColumnArgs>;

// Every alias name with the documents that define it, by URI, and what
// each definition carries.
using WorkspaceAliases = std::map<std::string, std::map<std::string, AliasColumnArgs>>;

struct ColumnInfo {
    std::string name;
    PyType py_type;
    ColumnArgs args;
    NodeRange name_range;
    NodeRange range;  // whole statement (the Column(...) call for Table(...) columns)
    // Inherited from a base in another file: every range points at that
    // base's name in the model's class header, not at the column's text, so
    // nothing may edit or navigate by them.
    bool declared_elsewhere = false;
    // Declared in a base class, same file or another: findings about it are
    // reported once, at that declaration, not in each model inheriting it.
    bool inherited = false;

    bool operator==(const ColumnInfo&) const = default;
};

// A `Name.attribute` reference inside a `foreign_keys=` string.
struct ForeignKeyRef {
    std::string model;
    std::string attribute;
    NodeRange model_range;
    NodeRange attribute_range;

    bool operator==(const ForeignKeyRef&) const = default;
};

struct RelationshipInfo {
    std::string name;
    std::string target;
    std::optional<std::string> target_arg;
    std::optional<std::string> annotation_target;
    // The values of `back_populates=`, `lazy=` and `cascade=` when each is a
    // string literal, the only form whose value is known; their ranges are
    // that literal's.
    std::optional<std::string> back_populates;
    std::optional<std::string> lazy;
    std::optional<std::string> secondary;
    std::optional<std::string> cascade;
    std::optional<std::string> backref;
    std::vector<ForeignKeyRef> foreign_keys;
    // The columns a `foreign_keys=` or `remote_side=` name, list or tuple of
    // names gives, as written (`author_id`, `Book.author_id`); empty when any
    // element is written another way.
    std::vector<std::string> foreign_key_names;
    std::vector<std::string> remote_side_names;
    bool is_list = false;
    bool remote_side_given = false;
    bool foreign_keys_given = false;
    bool join_given = false;            // `primaryjoin=` or `secondaryjoin=` is written
    bool back_populates_given = false;  // `back_populates=` is written, whatever its value
    bool lazy_given = false;            // `lazy=` is written, whatever its value
    bool keyword_splat = false;         // a `**mapping` argument, which may pass any keyword
    std::optional<bool> uselist;
    std::optional<bool> viewonly;
    // The target is a Python name (`relationship(User)`), which the code
    // binds before it runs: whatever it is bound to, it is never missing.
    bool target_is_name = false;
    std::optional<NodeRange> target_range;
    // The class name `annotation_target` reads when the annotation writes it
    // as a string (`Mapped["User"]`, `Mapped[list["User"]]`,
    // `Mapped[Optional["User"]]`): the name inside the quotes.
    std::optional<NodeRange> annotation_target_range;
    std::optional<NodeRange> back_populates_range;
    std::optional<NodeRange> cascade_range;
    NodeRange name_range;
    NodeRange range;
    bool declared_elsewhere = false;  // as for columns
    bool inherited = false;           // as for columns

    bool operator==(const RelationshipInfo&) const = default;
};

// Whether the call may pass back_populates: it names the keyword, with any
// value, or a `**` argument may hold it. Only a call that may not is known
// to lack it.
inline bool may_pass_back_populates(const RelationshipInfo& rel) {
    return rel.back_populates_given || rel.keyword_splat;
}

struct TableArg {
    std::string kind;  // "Index", "UniqueConstraint", "PrimaryKeyConstraint" or "CheckConstraint"
    // Every positional string argument. For an Index the first is the index's
    // name, for a CheckConstraint the SQL condition; only the rest name columns.
    std::vector<std::string> columns;
    std::vector<NodeRange> column_ranges;  // parallel to `columns`
    std::optional<std::string> name;
    NodeRange range;
    // From a base in another file: every range is that base's name in the
    // model's class header, as for columns.
    bool declared_elsewhere = false;

    bool operator==(const TableArg&) const = default;
};

struct ModelInfo {
    std::string name;
    std::optional<std::string> tablename;
    std::vector<std::string> bases;
    std::map<std::string, ColumnInfo> columns;
    std::map<std::string, RelationshipInfo> relationships;
    std::vector<TableArg> table_args;
    std::vector<std::pair<std::string, NodeRange>> duplicate_columns;
    std::optional<std::string> docstring;
    NodeRange name_range;
    NodeRange class_range;
    // A base names a class that neither the workspace nor SQLAlchemy
    // explains, so columns may be missing: the rules that conclude a column
    // is absent or differs stay silent.
    bool columns_incomplete = false;
    // SQLAlchemy gives the class a table name tavrik cannot read: a
    // `__tablename__` that is no plain string, or one a base computes.
    bool tablename_unread = false;
    // The class maps no table of its own: it shares its base's table
    // (single-table inheritance) or is an `AbstractConcreteBase`.
    bool shares_table = false;
    // The declarative roots its chain of bases reaches, as
    // `parsing::metadata_roots` gives them: a foreign key's table string is
    // looked up in their MetaData only. Set with the file's table naming.
    std::vector<std::string> metadata_roots;

    bool operator==(const ModelInfo&) const = default;
};

struct DownRevision {
    // Unknown: a value that is no literal, such as a name, which may stand
    // for any revision.
    enum class Kind : uint8_t { None, One, Many, Unknown };
    Kind kind = Kind::None;
    std::vector<std::string> revisions;  // One: exactly one entry; Many: at least one

    static DownRevision none() { return {}; }
    static DownRevision unknown() { return {Kind::Unknown, {}}; }
    static DownRevision one(std::string r) { return {Kind::One, {std::move(r)}}; }
    static DownRevision many(std::vector<std::string> rs) { return {Kind::Many, std::move(rs)}; }

    bool operator==(const DownRevision&) const = default;
};

struct MigrationOp {
    std::string name;  // callee text after "op."
    std::optional<std::string> table;
    NodeRange table_range;
    std::optional<std::string> column;
    NodeRange column_range;
    NodeRange range;
    std::optional<NodeRange> none_name_range;
    bool in_downgrade = false;  // read from downgrade(), which undoes rather than changes the schema

    bool operator==(const MigrationOp&) const = default;
};

struct MigrationInfo {
    DownRevision down_revision;
    std::vector<MigrationOp> ops;
    // Absent also when `revision` is assigned a value that is no string
    // literal; `revision_range` then says it is assigned.
    std::optional<std::string> revision;
    std::optional<std::string> message;
    std::optional<NodeRange> revision_range;
    std::optional<NodeRange> down_revision_range;
    // The URI of the folder whose env.py runs the script, the nearest one
    // above it; empty when there is none. Set from where the file lies, not
    // from its text.
    std::string environment;

    bool operator==(const MigrationInfo&) const = default;
};

}  // namespace tavrik
