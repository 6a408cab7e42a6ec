// Reading one class body into the parts of a model: docstring, table name,
// table arguments, columns, relationships, displaced duplicates, abstract mark.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tree_sitter/api.h>

#include "parsing/python.hpp"
#include "parsing/records.hpp"

namespace tavrik::parsing {

struct ClassBodyParts {
    std::vector<TableArg> table_args;
    std::vector<std::pair<std::string, NodeRange>> duplicate_columns;
    std::optional<std::string> tablename;
    std::optional<std::string> docstring;
    std::map<std::string, ColumnInfo> columns;
    std::map<std::string, RelationshipInfo> relationships;
    bool abstract = false;
    // `__tablename__` is assigned something other than a plain string, or
    // defined as a function (`@declared_attr`): a name only SQLAlchemy knows.
    bool tablename_computed = false;
    // A base of the class maps a table of its own (same file).
    bool inherits_table = false;
    // The body declares something SQLAlchemy maps, read or not: a `Mapped[...]`
    // annotation or a column or relationship call, `db.Column(...)` included.
    bool looks_mapped = false;
    // The body declares a primary-key column of its own (`db.Column(...,
    // primary_key=True)` included): on a mapped class, a table of its own.
    bool declares_primary_key = false;
    bool table_args_given = false;  // the body assigns `__table_args__`, whatever its value
};

// Reads the statements of a class's "body" node.
ClassBodyParts extract_model_class(TSNode body, std::string_view source, const ImportContext& context);

// Moves every range of `parts` by `rows` lines: the parts of a body whose
// text now stands that many lines further down (up, when negative).
void shift_rows(ClassBodyParts& parts, int64_t rows);

// Stores `column` under its name; an earlier column of that name is dropped
// and its name and name range recorded in `duplicate_columns`.
void insert_column_keep_duplicate(ClassBodyParts& parts, ColumnInfo column);

// `node` without the parentheses around it: `(relationship(...))` is the call.
TSNode skip_parentheses(TSNode node);

// The table name and `Column(...)` entries of a `__table__ = Table(...)` call.
void read_table_definition(TSNode call, std::string_view source, const ImportContext& context,
                           ClassBodyParts& parts);

}  // namespace tavrik::parsing
