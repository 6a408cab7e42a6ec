// Class body reading: the annotated style (`x: Mapped[...] = ...`), the classic
// style (`x = Column(...)`, `__table__ = Table(...)`) and the class directives.
#include "parsing/class_body.hpp"

#include <algorithm>

#include "parsing/annotation.hpp"
#include "parsing/calls.hpp"
#include "parsing/extractor.hpp"
#include "parsing/string_literal.hpp"
#include "util/text.hpp"

namespace tavrik::parsing {

namespace {

bool is_standard_module(std::string_view module) {
    static constexpr std::string_view modules[] = {"uuid",    "enum",     "typing",   "decimal",
                                                   "pathlib", "datetime", "ipaddress"};
    for (std::string_view m : modules) {
        if (m == module) return true;
    }
    return module.starts_with("sqlalchemy");
}

bool is_relationship_callee(std::string_view callee, const ImportContext& context) {
    if (callee == "relationship") return true;
    auto qualified = resolve_qualified_name(context, callee);
    return qualified && (*qualified == "sqlalchemy.orm.relationship" || *qualified == "sqlalchemy.orm.relation" ||
                         *qualified == "sqlalchemy.relationship");
}

// A value-less attribute annotated with a class that comes from a project
// module (not the standard library or SQLAlchemy).
bool names_imported_class(std::string_view annotation, const ImportContext& context) {
    auto it = context.from_imports.find(leading_identifier_chars(annotation));
    return it != context.from_imports.end() && !is_standard_module(it->second.first);
}

void apply_annotation_nullability(const PyType& type, ColumnArgs& args) {
    switch (type.kind) {
        case PyType::Kind::Int:
        case PyType::Kind::Str:
        case PyType::Kind::Float:
        case PyType::Kind::Bool:
        case PyType::Kind::DateTime:
        case PyType::Kind::Sql:
            args.nullable = false;
            break;
        case PyType::Kind::Optional:
            args.nullable = true;
            break;
        default:
            break;
    }
}

// A call with no argument list yields default-constructed `ColumnArgs`, the same as a call with
// empty parentheses would give.
ColumnArgs read_call_keywords(TSNode call, std::string_view source, const ImportContext& context) {
    auto arguments = child_by_field(call, "arguments");
    return arguments ? read_column_keywords(*arguments, source, context) : ColumnArgs{};
}

// The range of `part`, a view into the text of `node` within `source`.
NodeRange range_within(TSNode node, std::string_view source, std::string_view part) {
    // `before` runs from the node's first byte to the first byte of `part`, so `part` must be a
    // view into `source` that starts at or after `node`. Columns are byte offsets, as
    // tree-sitter's are.
    const TSPoint start = ts_node_start_point(node);
    const std::string_view before = source.substr(ts_node_start_byte(node), part.data() - source.data() -
                                                                                ts_node_start_byte(node));
    const std::size_t last_break = before.rfind('\n');
    // Example: the node starts at row 3, column 10, and `before` is `Mapped["` (8 bytes, no
    // newline). That gives row 3 and column 18. If `before` held one newline followed by 4 bytes,
    // it would give row 4, column 4.
    const uint32_t row = start.row + static_cast<uint32_t>(std::count(before.begin(), before.end(), '\n'));
    const uint32_t column = last_break == std::string_view::npos
                                ? start.column + static_cast<uint32_t>(before.size())
                                : static_cast<uint32_t>(before.size() - last_break - 1);
    // The end column is the start column plus the length of `part`, so a `part` that spans lines
    // gets a wrong end.
    return NodeRange{row, column, row, column + static_cast<uint32_t>(part.size())};
}

void read_relationship(TSNode assignment, TSNode left, TSNode arguments, TSNode annotation_node,
                       std::string_view source, const ImportContext& context, ClassBodyParts& parts) {
    // The target given in the call outranks the one read from the annotation. The annotation
    // target is still kept in `annotation_target`, and its quoted range is recorded whenever there
    // is one.
    const std::string_view annotation = node_text(annotation_node, source);
    const PyType type = interpret_mapped_annotation(annotation, context);
    RelationshipInfo rel = read_relationship_call(arguments, source);
    rel.name = std::string(node_text(left, source));
    rel.annotation_target = annotation_target_name(type);
    if (const std::optional<std::string_view> quoted = quoted_annotation_target(annotation, context)) {
        rel.annotation_target_range = range_within(annotation_node, source, *quoted);
    }
    if (rel.target_arg) {
        rel.target = *rel.target_arg;
    } else if (rel.annotation_target) {
        rel.target = *rel.annotation_target;
    }
    // `is_list` comes only from the annotation's kind. `relationship(..., uselist=True)` with a
    // non-list annotation stays false.
    rel.is_list = type.kind == PyType::Kind::List;
    rel.name_range = node_range(left);
    rel.range = node_range(assignment);
    // The name is copied first because `rel` is moved in the same call. Writing
    // `std::move(rel.name)` as the key would depend on the order in which the arguments are
    // evaluated.
    std::string key = rel.name;
    // A later relationship of the same name replaces the earlier one, and nothing is recorded of
    // it. Columns instead go through `insert_column_keep_duplicate`.
    parts.relationships.insert_or_assign(std::move(key), std::move(rel));
}

void read_annotated_column(TSNode assignment, TSNode left, TSNode type_node, std::optional<TSNode> right,
                           std::string_view source, const ImportContext& context, ClassBodyParts& parts) {
    // The text inside `Mapped[...]`, trimmed, serves both as the type to interpret and as the
    // exact key into `type_aliases`. So an alias is found only when it is written just as it was
    // declared.
    const std::string_view alias_key = util::trim_white_space(unwrap_mapped_annotation(node_text(type_node, source)));
    const PyType type = interpret_annotation(alias_key, context);
    const auto alias = context.type_aliases.find(std::string(alias_key));
    const bool has_alias = alias != context.type_aliases.end();

    ColumnArgs args;
    // A non-call value such as `= 5` or `= None` skips this branch and falls through to the
    // annotation and alias cases below.
    if (right && has_kind(*right, "call")) {
        auto function = child_by_field(*right, "function");
        const std::string_view callee = function ? node_text(*function, source) : std::string_view{};
        if (function && is_mapped_column_call(context, callee)) {
            args = read_call_keywords(*right, source, context);
            if (has_alias) {
                // The column's own `ForeignKey` is set aside because the merged result never
                // carries one.
                auto foreign_key = std::move(args.foreign_key);
                args = merge_alias_column_args(args, alias->second);
                args.foreign_key = std::move(foreign_key);
            }
        }
        // Any other call on the right keeps the default arguments.
    } else if (auto arguments = find_mapped_column_arguments(type_node, source, context)) {
        args = read_column_keywords(*arguments, source, context);
    } else if (has_alias) {
        args = from_alias_column_args(alias->second);
    } else {
        // This flag is only set when the column has no call, no inline arguments and no alias.
        args.imported_type = names_imported_class(alias_key, context);
    }
    // The annotation is applied after the keywords, so for the listed kinds it overrides an
    // explicit `nullable=` argument. Kinds not listed keep whatever the call or alias gave.
    apply_annotation_nullability(type, args);

    ColumnInfo column;
    column.name = std::string(node_text(left, source));
    column.py_type = type;
    column.args = std::move(args);
    column.name_range = node_range(left);
    column.range = node_range(assignment);
    insert_column_keep_duplicate(parts, std::move(column));
}

// The value of an assignment, read through parentheses around it.
std::optional<TSNode> assigned_value(TSNode assignment) {
    auto right = child_by_field(assignment, "right");
    if (right) right = skip_parentheses(*right);
    return right;
}

// A plain string is the table's name; anything else (an f-string, a name,
// a call) computes one that only SQLAlchemy knows.
void read_tablename(TSNode value, std::string_view source, ClassBodyParts& parts) {
    // Both fields are set on every call, so the last `__tablename__` statement wins. A name and
    // the computed flag are never both set by this function.
    if (std::optional<std::string> name = string_literal_value(value, source)) {
        parts.tablename = std::move(*name);
        parts.tablename_computed = false;
    } else {
        parts.tablename.reset();
        parts.tablename_computed = true;
    }
}

void read_annotated_assignment(TSNode assignment, TSNode type_node, std::string_view source,
                               const ImportContext& context, ClassBodyParts& parts) {
    auto left = child_by_field(assignment, "left");
    auto right = assigned_value(assignment);
    // Order matters. A relationship is recognised before the `__tablename__` check, and columns
    // are read only for names without a leading `__`. Any other annotated dunder is dropped.
    if (left && right && has_kind(*right, "call")) {
        auto function = child_by_field(*right, "function");
        auto arguments = child_by_field(*right, "arguments");
        // A relationship call with no argument list is not taken as a relationship and falls
        // through to the checks below.
        if (function && arguments && is_relationship_callee(node_text(*function, source), context)) {
            read_relationship(assignment, *left, *arguments, type_node, source, context, parts);
            return;
        }
    }
    if (left && right && node_text(*left, source) == "__tablename__") {
        read_tablename(*right, source, parts);
        return;
    }
    if (left && !node_text(*left, source).starts_with("__")) {
        read_annotated_column(assignment, *left, type_node, right, source, context, parts);
    }
}

// `__table_args__` may be a single call or a tuple. Non-call tuple elements, such as a trailing
// `{"schema": ...}` dictionary, are skipped. A bare dictionary yields an empty list.
std::vector<TableArg> read_table_args_value(TSNode value, std::string_view source) {
    std::vector<TableArg> out;
    const std::string_view kind = node_kind(value);
    if (kind == "call") {
        if (auto arg = read_table_arg(value, source)) out.push_back(std::move(*arg));
    } else if (kind == "tuple") {
        for_each_named_child(value, [&](TSNode element) {
            if (!has_kind(element, "call")) return;
            if (auto arg = read_table_arg(element, source)) out.push_back(std::move(*arg));
        });
    }
    return out;
}

// Only a key that is a string literal equal to `primary_key` counts. Marking finds columns already
// read, and statements are read in order. So a column declared below `__mapper_args__` is left
// unmarked.
void mark_mapper_primary_keys(TSNode dictionary, std::string_view source, ClassBodyParts& parts) {
    for_each_named_child(dictionary, [&](TSNode pair) {
        if (!has_kind(pair, "pair")) return;
        auto key = child_by_field(pair, "key");
        auto value = child_by_field(pair, "value");
        if (!key || !value || string_literal_value(*key, source) != "primary_key") return;
        auto mark = [&](const std::string& name) {
            if (auto column = parts.columns.find(name); column != parts.columns.end()) {
                column->second.args.primary_key = true;
            }
        };
        // A single string names one column; a list or tuple gives its
        // elements, strings or the columns' own names.
        if (auto single = string_literal_value(*value, source)) {
            mark(*single);
            return;
        }
        // Elements that are neither strings nor bare names, such as `cls.id` or `Base.id`, are
        // skipped.
        for_each_named_child(*value, [&](TSNode element) {
            if (auto name = string_literal_value(element, source)) {
                mark(*name);
            } else if (has_kind(element, "identifier")) {
                mark(std::string(node_text(element, source)));
            }
        });
    });
}

void read_plain_assignment(TSNode assignment, std::string_view source, const ImportContext& context,
                           ClassBodyParts& parts) {
    auto left = child_by_field(assignment, "left");
    auto right = assigned_value(assignment);
    const std::string_view name = left ? node_text(*left, source) : std::string_view{};

    // `__table_args_given` is set even when the value yields no entries, which tells apart "given
    // but empty" from "absent".
    if (name == "__tablename__" && right) {
        read_tablename(*right, source, parts);
    } else if (name == "__table_args__" && right) {
        parts.table_args = read_table_args_value(*right, source);
        parts.table_args_given = true;
    } else if (name == "__table__" && right && has_kind(*right, "call")) {
        read_table_definition(*right, source, context, parts);
    } else if (name == "__abstract__") {
        // Only the exact text `True` counts. `__abstract__ = 1`, or a missing value, gives false.
        parts.abstract = right && node_text(*right, source) == "True";
    } else if (name == "__mapper_args__" && right && has_kind(*right, "dictionary")) {
        mark_mapper_primary_keys(*right, source, parts);
    } else if (left && has_kind(*left, "identifier") && !name.starts_with("__") && right &&
               has_kind(*right, "call")) {
        auto function = child_by_field(*right, "function");
        if (!function) return;
        // An unannotated `mapped_column(...)` declares a column as `Column(...)` does.
        const std::string_view callee = node_text(*function, source);
        // Unlike the annotated path, which checks only `mapped_column`, this path accepts either
        // constructor, as resolved through the imports.
        if (!is_column_constructor_call(context, callee) && !is_mapped_column_call(context, callee)) return;
        ColumnInfo column;
        column.name = std::string(name);
        // Without an annotation the column's Python type is recorded as the marker type `Column`.
        column.py_type = PyType::other("Column");
        column.args = read_call_keywords(*right, source, context);
        column.name_range = node_range(*left);
        column.range = node_range(assignment);
        insert_column_keep_duplicate(parts, std::move(column));
    }
}

// `def __tablename__(cls)`, decorated (`@declared_attr`) or not.
bool defines_tablename(TSNode definition, std::string_view source) {
    // A decorated definition is unwrapped one level before the name is checked. A decorator on
    // anything but a function gives false.
    if (has_kind(definition, "decorated_definition")) {
        auto inner = child_by_field(definition, "definition");
        if (!inner) return false;
        definition = *inner;
    }
    if (!has_kind(definition, "function_definition")) return false;
    auto name = child_by_field(definition, "name");
    return name && node_text(*name, source) == "__tablename__";
}

// An assignment SQLAlchemy maps, whether or not its column can be read:
// annotated `Mapped[...]`, or the value of a column, relationship or
// property call under any qualifier (`db.Column(...)`).
bool declares_mapped_attribute(TSNode assignment, std::string_view source) {
    if (auto type_node = child_by_field(assignment, "type")) {
        // This is a plain text search, so `Mapped[` anywhere in the annotation counts, including
        // inside `Optional[...]`.
        if (node_text(*type_node, source).find("Mapped[") != std::string_view::npos) return true;
    }
    auto right = assigned_value(assignment);
    if (!right || !has_kind(*right, "call")) return false;
    auto function = child_by_field(*right, "function");
    if (!function) return false;
    std::string_view callee = node_text(*function, source);
    // Only the part after the last dot is compared, and no import is resolved. `db.Column`,
    // `sa.orm.relationship` and a local function named `Column` all match.
    if (const std::size_t dot = callee.rfind('.'); dot != std::string_view::npos) callee = callee.substr(dot + 1);
    static constexpr std::string_view mapped[] = {"Column", "mapped_column", "relationship", "relation",
                                                  "column_property", "composite", "synonym"};
    for (std::string_view name : mapped) {
        if (callee == name) return true;
    }
    return false;
}

// Whether the assignment's value is a mapped call passing `primary_key=True`,
// under any qualifier.
bool passes_primary_key(TSNode assignment, std::string_view source) {
    // The callee is not checked here. In this file the function is called only after
    // `declares_mapped_attribute` has accepted the assignment.
    auto right = assigned_value(assignment);
    auto arguments = right && has_kind(*right, "call") ? child_by_field(*right, "arguments") : std::nullopt;
    if (!arguments) return false;
    bool found = false;
    for_each_named_child(*arguments, [&](TSNode argument) {
        auto name = has_kind(argument, "keyword_argument") ? child_by_field(argument, "name") : std::nullopt;
        auto value = name ? child_by_field(argument, "value") : std::nullopt;
        // The value must read exactly `True`. `primary_key=1` or a name bound to true is not seen.
        if (value && node_text(*name, source) == "primary_key" && node_text(*value, source) == "True") found = true;
    });
    return found;
}

}  // namespace

ClassBodyParts extract_model_class(TSNode body, std::string_view source, const ImportContext& context) {
    ClassBodyParts parts;
    bool first = true;
    // Statements are handled strictly in source order. Later assignments override the table name
    // and same-named columns, and `__mapper_args__` can only mark columns read before it.
    for_each_named_child(body, [&](TSNode statement) {
        const bool is_first = first;
        first = false;
        TSNode n = statement;
        // Assignments and bare strings arrive wrapped in an `expression_statement`, so the wrapper
        // is unwrapped before the kind is checked.
        if (has_kind(statement, "expression_statement")) {
            if (auto inner = first_named_child(statement)) n = *inner;
        }
        const std::string_view kind = node_kind(n);
        // Only the first statement can be a docstring. A string further down the body falls
        // through to the `assignment` check and is ignored.
        if (is_first && kind == "string") {
            if (auto text = string_literal_value(n, source)) parts.docstring = std::string(util::trim_white_space(*text));
            return;
        }
        if (kind == "function_definition" || kind == "decorated_definition") {
            // A method named `__tablename__` sets the computed flag but leaves any name already
            // read. A later `__tablename__ = "x"` clears the flag again through `read_tablename`.
            if (defines_tablename(n, source)) parts.tablename_computed = true;
            return;
        }
        if (kind != "assignment") return;
        if (declares_mapped_attribute(n, source)) {
            // `looks_mapped` is set even when the attribute's column or relationship cannot be
            // read below.
            parts.looks_mapped = true;
            if (passes_primary_key(n, source)) parts.declares_primary_key = true;
        }
        if (auto type_node = child_by_field(n, "type")) {
            read_annotated_assignment(n, *type_node, source, context, parts);
        } else {
            read_plain_assignment(n, source, context, parts);
        }
        // An alias may carry the key; `__mapper_args__` marks none here.
        auto left = child_by_field(n, "left");
        auto column = left ? parts.columns.find(std::string(node_text(*left, source))) : parts.columns.end();
        if (column != parts.columns.end() && column->second.args.primary_key) parts.declares_primary_key = true;
    });
    return parts;
}

namespace {

void shift(NodeRange& range, int64_t rows) {
    // Rows are added as signed 64-bit values and cast back, so a negative `rows` moves ranges up.
    // Columns are never changed.
    range.start_row = static_cast<uint32_t>(range.start_row + rows);
    range.end_row = static_cast<uint32_t>(range.end_row + rows);
}

void shift(std::optional<NodeRange>& range, int64_t rows) {
    if (range) shift(*range, rows);
}

}  // namespace

void shift_rows(ClassBodyParts& parts, int64_t rows) {
    // Besides each range's own rows, the column ranges inside each table argument and the ranges
    // of recorded duplicate columns are moved too.
    for (TableArg& arg : parts.table_args) {
        shift(arg.range, rows);
        for (NodeRange& range : arg.column_ranges) shift(range, rows);
    }
    for (auto& [name, range] : parts.duplicate_columns) shift(range, rows);
    for (auto& [name, column] : parts.columns) {
        shift(column.name_range, rows);
        shift(column.range, rows);
        // A foreign key's range is shifted only when the column has one. Optional relationship
        // ranges are skipped inside the optional overload when absent.
        if (column.args.foreign_key) shift(column.args.foreign_key->range, rows);
    }
    for (auto& [name, rel] : parts.relationships) {
        for (ForeignKeyRef& ref : rel.foreign_keys) {
            shift(ref.model_range, rows);
            shift(ref.attribute_range, rows);
        }
        shift(rel.target_range, rows);
        shift(rel.annotation_target_range, rows);
        shift(rel.back_populates_range, rows);
        shift(rel.cascade_range, rows);
        shift(rel.name_range, rows);
        shift(rel.range, rows);
    }
}

TSNode skip_parentheses(TSNode node) {
    // Nested parentheses are peeled one level at a time, taking the first non-comment child, so
    // `((x))` yields `x`. A node with no such child stops the loop and is returned as it is.
    while (has_kind(node, "parenthesized_expression")) {
        std::optional<TSNode> inner;
        for_each_named_child(node, [&](TSNode child) {
            if (!inner && !has_kind(child, "comment")) inner = child;
        });
        if (!inner) break;
        node = *inner;
    }
    return node;
}

void insert_column_keep_duplicate(ClassBodyParts& parts, ColumnInfo column) {
    // The later definition replaces the earlier one, and the earlier name and name range are
    // appended to `duplicate_columns`. Three definitions of one name leave two entries there.
    auto [it, inserted] = parts.columns.try_emplace(column.name);
    if (!inserted) parts.duplicate_columns.emplace_back(it->second.name, it->second.name_range);
    it->second = std::move(column);
}

void read_table_definition(TSNode call, std::string_view source, const ImportContext& context,
                           ClassBodyParts& parts) {
    auto arguments = child_by_field(call, "arguments");
    if (!arguments) return;
    // `position` counts only non-comment arguments. So in `Table("users", metadata, Column(...))`
    // the name is at index 0 even when a comment precedes it.
    size_t position = 0;
    for_each_named_child(*arguments, [&](TSNode child) {
        const std::string_view kind = node_kind(child);
        if (kind == "comment") return;
        const size_t index = position++;
        // A first argument that is not a call is read as the table name. A plain string gives the
        // name, and anything else marks it computed.
        if (index == 0 && kind != "call") {
            read_tablename(child, source, parts);
            return;
        }
        // Non-call arguments after the first, such as `metadata`, are skipped. So are calls that
        // do not resolve to a column constructor.
        if (kind != "call") return;
        auto function = child_by_field(child, "function");
        if (!function || !is_column_constructor_call(context, node_text(*function, source))) return;
        auto column_arguments = child_by_field(child, "arguments");
        if (!column_arguments) return;
        auto first = first_named_child(*column_arguments);
        if (!first) return;
        // A column is read only when its first argument is a string literal, as in `Column("id",
        // Integer, primary_key=True)`. A name passed as a variable drops the column.
        std::optional<std::string> name = string_literal_value(*first, source);
        if (!name) return;
        ColumnInfo column;
        column.name = std::move(*name);
        column.py_type = PyType::other("Column");
        // The keywords come from the whole `Column(...)` argument list. The name string and the
        // type are positional, so they do not affect the keywords read.
        column.args = read_column_keywords(*column_arguments, source, context);
        column.name_range = node_range(*first);
        column.range = node_range(child);
        insert_column_keep_duplicate(parts, std::move(column));
    });
}

}  // namespace tavrik::parsing
