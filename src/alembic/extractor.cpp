// Reads an Alembic script's top-level revision assignments, its message and
// the `op.` operations of `upgrade()` and `downgrade()`.
#include "alembic/extractor.hpp"

#include <array>

#include "parsing/class_body.hpp"
#include "parsing/python.hpp"
#include "parsing/string_literal.hpp"
#include "util/text.hpp"

namespace tavrik::alembic {

namespace {

using parsing::child_by_field;
using parsing::first_named_child;
using parsing::has_kind;
using parsing::node_kind;
using parsing::node_range;
using parsing::node_text;

// Where an operation of alembic.operations.Operations takes the table it
// works on. Operations that plugins register on `op` are not listed: their
// arguments mean what the plugin wants (a schema, an enum, an entity), so
// they are recorded without a table.
struct OperationShape {
    std::string_view name;
    std::optional<std::size_t> table = std::nullopt;  // positional index of the table name; none: not read
    bool takes_column = false;         // the column name follows the table
    bool names_constraint = false;     // the first argument names the constraint
};

constexpr OperationShape kAlembicOperations[] = {
    {.name = "create_table", .table = 0},
    {.name = "drop_table", .table = 0},
    {.name = "rename_table", .table = 0},  // the old name
    {.name = "create_table_comment", .table = 0},
    {.name = "drop_table_comment", .table = 0},
    {.name = "bulk_insert", .table = 0},
    {.name = "add_column", .table = 0, .takes_column = true},
    {.name = "drop_column", .table = 0, .takes_column = true},
    {.name = "alter_column", .table = 0, .takes_column = true},
    {.name = "create_primary_key", .table = 1, .names_constraint = true},
    {.name = "create_unique_constraint", .table = 1, .names_constraint = true},
    {.name = "create_check_constraint", .table = 1, .names_constraint = true},
    {.name = "create_exclude_constraint", .table = 1, .names_constraint = true},
    {.name = "create_foreign_key", .table = 1, .names_constraint = true},
    {.name = "drop_constraint", .table = 1, .names_constraint = true},
    // Every other operation (create_index, drop_index, batch_alter_table,
    // execute, ...) is recorded without its arguments, as any other name is.
};

// Every name that is not one of Alembic's reads nothing.
OperationShape operation_shape(std::string_view name) {
    for (const OperationShape& shape : kAlembicOperations) {
        if (shape.name == name) return shape;
    }
    return OperationShape{.name = name};
}

bool enters_for_ops(std::string_view kind) {
    return kind == "block" || kind == "if_statement" || kind == "try_statement" || kind == "with_statement";
}

// The `constraint_name=` keyword of a constraint operation, when given.
std::optional<TSNode> constraint_name_keyword(TSNode arguments, std::string_view source) {
    std::optional<TSNode> found;
    parsing::for_each_named_child(arguments, [&](TSNode child) {
        if (!has_kind(child, "keyword_argument")) return;
        auto name = child_by_field(child, "name");
        if (name && node_text(*name, source) == "constraint_name") found = child;
    });
    return found;
}

std::optional<NodeRange> unnamed_constraint_range(TSNode call, TSNode arguments, std::optional<TSNode> first_positional,
                                                  std::string_view source) {
    // A name given by keyword counts like a positional one: only the literal
    // None leaves the constraint unnamed.
    if (auto keyword = constraint_name_keyword(arguments, source)) {
        auto value = child_by_field(*keyword, "value");
        if (value && has_kind(*value, "none")) return node_range(*value);
        return std::nullopt;
    }
    if (!first_positional) return node_range(call);
    if (has_kind(*first_positional, "none")) return node_range(*first_positional);
    return std::nullopt;
}

void read_op_call(TSNode call, std::string_view function, std::string_view source, std::vector<MigrationOp>& ops) {
    auto arguments = child_by_field(call, "arguments");
    if (!arguments) return;
    MigrationOp op;
    op.name = std::string(function.substr(3));
    op.range = node_range(call);
    const OperationShape shape = operation_shape(op.name);
    if (!shape.table) {
        ops.push_back(std::move(op));
        return;
    }

    // At most three positional arguments matter: the constraint name, the
    // table and the column.
    std::array<std::optional<TSNode>, 3> positional;
    {
        parsing::NamedChildWalk walk(*arguments);
        for (auto& slot : positional) {
            slot = parsing::next_positional_argument(walk);
            if (!slot) break;
        }
    }
    // A name that is not a string literal is unknown: no table, no column.
    const std::size_t table_index = *shape.table;
    if (auto table = positional[table_index]) {
        if (auto value = parsing::string_literal_value(*table, source)) {
            op.table = std::move(*value);
            op.table_range = node_range(*table);
        }
    }
    if (shape.takes_column) {
        if (auto column = positional[table_index + 1]) {
            if (auto value = parsing::string_literal_value(*column, source)) {
                op.column = std::move(*value);
                op.column_range = node_range(*column);
            }
        }
    }
    if (shape.names_constraint) op.none_name_range = unnamed_constraint_range(call, *arguments, positional[0], source);
    ops.push_back(std::move(op));
}

void read_op_statement(TSNode statement, std::string_view source, std::vector<MigrationOp>& ops) {
    auto call = first_named_child(statement);
    if (!call || !has_kind(*call, "call")) return;
    auto function = child_by_field(*call, "function");
    if (!function) return;
    const std::string_view text = node_text(*function, source);
    if (text.size() < 3 || !text.starts_with("op.")) return;
    read_op_call(*call, text, source, ops);
}

// Literals that name no revision at all, such as None.
bool is_plain_constant(std::string_view kind) {
    return kind == "none" || kind == "integer" || kind == "float" || kind == "true" || kind == "false";
}

bool is_string_kind(std::string_view kind) { return kind == "string" || kind == "concatenated_string"; }

DownRevision read_down_revision(TSNode value, std::string_view source) {
    value = parsing::skip_parentheses(value);
    const std::string_view kind = node_kind(value);
    if (is_string_kind(kind)) {
        auto revision = parsing::string_literal_value(value, source);
        return revision ? DownRevision::one(std::move(*revision)) : DownRevision::unknown();
    }
    // `down_revision = "a", "b"` without parentheses is the same tuple, and
    // Alembic takes a list as it takes a tuple.
    if (kind == "tuple" || kind == "expression_list" || kind == "list") {
        std::vector<std::string> revisions;
        bool known = true;
        parsing::for_each_named_child(value, [&](TSNode element) {
            element = parsing::skip_parentheses(element);
            const std::string_view element_kind = node_kind(element);
            if (element_kind == "comment" || is_plain_constant(element_kind)) return;
            auto revision = is_string_kind(element_kind) ? parsing::string_literal_value(element, source) : std::nullopt;
            if (revision) {
                revisions.push_back(std::move(*revision));
            } else {
                known = false;
            }
        });
        if (!known) return DownRevision::unknown();
        if (!revisions.empty()) return DownRevision::many(std::move(revisions));
        return DownRevision::none();
    }
    // A name, a call or any other expression may stand for any revision.
    return is_plain_constant(kind) ? DownRevision::none() : DownRevision::unknown();
}

}  // namespace

void collect_migration_ops(TSNode node, std::string_view source, std::vector<MigrationOp>& ops) {
    parsing::walk_descendants(node, [&](TSNode child) {
        const std::string_view kind = node_kind(child);
        if (enters_for_ops(kind)) return parsing::WalkStep::Descend;
        if (kind == "expression_statement") read_op_statement(child, source, ops);
        return parsing::WalkStep::Skip;
    });
}

std::optional<MigrationInfo> extract_migration(std::string_view source, const SyntaxTree& tree) {
    if (!tree) return std::nullopt;
    MigrationInfo info;
    parsing::for_each_named_child(tree.root(), [&](TSNode statement) {
        TSNode n = statement;
        if (has_kind(statement, "expression_statement")) {
            if (auto first = first_named_child(statement)) n = *first;
        }
        const std::string_view kind = node_kind(n);
        if (kind == "function_definition") {
            auto name = child_by_field(n, "name");
            auto body = child_by_field(n, "body");
            if (!name || !body) return;
            const std::string_view function = node_text(*name, source);
            if (function != "upgrade" && function != "downgrade") return;
            const std::size_t first = info.ops.size();
            collect_migration_ops(*body, source, info.ops);
            if (function == "downgrade") {
                for (std::size_t i = first; i < info.ops.size(); ++i) info.ops[i].in_downgrade = true;
            }
        } else if (kind == "string") {
            if (info.message) return;
            const std::optional<std::string> value = parsing::string_literal_value(n, source);
            if (!value) return;
            const std::string_view text = util::trim_white_space(*value);
            const std::string_view first_line = text.substr(0, text.find('\n'));
            const std::string_view message = util::trim_white_space(first_line);
            if (!message.empty()) info.message = std::string(message);
        } else if (kind == "assignment") {
            auto left = child_by_field(n, "left");
            auto right = child_by_field(n, "right");
            if (!left || !right) return;
            const std::string_view name = node_text(*left, source);
            if (name == "revision") {
                info.revision = parsing::string_literal_value(*right, source);
                info.revision_range = node_range(*right);
            } else if (name == "down_revision") {
                info.down_revision = read_down_revision(*right, source);
                info.down_revision_range = node_range(*right);
            }
        }
    });
    if (!info.revision && info.ops.empty()) return std::nullopt;
    return info;
}

bool mentions_alembic_import(std::string_view text) {
    return text.find("from alembic") != std::string_view::npos || text.find("import alembic") != std::string_view::npos;
}

std::optional<MigrationInfo> extract_file_migration(std::string_view source, const SyntaxTree& tree) {
    std::optional<MigrationInfo> info = extract_migration(source, tree);
    if (!info || mentions_alembic_import(source)) return info;
    // The ranges are set exactly when the top level assigns the names.
    if (info->revision_range && info->down_revision_range) return info;
    return std::nullopt;
}

}  // namespace tavrik::alembic
