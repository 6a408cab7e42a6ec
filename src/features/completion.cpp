#include "features/completion.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>


#include "features/completion_sources.hpp"
#include "features/completion_text.hpp"
#include "parsing/annotation.hpp"
#include "parsing/python.hpp"
#include "parsing/string_literal.hpp"
#include "util/text.hpp"

namespace tavrik::features {

namespace {

using parsing::child_by_field;
using parsing::node_kind;
using parsing::node_text;

// What the text before the cursor says, computed once before any decision.
struct LineContext {
    std::string_view prefix;               // the line up to the cursor
    std::optional<std::size_t> open_quote;  // byte offset in `prefix` of an unclosed string's quote
    std::string_view string_prefix;        // what follows that quote; empty outside a string
    std::string_view identifier_prefix;    // trailing identifier characters of `prefix`
};

LineContext read_line_context(std::string_view text, uint32_t line, uint32_t character) {
    LineContext context;
    context.prefix = line_text_before_cursor(text, line, character);
    context.open_quote = open_string_quote(context.prefix);
    if (context.open_quote) context.string_prefix = context.prefix.substr(*context.open_quote + 1);
    context.identifier_prefix = identifier_prefix_before_cursor(context.prefix);
    return context;
}

// One request: where the cursor stands and what its line says.
struct Request {
    const WorkspaceIndex& index;
    std::string_view uri;
    std::string_view text;
    uint32_t line = 0;
    uint32_t character = 0;     // byte column, also the column of the tree point
    LineContext line_context;
    std::size_t cursor_offset = 0;  // byte offset of the (clamped) cursor in `text`
};

// The name of the innermost call still open on the line: the callee run
// written right before its "(", its part after the last ".". None when no
// call is open or that part is "".
std::optional<std::string_view> innermost_call_name(std::string_view prefix) {
    const std::optional<std::size_t> open_paren = innermost_open_paren(prefix);
    if (!open_paren) return std::nullopt;
    std::string_view callee = trailing_run(prefix.substr(0, *open_paren), &is_callee_char);
    const std::size_t dot = callee.rfind('.');
    if (dot != std::string_view::npos) callee.remove_prefix(dot + 1);
    if (callee.empty()) return std::nullopt;
    return callee;
}

// A string of a `relationship` call: a keyword's value, or the target model
// when no keyword is given. The back_populates target is the class that the
// `Mapped[...]` annotation of the cursor line names.
CompletionItems relationship_string_items(const Request& request, const std::optional<std::string_view>& keyword) {
    const std::string_view typed = request.line_context.string_prefix;
    if (!keyword) return complete_relationship_targets(request.index, typed);
    if (*keyword == "lazy") return complete_lazy_values(typed);
    if (*keyword == "cascade") return complete_cascade_values(typed);
    if (*keyword != "back_populates") return std::nullopt;
    const std::optional<std::string> target = back_populates_target_on_line(request.text, request.line);
    if (!target) return std::nullopt;
    return complete_back_populates(request.index, *target, typed);
}

// What the call stack of the line decides: the items (possibly none), or
// nothing when the syntax tree has to decide instead.
struct LineDecision {
    bool decided = false;
    CompletionItems items;
};

LineDecision decided(CompletionItems items) { return {true, std::move(items)}; }

LineDecision complete_from_line(const Request& request) {
    const LineContext& context = request.line_context;
    const std::optional<std::string_view> call = innermost_call_name(context.prefix);
    const bool in_string = context.open_quote.has_value();
    if (call == "ForeignKey" && in_string) {
        return decided(complete_foreign_key_targets(request.index, context.string_prefix));
    }
    if (call == "relationship" && in_string) {
        // `keyword="` names the keyword; a string after anything else is
        // positional, and so is one after a bare "=".
        const std::string_view before_quote = util::trim_white_space(context.prefix.substr(0, *context.open_quote));
        std::optional<std::string_view> keyword;
        if (before_quote.ends_with('=')) {
            keyword = identifier_prefix_before_cursor(
                util::trim_white_space(before_quote.substr(0, before_quote.size() - 1)));
            if (keyword->empty()) keyword.reset();
        }
        return decided(relationship_string_items(request, keyword));
    }
    if (call == "relationship") return decided(complete_relationship_keywords(context.identifier_prefix));
    if (call == "mapped_column" && !in_string) return decided(complete_column_keywords(context.identifier_prefix));
    return {};
}

bool lies_within(TSNode node, std::string_view text) {
    const uint32_t start = ts_node_start_byte(node);
    const uint32_t end = ts_node_end_byte(node);
    return start <= end && end <= text.size();
}

bool is_string_node(TSNode node) {
    const std::string_view kind = node_kind(node);
    return kind == "string" || kind == "string_start" || kind == "string_content" || kind == "string_end";
}

// The number of commas at depth 1 between the call's "(" and the cursor;
// strings open only inside the parentheses and hide what they hold.
uint32_t argument_index(std::string_view text, TSNode arguments, std::size_t cursor_offset) {
    const std::size_t start = ts_node_start_byte(arguments);
    const std::size_t end = std::min<std::size_t>(ts_node_end_byte(arguments), cursor_offset);
    if (end <= start || end > text.size()) return 0;
    const std::string_view scanned = text.substr(start, end - start);
    if (!is_valid_utf8(scanned)) return 0;
    uint32_t commas = 0;
    int64_t depth = 0;
    char quote = 0;
    for (const char c : scanned) {
        if (quote != 0) {
            if (c == quote) quote = 0;
            continue;
        }
        switch (c) {
            case '(': case '[': case '{': ++depth; break;
            case ')': case ']': case '}': --depth; break;
            case '"': case '\'':
                if (depth >= 1) quote = c;
                break;
            case ',':
                if (depth == 1) ++commas;
                break;
            default: break;
        }
    }
    return commas;
}

// The positional argument at `position` of a call's `arguments`.
std::optional<TSNode> positional_argument(TSNode arguments, uint32_t position) {
    parsing::NamedChildWalk walk(arguments);
    for (uint32_t i = 0;; ++i) {
        std::optional<TSNode> argument = parsing::next_positional_argument(walk);
        if (!argument || i == position) return argument;
    }
}

// Inside a string of a call in a migration file: table names where the call
// takes its table, the table's columns where it takes a column. Any call of
// the file counts, not only `op.` calls.
CompletionItems migration_string_items(const Request& request, std::string_view call_name, TSNode call, uint32_t k) {
    const WorkspaceIndex& index = request.index;
    const std::string_view text = request.text;
    const std::string_view string_prefix = request.line_context.string_prefix;
    const bool table_second =
        call_name == "create_index" || call_name == "create_foreign_key" || call_name == "create_unique_constraint";
    const uint32_t table_position = table_second ? 1 : 0;
    if (k == table_position) return complete_table_names(index, string_prefix);
    const bool takes_column = call_name == "drop_column" || call_name == "alter_column";
    if (!takes_column || k != 1) return std::nullopt;

    const std::optional<TSNode> arguments = child_by_field(call, "arguments");
    if (!arguments) return std::nullopt;
    const std::optional<TSNode> table_argument = positional_argument(*arguments, table_position);
    if (!table_argument || !lies_within(*table_argument, text)) return std::nullopt;
    const std::optional<std::string> literal = parsing::string_literal_value(*table_argument, text);
    if (!literal) return std::nullopt;
    const std::string& table = *literal;

    const std::optional<std::string> model_name = index.model_by_table.get(table);
    if (!model_name) return std::nullopt;
    const std::optional<ModelLocation> location = index.models_by_name.get(*model_name);
    if (!location) return std::nullopt;
    const std::optional<std::vector<ModelInfo>> models = index.file_models.get(location->uri);
    if (!models) return std::nullopt;
    for (const ModelInfo& model : *models) {
        if (model.tablename == table) return collect_column_name_items(model, string_prefix);
    }
    return std::nullopt;
}

// The cursor node `cursor` lies inside the call `call`.
CompletionItems complete_in_call(const Request& request, TSNode cursor, TSNode call) {
    const WorkspaceIndex& index = request.index;
    const std::string_view text = request.text;
    const LineContext& context = request.line_context;
    const std::optional<TSNode> function = child_by_field(call, "function");
    if (!function || !lies_within(*function, text)) return std::nullopt;
    std::string_view call_name = node_text(*function, text);
    if (const std::size_t dot = call_name.rfind('.'); dot != std::string_view::npos) call_name.remove_prefix(dot + 1);

    const std::optional<TSNode> arguments = child_by_field(call, "arguments");
    if (arguments && !lies_within(*arguments, text)) return std::nullopt;
    const uint32_t k = arguments ? argument_index(text, *arguments, request.cursor_offset) : 0;
    const bool in_string = is_string_node(cursor);

    // Table-argument columns: from the third argument of an Index or a
    // UniqueConstraint on, from the second of a PrimaryKeyConstraint on.
    if ((call_name == "Index" || call_name == "UniqueConstraint") && in_string) {
        if (k < 2) return std::nullopt;
        return complete_table_arg_columns(index, cursor, text, context.string_prefix);
    }
    if (call_name == "PrimaryKeyConstraint" && in_string) {
        if (k < 1) return std::nullopt;
        return complete_table_arg_columns(index, cursor, text, context.string_prefix);
    }
    if (in_string && index.file_migrations.contains(std::string(request.uri))) {
        return migration_string_items(request, call_name, call, k);
    }
    if (call_name == "ForeignKey" && in_string) return complete_foreign_key_targets(index, context.string_prefix);
    if (call_name == "relationship") {
        if (!in_string) return complete_relationship_keywords(context.identifier_prefix);
        const std::optional<std::string> keyword = enclosing_keyword_argument_name(cursor, text);
        return relationship_string_items(request, keyword ? std::optional<std::string_view>(*keyword) : std::nullopt);
    }
    if (call_name == "mapped_column" && !in_string) return complete_column_keywords(context.identifier_prefix);

    const std::string model_name(call_name);
    if (!index.models_by_name.contains(model_name)) return std::nullopt;
    if (arguments && cursor_in_keyword_value(request.line, request.character, *arguments) == KeywordPlace::Value) {
        return std::nullopt;
    }
    return complete_constructor_keywords(index, model_name, context.identifier_prefix);
}

// A class body, a method inside one included: the first class or module met
// above the cursor node is a class.
bool in_class_body(TSNode cursor) {
    for (TSNode node = ts_node_parent(cursor); !ts_node_is_null(node); node = ts_node_parent(node)) {
        const std::string_view kind = node_kind(node);
        if (kind == "class_definition") return true;
        if (kind == "module") return false;
    }
    return false;
}

// The syntax tree decides: the innermost call around the cursor, else a
// snippet for the module or class body.
CompletionItems complete_from_tree(const Request& request) {
    const SyntaxTree tree = document_tree(request.index, std::string(request.uri), request.text);
    if (!tree) return std::nullopt;
    const TSNode root = tree.root();
    const TSPoint point{request.line, request.character};
    TSNode cursor = ts_node_descendant_for_point_range(root, point, point);
    if (ts_node_is_null(cursor)) cursor = root;
    // A tree kept from an earlier text (the last parse of the document
    // failed) may not fit this one; nodes that reach past the text are not
    // read.
    if (!lies_within(cursor, request.text)) return std::nullopt;

    for (TSNode node = cursor; !ts_node_is_null(node); node = ts_node_parent(node)) {
        const std::string_view kind = node_kind(node);
        if (kind == "call") return complete_in_call(request, cursor, node);
        if (kind == "module" || kind == "class_definition" || kind == "decorated_definition") break;
    }

    const std::string_view typed = request.line_context.identifier_prefix;
    if (typed.empty()) return std::nullopt;
    return collect_snippet_items(typed, in_class_body(cursor));
}

}  // namespace

std::string_view line_text_before_cursor(std::string_view text, uint32_t line, uint32_t character) {
    const std::optional<TextLine> found = text_line(text, line);
    if (!found) return {};
    return cut_line_at(found->text, character);
}

std::string_view identifier_prefix_before_cursor(std::string_view text) {
    return trailing_run(text, &is_identifier_char);
}

std::optional<std::string> enclosing_keyword_argument_name(TSNode node, std::string_view text) {
    for (; !ts_node_is_null(node); node = ts_node_parent(node)) {
        if (node_kind(node) != "keyword_argument") continue;
        const std::optional<TSNode> name = child_by_field(node, "name");
        if (!name) return std::nullopt;
        return std::string(node_text(*name, text));
    }
    return std::nullopt;
}

std::optional<std::string> back_populates_target_on_line(std::string_view text, uint32_t line) {
    const std::optional<TextLine> found = text_line(text, line);
    if (!found) return std::nullopt;
    constexpr std::string_view mapped = "Mapped[";
    const std::size_t at = found->text.find(mapped);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = found->text.substr(at + mapped.size());
    if (rest.empty()) return std::nullopt;
    if (rest.starts_with("list[")) {
        rest.remove_prefix(5);
    } else if (rest.starts_with("Optional[")) {
        rest.remove_prefix(9);
    }
    const std::optional<int32_t> first = first_character(rest);
    if (!first) return std::nullopt;
    if (*first == '"' || *first == '\'') {
        const std::size_t close = rest.find(static_cast<char>(*first), 1);
        if (close == std::string_view::npos) return std::nullopt;
        return std::string(rest.substr(1, close - 1));
    }
    const bool letter = (*first >= 'a' && *first <= 'z') || (*first >= 'A' && *first <= 'Z') ||
                        (*first >= 0x80 && util::is_alphabetic(*first));
    if (!letter) return std::nullopt;
    return std::string(leading_run(rest, &is_identifier_char));
}

KeywordPlace cursor_in_keyword_value(uint32_t line, uint32_t character, TSNode arguments) {
    const TSPoint cursor{line, character};
    auto before_or_at = [](TSPoint a, TSPoint b) { return a.row < b.row || (a.row == b.row && a.column <= b.column); };
    std::optional<TSNode> keyword;
    parsing::for_each_named_child(arguments, [&](TSNode child) {
        if (keyword || node_kind(child) != "keyword_argument") return;
        if (before_or_at(ts_node_start_point(child), cursor) && before_or_at(cursor, ts_node_end_point(child))) {
            keyword = child;
        }
    });
    if (!keyword) return KeywordPlace::None;
    const std::optional<TSNode> name = child_by_field(*keyword, "name");
    if (!name) return KeywordPlace::None;
    const TSPoint name_end = ts_node_end_point(*name);
    const bool after_name = name_end.row < line || (name_end.row == line && name_end.column < character);
    return after_name ? KeywordPlace::Value : KeywordPlace::Name;
}

std::optional<std::vector<CompletionItem>> compute_completions(const WorkspaceIndex& index, std::string_view uri,
                                                               std::string_view text, uint32_t line,
                                                               uint32_t character) {
    Request request{index, uri, text, line, character, read_line_context(text, line, character), text.size()};
    // The real offset of the line, so that every "\r\n" before it counts
    // two bytes; a missing line puts the cursor at the end of the text.
    if (const std::optional<TextLine> cursor_line = text_line(text, line)) {
        request.cursor_offset = cursor_line->start + request.line_context.prefix.size();
    }

    if (util::trim_white_space(request.line_context.prefix).ends_with("op.") &&
        index.file_migrations.contains(std::string(uri))) {
        return collect_alembic_op_items();
    }

    LineDecision from_line = complete_from_line(request);
    if (from_line.decided) return std::move(from_line.items);

    return complete_from_tree(request);
}

}  // namespace tavrik::features
