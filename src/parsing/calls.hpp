// Readers of the SQLAlchemy calls met in a class body (`Column`,
// `mapped_column`, `relationship`, `__table_args__` entries) and of the
// file's `Annotated` type aliases that carry column arguments.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

#include "parsing/python.hpp"
#include "parsing/records.hpp"

namespace tavrik::parsing {

// The keywords and `ForeignKey(...)` of a `Column(...)` or
// `mapped_column(...)` argument list. Positional type arguments are ignored.
ColumnArgs read_column_keywords(TSNode arguments, std::string_view source, const ImportContext& context);

// The argument fields of a `relationship(...)` argument list; the name,
// targets from the annotation, ranges of the statement and `is_list` are left
// to the caller.
RelationshipInfo read_relationship_call(TSNode arguments, std::string_view source);

// The `Name.attribute` references inside a `foreign_keys=` string literal.
// Ranges assume the literal sits on one line.
std::vector<ForeignKeyRef> read_foreign_key_refs(TSNode string_node, std::string_view source);

// The names a `foreign_keys=` or `remote_side=` value gives when it is a
// name, an attribute of a name, or a list or tuple of those, as written;
// empty otherwise.
std::vector<std::string> read_column_names(TSNode value, std::string_view source);

// One `Index`, `UniqueConstraint`, `PrimaryKeyConstraint` or `CheckConstraint`
// call of `__table_args__`; none for any other callee.
std::optional<TableArg> read_table_arg(TSNode call, std::string_view source);

// The argument list of the first `mapped_column(...)` call at or under `node`,
// depth first in source order.
std::optional<TSNode> find_mapped_column_arguments(TSNode node, std::string_view source, const ImportContext& context);

// A column's own arguments completed by an alias's. `foreign_key` is absent
// in the result: the caller keeps the column's own.
ColumnArgs merge_alias_column_args(const ColumnArgs& own, const AliasColumnArgs& alias);

AliasColumnArgs to_alias_column_args(const ColumnArgs& args);
ColumnArgs from_alias_column_args(const AliasColumnArgs& alias);

// Reads the module's top-level `Annotated` aliases into `context.type_aliases`.
void collect_annotated_aliases(TSNode root, std::string_view source, ImportContext& context);

}  // namespace tavrik::parsing
