// Column, relationship and table-argument calls, and `Annotated` type aliases.
// String literals are read for their value; other values stay source text,
// and only the literals True and False are understood.
#include "parsing/calls.hpp"

#include <string>

#include "parsing/class_body.hpp"
#include "parsing/extractor.hpp"
#include "parsing/string_literal.hpp"

namespace tavrik::parsing {

namespace {

// The name and value of one `name=value` argument; when the tree has no value node, `value` is
// none and `value_text` is empty.
struct KeywordArgument {
    std::string_view name;
    std::string_view value_text;
    std::optional<TSNode> value;
};

KeywordArgument read_keyword(TSNode keyword, std::string_view source) {
    KeywordArgument out;
    if (auto name = child_by_field(keyword, "name")) out.name = node_text(*name, source);
    out.value = child_by_field(keyword, "value");
    if (out.value) out.value_text = node_text(*out.value, source);
    return out;
}

// An empty view when the call has no function field, which matches no callee name.
std::string_view function_text(TSNode call, std::string_view source) {
    auto function = child_by_field(call, "function");
    return function ? node_text(*function, source) : std::string_view{};
}

// A bare `ForeignKey` is accepted without checking imports; any other callee must resolve through
// the file's imports to one of three qualified paths.
bool is_foreign_key_callee(const ImportContext& context, std::string_view callee) {
    if (callee == "ForeignKey") return true;
    auto qualified = resolve_qualified_name(context, callee);
    return qualified && (*qualified == "sqlalchemy.ForeignKey" || *qualified == "sqlalchemy.orm.ForeignKey" ||
                         *qualified == "sqlalchemy.sql.schema.ForeignKey");
}

// Matched on the exact callee text, so a qualified form such as `sa.Index(...)` is not treated as
// a table argument.
bool is_table_arg_callee(std::string_view callee) {
    return callee == "Index" || callee == "UniqueConstraint" || callee == "PrimaryKeyConstraint" ||
           callee == "CheckConstraint";
}

// The node a value stands for inside any parentheses around it.
TSNode unparenthesised(TSNode node) { return skip_parentheses(node); }

// Looks through parentheses, so `("a" "b")` counts as a string expression.
bool is_string_expression(TSNode node) {
    const std::string_view kind = node_kind(unparenthesised(node));
    return kind == "string" || kind == "concatenated_string";
}

// The text of a string argument: the value of a literal that can be read,
// else the source as written, which keeps old readers of names and
// constraints where they were.
std::string string_or_text(TSNode node, std::string_view source) {
    // When the literal cannot be read, the source text is used with only its quotes stripped.
    if (auto value = string_literal_value(node, source)) return std::move(*value);
    return strip_string_quotes(node_text(node, source));
}

// `ForeignKey("table.column")` with a literal, or `ForeignKey(Model.column)`
// with an attribute; any other argument names no known target.
std::optional<ForeignKeyTarget> read_foreign_key_call(TSNode call, std::string_view source) {
    auto arguments = child_by_field(call, "arguments");
    if (!arguments) return std::nullopt;
    auto first = first_named_child(*arguments);
    if (!first) return std::nullopt;
    const TSNode argument = unparenthesised(*first);
    std::optional<std::string> target;
    // An attribute argument is taken as written, e.g. `User.id`.
    if (has_kind(argument, "attribute")) {
        target = std::string(node_text(argument, source));
    } else {
        target = string_literal_value(argument, source);
    }
    if (!target) return std::nullopt;
    // Splits at the last dot: "schema.users.id" gives table "schema.users" and column "id". A
    // target with no dot names nothing.
    const size_t dot = target->rfind('.');
    if (dot == std::string::npos) return std::nullopt;
    ForeignKeyTarget out;
    out.table = target->substr(0, dot);
    out.column = target->substr(dot + 1);
    out.target = std::move(*target);
    // The range covers the argument without its surrounding parentheses.
    out.range = node_range(argument);
    return out;
}

// ASCII only: any other byte, including one from a multi-byte character, ends a name.
bool is_ascii_identifier_byte(char c) {
    return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// A value whose exact text is the literal True.
bool is_true(std::string_view value_text) { return value_text == "True"; }

// The value node of a `X = Annotated[...]` or `type X = Annotated[...]` alias
// and its first element, when the head names typing.Annotated.
struct AnnotatedValue {
    std::optional<TSNode> first_element;
};

std::optional<AnnotatedValue> read_annotated_value(TSNode value, std::string_view source,
                                                   const ImportContext& context) {
    const std::string_view kind = node_kind(value);
    if (kind == "subscript") {
        auto head = child_by_field(value, "value");
        if (!head || !is_typing_annotated(node_text(*head, source), context)) return std::nullopt;
        // `child_by_field` takes the first node under the subscript field as the first element.
        return AnnotatedValue{child_by_field(value, "subscript")};
    }
    if (kind == "generic_type") {
        // Inside a `type` statement the grammar writes `Annotated[...]` as a
        // generic type: a name followed by its type parameters.
        auto head = first_named_child(value);
        if (!head || !has_kind(*head, "identifier") || !is_typing_annotated(node_text(*head, source), context)) {
            return std::nullopt;
        }
        AnnotatedValue out;
        for_each_named_child(value, [&](TSNode child) {
            // Only the first `type` inside the first type parameter is taken; once one is found,
            // later children are skipped.
            if (!has_kind(child, "type_parameter") || out.first_element) return;
            for_each_named_child(child, [&](TSNode element) {
                if (!out.first_element && has_kind(element, "type")) out.first_element = element;
            });
        });
        // The first element may be absent; `collect_annotated_aliases` checks it before use.
        return out;
    }
    return std::nullopt;
}

}  // namespace

// Reads keywords and `ForeignKey(...)` calls; other positional arguments are ignored. A later
// readable `ForeignKey` call replaces an earlier one, while one that cannot be read leaves the
// earlier one in place.
ColumnArgs read_column_keywords(TSNode arguments, std::string_view source, const ImportContext& context) {
    ColumnArgs args;
    for_each_named_child(arguments, [&](TSNode child) {
        const std::string_view kind = node_kind(child);
        if (kind == "keyword_argument") {
            const KeywordArgument keyword = read_keyword(child, source);
            if (keyword.name == "index") {
                // Flags are set only by the exact text `True`; `index=1` or a variable reads as
                // false.
                args.index = is_true(keyword.value_text);
            } else if (keyword.name == "unique") {
                args.unique = is_true(keyword.value_text);
            } else if (keyword.name == "primary_key") {
                args.primary_key = is_true(keyword.value_text);
            } else if (keyword.name == "default") {
                // Defaults are kept as source text, so `default="x"` stores the quotes too.
                args.default_value = std::string(keyword.value_text);
            } else if (keyword.name == "server_default") {
                args.server_default = std::string(keyword.value_text);
            } else if (keyword.name == "nullable") {
                // The two given-flags let `merge_alias_column_args` tell an explicit True or False
                // from an unknown value: `nullable=flag` sets `nullable` false and neither flag.
                args.nullable = is_true(keyword.value_text);
                if (keyword.value_text == "True") args.nullable_true_given = true;
                if (keyword.value_text == "False") args.nullable_false_given = true;
            }
        } else if (kind == "call") {
            // Returning from the lambda skips only this child, not the rest of the arguments.
            if (!is_foreign_key_callee(context, function_text(child, source))) return;
            if (auto target = read_foreign_key_call(child, source)) args.foreign_key = std::move(target);
        }
    });
    return args;
}

RelationshipInfo read_relationship_call(TSNode arguments, std::string_view source) {
    RelationshipInfo rel;
    // Counts the non-keyword arguments seen, so a target is taken only from the first one.
    int positional = 0;
    for_each_named_child(arguments, [&](TSNode child) {
        const std::string_view kind = node_kind(child);
        // A first string sets the target only when it can be read, but it still counts as the
        // first positional argument either way.
        if (positional == 0 && is_string_expression(child)) {
            // A first argument that is no literal leaves the target to the
            // annotation, as any other expression does.
            if (auto value = string_literal_value(child, source)) {
                rel.target_arg = std::move(*value);
                rel.target_range = node_range(unparenthesised(child));
            }
            positional = 1;
        } else if (kind == "identifier" && positional == 0) {
            rel.target_arg = std::string(node_text(child, source));
            rel.target_is_name = true;
            rel.target_range = node_range(child);
            positional = 1;
        } else if (kind == "keyword_argument") {
            const KeywordArgument keyword = read_keyword(child, source);
            // A value that is not a literal is unknown: only that it is
            // given is known.
            std::optional<std::string> literal =
                keyword.value ? string_literal_value(*keyword.value, source) : std::nullopt;
            const std::optional<NodeRange> literal_range =
                literal ? std::optional(node_range(unparenthesised(*keyword.value))) : std::nullopt;
            if (keyword.name == "lazy") {
                rel.lazy_given = true;
                rel.lazy = std::move(literal);
            } else if (keyword.name == "uselist") {
                // True only for the exact text `True`, as with every boolean keyword here.
                rel.uselist = is_true(keyword.value_text);
            } else if (keyword.name == "cascade") {
                rel.cascade = std::move(literal);
                rel.cascade_range = literal_range;
            } else if (keyword.name == "backref") {
                // A call such as `backref("posts")` counts as much as a name.
                rel.backref = literal ? std::move(*literal) : std::string(keyword.value_text);
            } else if (keyword.name == "viewonly") {
                rel.viewonly = is_true(keyword.value_text);
            } else if (keyword.name == "secondary") {
                // Mostly the table object itself, named as written.
                rel.secondary = literal ? std::move(*literal) : std::string(keyword.value_text);
            } else if (keyword.name == "remote_side") {
                rel.remote_side_given = true;
                // Names are read only from a name, an attribute, or a list or tuple made entirely
                // of these; any other value is noted as given but yields no names.
                if (keyword.value) rel.remote_side_names = read_column_names(unparenthesised(*keyword.value), source);
            } else if (keyword.name == "foreign_keys") {
                rel.foreign_keys_given = true;
                // A string such as `"[Address.user_id]"` is scanned for references; any other
                // value is read as column names instead.
                const bool is_string = keyword.value && has_kind(unparenthesised(*keyword.value), "string");
                rel.foreign_keys = is_string ? read_foreign_key_refs(unparenthesised(*keyword.value), source)
                                             : std::vector<ForeignKeyRef>{};
                if (keyword.value && !is_string) {
                    rel.foreign_key_names = read_column_names(unparenthesised(*keyword.value), source);
                }
            } else if (keyword.name == "primaryjoin" || keyword.name == "secondaryjoin") {
                rel.join_given = true;
            } else if (keyword.name == "back_populates") {
                rel.back_populates_given = true;
                rel.back_populates = std::move(literal);
                rel.back_populates_range = literal_range;
            }
        } else if (kind == "dictionary_splat") {
            rel.keyword_splat = true;
            ++positional;
        } else {
            // Any other argument, such as a lambda or an attribute, counts as positional, so a
            // later string is not the target.
            ++positional;
        }
    });
    return rel;
}

// Accepts `id`, `Model.id`, or a list or tuple whose every element is one of these. If any element
// is something else, the whole result is empty; other node kinds also give an empty result.
std::vector<std::string> read_column_names(TSNode value, std::string_view source) {
    auto is_name = [](TSNode node) {
        if (has_kind(node, "identifier")) return true;
        if (!has_kind(node, "attribute")) return false;
        const std::optional<TSNode> object = child_by_field(node, "object");
        return object && has_kind(*object, "identifier");
    };
    std::vector<std::string> names;
    if (is_name(value)) {
        names.emplace_back(node_text(value, source));
        return names;
    }
    if (!has_kind(value, "list") && !has_kind(value, "tuple")) return names;
    bool all_names = true;
    for_each_named_child(value, [&](TSNode element) {
        // Extra nodes, such as comments inside the list, are skipped.
        if (ts_node_is_extra(element)) return;
        element = unparenthesised(element);
        if (!is_name(element)) all_names = false;
        names.emplace_back(node_text(element, source));
    });
    if (!all_names) names.clear();
    return names;
}

std::vector<ForeignKeyRef> read_foreign_key_refs(TSNode string_node, std::string_view source) {
    std::vector<ForeignKeyRef> refs;
    // The names are found in the text between the quotes, so that text must
    // be the literal's value: a literal with an escape, or one that cannot
    // be read, holds no known reference.
    const std::optional<std::string> value = string_literal_value(string_node, source);
    const std::string_view raw = node_text(string_node, source);
    // Skips any prefix letters before the opening quote, such as `r`.
    const size_t opening = raw.find_first_of("\"'");
    if (!value || opening == std::string_view::npos) return refs;
    const std::string_view quoted = raw.substr(opening);
    const size_t quote = quoted.starts_with("\"\"\"") || quoted.starts_with("'''") ? 3 : 1;
    if (quoted.size() < 2 * quote) return refs;
    const std::string_view inner = quoted.substr(quote, quoted.size() - 2 * quote);
    // The raw text between the quotes must equal the decoded value, so any escape or unreadable
    // literal makes the result empty.
    if (inner != *value) return refs;

    const TSPoint start = ts_node_start_point(string_node);
    // Every range sits on the literal's starting row. For example, with `"User.id"` starting at
    // column 10, opening is 0 and quote is 1, so base is 11: `User` spans 11–15 and `id` spans
    // 16–18.
    const uint32_t base_column = start.column + static_cast<uint32_t>(opening + quote);
    auto column_at = [&](size_t offset) { return base_column + static_cast<uint32_t>(offset); };

    size_t i = 0;
    const size_t n = inner.size();
    // Looks for identifier, dot, identifier. In `a.b.c`, `a.b` matches first; scanning then
    // resumes at `.c`, and `c` reaches the end without a dot, so only one reference is produced.
    while (i < n) {
        if (!is_ascii_identifier_byte(inner[i])) {
            ++i;
            continue;
        }
        const size_t model_start = i;
        while (i < n && is_ascii_identifier_byte(inner[i])) ++i;
        const size_t model_end = i;
        if (i >= n) break;
        // A name not followed by a dot is dropped; the scan goes on from the byte after it.
        if (inner[i] != '.') continue;
        ++i;
        const size_t attribute_start = i;
        while (i < n && is_ascii_identifier_byte(inner[i])) ++i;
        // `User.` with no attribute after the dot is skipped.
        if (i == attribute_start) continue;
        ForeignKeyRef ref;
        ref.model = std::string(inner.substr(model_start, model_end - model_start));
        ref.attribute = std::string(inner.substr(attribute_start, i - attribute_start));
        ref.model_range = NodeRange{start.row, column_at(model_start), start.row, column_at(model_end)};
        // The attribute range starts one column past the model's end, just after the dot.
        ref.attribute_range = NodeRange{start.row, column_at(model_end) + 1, start.row, column_at(i)};
        refs.push_back(std::move(ref));
    }
    return refs;
}

std::optional<TableArg> read_table_arg(TSNode call, std::string_view source) {
    auto function = child_by_field(call, "function");
    if (!function) return std::nullopt;
    const std::string_view callee = node_text(*function, source);
    // Matched on the exact callee text, as in `is_table_arg_callee`.
    if (!is_table_arg_callee(callee)) return std::nullopt;

    TableArg arg;
    arg.kind = std::string(callee);
    arg.range = node_range(call);
    auto arguments = child_by_field(call, "arguments");
    if (!arguments) return arg;
    for_each_named_child(*arguments, [&](TSNode child) {
        const std::string_view kind = node_kind(child);
        // Only string arguments become columns, each with a matching entry in `column_ranges`;
        // arguments such as `User.id` or `text(...)` are not recorded.
        if (kind == "string" || kind == "concatenated_string") {
            arg.columns.push_back(string_or_text(child, source));
            arg.column_ranges.push_back(node_range(child));
        } else if (kind == "keyword_argument") {
            const KeywordArgument keyword = read_keyword(child, source);
            if (keyword.name == "name" && keyword.value) arg.name = string_or_text(*keyword.value, source);
        }
    });
    return arg;
}

std::optional<TSNode> find_mapped_column_arguments(TSNode node, std::string_view source,
                                                   const ImportContext& context) {
    auto is_mapped_column = [&](TSNode candidate) {
        if (!has_kind(candidate, "call")) return false;
        const std::string_view callee = function_text(candidate, source);
        return is_mapped_column_call(context, callee);
    };
    // When the node is itself the call, its arguments field is returned, which may be none.
    if (is_mapped_column(node)) return child_by_field(node, "arguments");

    std::optional<TSNode> found;
    walk_descendants(node, [&](TSNode candidate) {
        if (!is_mapped_column(candidate)) return WalkStep::Descend;
        found = child_by_field(candidate, "arguments");
        // A matching call without arguments yields nothing of its own; the
        // search goes on after it.
        return found ? WalkStep::Stop : WalkStep::Skip;
    });
    return found;
}

ColumnArgs merge_alias_column_args(const ColumnArgs& own, const AliasColumnArgs& alias) {
    ColumnArgs merged;
    // Values given in the file's own arguments win over the alias's; the flags are ORed, so own
    // arguments cannot switch off an alias's `primary_key`.
    merged.default_value = own.default_value ? own.default_value : alias.default_value;
    merged.server_default = own.server_default ? own.server_default : alias.server_default;
    merged.primary_key = own.primary_key || alias.primary_key;
    merged.unique = own.unique || alias.unique;
    merged.index = own.index || alias.index;
    merged.nullable_false_given = own.nullable_false_given || alias.nullable_false_given;
    merged.nullable_true_given = own.nullable_true_given || alias.nullable_true_given;
    // Own `nullable` is used only when a literal True or False was given. For example, an alias
    // with `nullable=False` and no own value gives false.
    merged.nullable = (own.nullable_false_given || own.nullable_true_given) ? own.nullable : alias.nullable;
    merged.imported_type = false;
    return merged;
}

// Copies field by field; `foreign_key` and `imported_type` are not carried into the alias.
AliasColumnArgs to_alias_column_args(const ColumnArgs& args) {
    AliasColumnArgs alias;
    alias.default_value = args.default_value;
    alias.server_default = args.server_default;
    alias.primary_key = args.primary_key;
    alias.nullable = args.nullable;
    alias.nullable_false_given = args.nullable_false_given;
    alias.nullable_true_given = args.nullable_true_given;
    alias.unique = args.unique;
    alias.index = args.index;
    return alias;
}

ColumnArgs from_alias_column_args(const AliasColumnArgs& alias) {
    ColumnArgs args;
    args.default_value = alias.default_value;
    args.server_default = alias.server_default;
    args.primary_key = alias.primary_key;
    args.nullable = alias.nullable;
    args.nullable_false_given = alias.nullable_false_given;
    args.nullable_true_given = alias.nullable_true_given;
    args.unique = alias.unique;
    args.index = alias.index;
    return args;
}

// Looks only at top-level statements, unwrapping expression statements to their first child.
void collect_annotated_aliases(TSNode root, std::string_view source, ImportContext& context) {
    for_each_named_child(root, [&](TSNode statement) {
        TSNode n = statement;
        if (has_kind(statement, "expression_statement")) {
            auto first = first_named_child(statement);
            if (!first) return;
            n = *first;
        }
        std::optional<TSNode> alias;
        std::optional<TSNode> value;
        const std::string_view kind = node_kind(n);
        if (kind == "type_alias_statement") {
            if (auto left = child_by_field(n, "left")) alias = first_named_child(*left);
            if (auto right = child_by_field(n, "right")) value = first_named_child(*right);
        } else if (kind == "assignment" && !child_by_field(n, "type")) {
            alias = child_by_field(n, "left");
            value = child_by_field(n, "right");
        } else {
            return;
        }
        // The alias must be a plain identifier.
        if (!alias || !value || !has_kind(*alias, "identifier")) return;
        auto annotated = read_annotated_value(*value, source, context);
        if (!annotated) return;

        std::string name(node_text(*alias, source));
        // A `mapped_column` call anywhere in the value, as in `Annotated[int,
        // mapped_column(primary_key=True)]`, gives the alias that call's column keywords,
        // replacing any earlier entry with the same name.
        if (auto arguments = find_mapped_column_arguments(*value, source, context)) {
            context.type_aliases.insert_or_assign(
                std::move(name), to_alias_column_args(read_column_keywords(*arguments, source, context)));
            return;
        }
        if (!annotated->first_element) return;
        const std::string element(node_text(*annotated->first_element, source));
        // An alias of an alias, such as `Id2 = Annotated[Id, ...]`, copies `Id`'s entry only if
        // `Id` is already in the table, so the alias it refers to must come first.
        if (auto known = context.type_aliases.find(element); known != context.type_aliases.end()) {
            AliasColumnArgs copy = known->second;
            context.type_aliases.insert_or_assign(std::move(name), std::move(copy));
        }
    });
}

AliasTable collect_file_type_aliases(std::string_view source, const SyntaxTree& tree) {
    // A null tree gives an empty table; otherwise only the aliases are returned, from an import
    // context built fresh for this file.
    if (!tree) return {};
    const TSNode root = tree.root();
    ImportContext context = build_import_context(root, source);
    collect_annotated_aliases(root, source, context);
    return std::move(context.type_aliases);
}

}  // namespace tavrik::parsing
