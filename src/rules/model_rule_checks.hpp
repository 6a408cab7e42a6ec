// The checks of the model rules, one group of codes per source file, run by
// the entry points of rules.hpp. Each appends to `out` and reads the index only.
#pragma once

#include <string>
#include <vector>

#include "index/index.hpp"
#include "rules/rules.hpp"
#include "util/diagnostic.hpp"

namespace tavrik::rules {

// Tables (table_rules.cpp).
// W101 no table name, E102 duplicate table name, E103 duplicate column,
// E105 unknown column in a table argument.
void check_table_declaration(const ModelInfo& model, const TableNameMap& tables, const WorkspaceIndex& index,
                             std::vector<Diagnostic>& out);
// W104 no primary key, H106 unnamed constraint.
void check_primary_key_and_constraint_names(const ModelInfo& model, const WorkspaceIndex& index,
                                            std::vector<Diagnostic>& out);

// Attributes a model inherits from a base are checked by the rules about
// one attribute alone where the base declares them (check_declaring_classes),
// not in each model: those rules skip `inherited` columns and relationships.

// Columns (column_rules.cpp).
// W201 nullable foreign key typed without Optional.
void check_nullable_foreign_keys(const ModelInfo& model, std::vector<Diagnostic>& out);
// H202 Optional against nullable=False, W203 mutable default, W204 default
// beside server_default, H205 naive DateTime; one pass over the columns.
void check_column_declarations(const ModelInfo& model, std::vector<Diagnostic>& out);

// Foreign keys (foreign_key_rules.cpp).
// E301 unknown table, E302 unknown column, W303 type mismatch; one pass over
// the columns per rule. Class names are read as the document `uri` means them.
void check_foreign_key_targets(const ModelInfo& model, const std::string& uri, const WorkspaceIndex& index,
                               std::vector<Diagnostic>& out);
// W304 relationship over two or more foreign keys to its target.
void check_ambiguous_foreign_keys(const ModelInfo& model, const std::string& uri, const WorkspaceIndex& index,
                                  std::vector<Diagnostic>& out);

// Relationships (relationship_rules.cpp; the cycle search H410 is in
// relationship_cycles.hpp).
// E401 to W409: targets, back_populates pairs, uselist against the
// annotation, foreign keys behind scalar relationships, cascade options; one
// full pass over the relationships per rule, in that order.
void check_relationships(const ModelInfo& model, const std::string& uri, const WorkspaceIndex& index,
                         std::vector<Diagnostic>& out);
// The checks of check_relationships that read the relationship alone:
// E401, W404, W405, W408, W409.
void check_attribute_relationships(const ModelInfo& model, const WorkspaceIndex& index, std::vector<Diagnostic>& out);
// W411 self-reference without remote_side, W413 scalar against a many-to-many
// collection, H414 and H415 loading strategies; one pass.
void check_relationship_loading(const ModelInfo& model, const std::string& uri, const WorkspaceIndex& index,
                                std::vector<Diagnostic>& out);
// W501 legacy backref.
void check_backrefs(const ModelInfo& model, std::vector<Diagnostic>& out);

}  // namespace tavrik::rules
