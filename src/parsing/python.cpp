// Parsing with the Python grammar, node text and ranges, string literals,
// identifiers and the qualification of imported names.
#include "parsing/python.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <unordered_map>

#include "util/lines.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace tavrik::parsing {

namespace {

// Creates a parser bound to the Python grammar; it aborts rather than return, so every caller gets
// a parser with its language set.
TSParser* new_python_parser() {
    TSParser* parser = ts_parser_new();
    const TSLanguage* language = tree_sitter_python();
    if (!ts_parser_set_language(parser, language)) {
        // The grammar is compiled into the program: failing here is a broken
        // build, not an input problem.
        std::fprintf(stderr, "load python grammar: incompatible language version %u (supported %d to %d)\n",
                     ts_language_version(language), TREE_SITTER_MIN_COMPATIBLE_LANGUAGE_VERSION,
                     TREE_SITTER_LANGUAGE_VERSION);
        std::abort();
    }
    return parser;
}

// Owns one parser for the thread that holds it (parse_with_base keeps it `thread_local`); copying
// is deleted so the parser is deleted exactly once.
struct ThreadParser {
    TSParser* parser = new_python_parser();
    ThreadParser() = default;
    ThreadParser(const ThreadParser&) = delete;
    ThreadParser& operator=(const ThreadParser&) = delete;
    ~ThreadParser() { ts_parser_delete(parser); }
};

// Maps a grammar field name to its numeric id, with 0 for a name the grammar lacks, which
// child_by_field and children_by_field take as "no such child". Ids run from 1 to the field count,
// and the table is filled once, on first use.
TSFieldId field_id(std::string_view field) {
    // Field names are looked up once; the grammar's table is small but the
    // lookup runs for nearly every node the readers touch.
    static const std::unordered_map<std::string_view, TSFieldId> ids = [] {
        std::unordered_map<std::string_view, TSFieldId> table;
        const TSLanguage* language = tree_sitter_python();
        const uint32_t count = ts_language_field_count(language);
        for (uint32_t id = 1; id <= count; ++id) {
            if (const char* name = ts_language_field_name_for_id(language, static_cast<TSFieldId>(id))) {
                table.emplace(name, static_cast<TSFieldId>(id));
            }
        }
        return table;
    }();
    auto it = ids.find(field);
    return it == ids.end() ? TSFieldId{0} : it->second;
}


// Joins two parts with one dot, e.g. ("sqlalchemy.orm", "Mapped") gives "sqlalchemy.orm.Mapped";
// the reserve sizes the result exactly.
std::string join_dotted(std::string_view a, std::string_view b) {
    std::string out;
    out.reserve(a.size() + 1 + b.size());
    out.append(a).append(".").append(b);
    return out;
}

// The module a `from module import *` names is not read, so only these fixed lists count as what
// it provides: ("sqlalchemy.sql", "Integer") is true, ("typing", "Dict") is false, and any other
// module provides nothing.
bool wildcard_provides(std::string_view module, std::string_view name) {
    static constexpr std::string_view typing_names[] = {"Any", "List", "Union", "Optional", "Annotated"};
    static constexpr std::string_view orm_names[] = {
        "Mapped",       "Session",         "registry",          "relationship",
        "mapped_column", "DeclarativeBase", "MappedAsDataclass", "DeclarativeBaseNoMeta"};
    static constexpr std::string_view core_names[] = {
        "Text",    "Date",     "Time",     "JSON",       "UUID",       "Float",       "ARRAY",
        "Table",   "String",   "Column",   "Integer",    "Boolean",    "Numeric",     "DateTime",
        "MetaData", "BigInteger", "ForeignKey", "LargeBinary", "SmallInteger"};
    auto contains = [name](const auto& names) {
        for (std::string_view n : names) {
            if (n == name) return true;
        }
        return false;
    };
    if (module == "typing") return contains(typing_names);
    if (module == "sqlalchemy.orm") return contains(orm_names);
    if (module == "sqlalchemy" || module == "sqlalchemy.sql") return contains(core_names);
    return false;
}

// `import a.b` binds "a.b" to itself and also "a" to itself, but only where "a" has no binding
// yet, so `import x as a` read earlier keeps "a"; `import numpy as np` binds "np" to "numpy". A
// later binding of the same full name replaces an earlier one.
void read_import_statement(TSNode node, std::string_view source, ImportContext& context) {
    for (TSNode name : children_by_field(node, "name")) {
        std::string_view kind = node_kind(name);
        if (kind == "dotted_name") {
            std::string text(node_text(name, source));
            context.module_aliases.insert_or_assign(text, text);
            if (auto dot = text.find('.'); dot != std::string::npos) {
                std::string head = text.substr(0, dot);
                context.module_aliases.try_emplace(head, head);
            }
        } else if (kind == "aliased_import") {
            auto module = child_by_field(name, "name");
            auto alias = child_by_field(name, "alias");
            if (module && alias) {
                context.module_aliases.insert_or_assign(std::string(node_text(*alias, source)),
                                                        std::string(node_text(*module, source)));
            }
        }
    }
}

// Records `from module import ...` with the module text as written. A wildcard import only adds
// the module to `wildcard_modules` and ignores names; otherwise each name maps to (module, name),
// and `from sqlalchemy.orm import Mapped as M` maps "M" to ("sqlalchemy.orm", "Mapped"). A later
// import of the same local name wins.
void read_import_from_statement(TSNode node, std::string_view source, ImportContext& context) {
    auto module_node = child_by_field(node, "module_name");
    if (!module_node) return;
    std::string module(node_text(*module_node, source));

    // The wildcard is a named child of the statement, so every named child is checked before any
    // name is read.
    bool wildcard = false;
    for_each_named_child(node, [&](TSNode child) {
        if (has_kind(child, "wildcard_import")) wildcard = true;
    });
    if (wildcard) {
        context.wildcard_modules.push_back(std::move(module));
        return;
    }
    for (TSNode name : children_by_field(node, "name")) {
        std::string_view kind = node_kind(name);
        if (kind == "dotted_name") {
            std::string imported(node_text(name, source));
            context.from_imports.insert_or_assign(imported, std::make_pair(module, imported));
        } else if (kind == "aliased_import") {
            auto imported = child_by_field(name, "name");
            auto alias = child_by_field(name, "alias");
            if (imported && alias) {
                context.from_imports.insert_or_assign(
                    std::string(node_text(*alias, source)),
                    std::make_pair(module, std::string(node_text(*imported, source))));
            }
        }
    }
}

// Nodes of any other kind are ignored, so callers may pass any statement.
void read_import_node(TSNode node, std::string_view source, ImportContext& context) {
    std::string_view kind = node_kind(node);
    if (kind == "import_statement") {
        read_import_statement(node, source, context);
    } else if (kind == "import_from_statement") {
        read_import_from_statement(node, source, context);
    }
}

// Kinds whose children are walked for imports, so imports inside an `if` body are read; function
// and class definitions are not containers and their bodies are never searched.
bool is_import_container(std::string_view kind) {
    return kind == "module" || kind == "block" || kind == "if_statement";
}

// Each thread parses with its own parser. Input over 32 bits and a flag already raised fail before
// any work; a null tree afterwards is reported as cancelled when the flag is set, otherwise as
// over budget.
ParseResult parse_with_base(std::string_view text, const TSTree* base, std::chrono::microseconds budget,
                            const CancelFlag* cancel) {
    thread_local ThreadParser holder;
    // tree-sitter measures input in 32-bit byte offsets.
    if (text.size() > UINT32_MAX) return {SyntaxTree(), ParseFailure::TooLarge};
    // Checked first so a request cancelled while queued costs no parse.
    if (cancel && cancel->load() != 0) return {SyntaxTree(), ParseFailure::Cancelled};
    // The library reads a timeout of zero as none at all.
    const auto micros = static_cast<uint64_t>(std::max<std::chrono::microseconds::rep>(budget.count(), 1));
    ts_parser_set_timeout_micros(holder.parser, micros);
    // The library reads the flag atomically, as a plain size_t.
    static_assert(sizeof(CancelFlag) == sizeof(std::size_t) && CancelFlag::is_always_lock_free);
    // A null `cancel` casts to a null pointer, which leaves the parse without a cancellation flag.
    ts_parser_set_cancellation_flag(holder.parser, reinterpret_cast<const std::size_t*>(cancel));
    TSTree* tree = ts_parser_parse_string(holder.parser, base, text.data(), static_cast<uint32_t>(text.size()));
    // The flag belongs to the caller while the parser lives on with the thread, so it is cleared
    // before returning.
    ts_parser_set_cancellation_flag(holder.parser, nullptr);
    if (!tree) {
        // The library keeps an abandoned parse to resume it; the next text
        // starts afresh.
        ts_parser_reset(holder.parser);
        const bool cancelled = cancel && cancel->load() != 0;
        return {SyntaxTree(), cancelled ? ParseFailure::Cancelled : ParseFailure::OverBudget};
    }
    return {SyntaxTree(tree), std::nullopt};
}

// The row and byte column of `offset` in `text`, rows counted by line feeds
// as the parser counts them (in the text it is given, see as_parsed).
TSPoint point_at(std::string_view text, std::size_t offset) {
    // Example: text "ab\ncd" at offset 4 gives one line feed before it, a line start of 3, and the
    // point (1, 1); columns are bytes, not characters.
    const std::string_view before = text.substr(0, offset);
    const std::size_t rows = static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    const std::size_t line_start = rows == 0 ? 0 : before.rfind('\n') + 1;
    return TSPoint{static_cast<uint32_t>(rows), static_cast<uint32_t>(offset - line_start)};
}

// One edit turning `before` into `after`: everything between their common
// start and their common end, both kept to whole characters.
TSInputEdit edit_between(std::string_view before, std::string_view after) {
    // Example: "abc" to "aXc" has a common start of 1 and a common end of 1, giving start 1, old
    // end 2, new end 2. The end is counted only over the bytes after the common start, so "aa" to
    // "aaa" gives start 2, old end 2, new end 3 instead of overlapping ends.
    const std::size_t shorter = std::min(before.size(), after.size());
    std::size_t prefix = 0;
    while (prefix < shorter && before[prefix] == after[prefix]) ++prefix;
    const auto splits = [](std::string_view text, std::size_t at) {
        return at < text.size() && util::is_continuation_byte(text[at]);
    };
    while (prefix > 0 && (splits(before, prefix) || splits(after, prefix))) --prefix;
    std::size_t suffix = 0;
    // `shorter - prefix` keeps the common end from reaching back into the common start in either
    // text.
    while (suffix < shorter - prefix && before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix]) {
        ++suffix;
    }
    while (suffix > 0 && util::is_continuation_byte(before[before.size() - suffix])) --suffix;

    // Both ends sit the same distance from the end of their own text, since the common end is the
    // same bytes in both.
    const std::size_t old_end = before.size() - suffix;
    const std::size_t new_end = after.size() - suffix;
    return TSInputEdit{
        .start_byte = static_cast<uint32_t>(prefix),
        .old_end_byte = static_cast<uint32_t>(old_end),
        .new_end_byte = static_cast<uint32_t>(new_end),
        .start_point = point_at(before, prefix),
        .old_end_point = point_at(before, old_end),
        .new_end_point = point_at(after, new_end),
    };
}

// The text the parser reads: `text` itself, or, when it holds a lone "\r",
// a copy in `storage` with each turned into "\n". The parser counts rows by
// line feeds alone, while Python and the editor also end a line at a lone
// carriage return; the copy keeps every byte offset.
std::string_view as_parsed(std::string_view text, std::string& storage) {
    // Only when a change is needed is `storage` written, and the returned view may point into it,
    // so `storage` must outlive every use of the view; each "\r" becomes one "\n", so lengths and
    // offsets match.
    if (!util::has_lone_carriage_return(text)) return text;
    storage = util::lone_carriage_returns_as_line_feeds(text);
    return storage;
}

}  // namespace

// One second plus 5 microseconds per byte: 100,000 bytes get 1.5 seconds, and 15 seconds in
// sanitizer builds.
std::chrono::microseconds parse_budget(std::size_t bytes) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Instrumented builds parse about ten times slower.
    constexpr std::chrono::microseconds::rep slowdown = 10;
#else
    constexpr std::chrono::microseconds::rep slowdown = 1;
#endif
    constexpr std::chrono::microseconds base = std::chrono::seconds(1);
    constexpr std::chrono::microseconds::rep per_byte = 5;
    return slowdown *
           (base + std::chrono::microseconds(static_cast<std::chrono::microseconds::rep>(bytes) * per_byte));
}

// `storage` lives until the parse returns, which is as long as the view from as_parsed is read.
ParseResult parse_python_within(std::string_view text, std::chrono::microseconds budget, const CancelFlag* cancel) {
    std::string storage;
    return parse_with_base(as_parsed(text, storage), nullptr, budget, cancel);
}

// The failure reason is dropped: a parse that fails yields an empty tree.
SyntaxTree parse_python(std::string_view text) { return parse_python_within(text, parse_budget(text.size())).tree; }

// Removes every leading and trailing double quote, then every leading and trailing single quote,
// with no matching of pairs: `"User"` gives `User`. A prefix letter such as `r` is not a quote and
// stays.
std::string_view strip_outer_quotes(std::string_view text) {
    while (!text.empty() && text.front() == '"') text.remove_prefix(1);
    while (!text.empty() && text.back() == '"') text.remove_suffix(1);
    while (!text.empty() && text.front() == '\'') text.remove_prefix(1);
    while (!text.empty() && text.back() == '\'') text.remove_suffix(1);
    return text;
}

// Parses `text` reusing `previous`, which must be the tree of `previous_text`. With no previous
// tree it parses afresh; a result with errors is either kept and marked provisional or replaced by
// a fresh parse.
ParseResult reparse_python_within(std::string_view text, const SyntaxTree& previous, std::string_view previous_text,
                                  std::chrono::microseconds budget, const CancelFlag* cancel, ErrorTrees errors) {
    // edit_between casts offsets to 32 bits, so a previous text beyond that range is not diffed.
    if (!previous || previous_text.size() > UINT32_MAX) return parse_python_within(text, budget, cancel);
    // Taken before the copy and the edit, so both count against the budget of a fresh parse that
    // may follow.
    const auto started = std::chrono::steady_clock::now();
    // The stored tree may be read by other threads: the edit goes to a copy.
    const std::unique_ptr<TSTree, decltype(&ts_tree_delete)> base(ts_tree_copy(previous.get()), &ts_tree_delete);
    std::string previous_storage;
    std::string storage;
    const std::string_view parsed = as_parsed(text, storage);
    // The previous text goes through the same conversion as when its tree was built, so the edit's
    // rows and offsets match that tree.
    const TSInputEdit edit = edit_between(as_parsed(previous_text, previous_storage), parsed);
    ts_tree_edit(base.get(), &edit);
    ParseResult result = parse_with_base(parsed, base.get(), budget, cancel);
    // Error recovery may settle differently around reused parts than in a
    // fresh parse, and every reader must see the tree `check` sees. That
    // parse has what is left of the budget.
    if (result.tree && ts_node_has_error(result.tree.root())) {
        if (errors == ErrorTrees::Keep) {
            result.provisional = true;
            return result;
        }
        const auto spent =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
        // The remainder is held at zero or above; parse_with_base then raises zero to one
        // microsecond, so a spent budget ends in a quick over-budget failure.
        return parse_python_within(text, std::max(budget - spent, std::chrono::microseconds(0)), cancel);
    }
    return result;
}

SyntaxTree reparse_python(std::string_view text, const SyntaxTree& previous, std::string_view previous_text) {
    return reparse_python_within(text, previous, previous_text, parse_budget(text.size())).tree;
}

// Yields an empty view when the node's range falls outside `source`, as with a tree of another
// text, or when the bytes are not valid UTF-8; callers cannot tell these from an empty node.
std::string_view node_text(TSNode node, std::string_view source) {
    const uint32_t start = ts_node_start_byte(node);
    const uint32_t end = ts_node_end_byte(node);
    if (end < start || end > source.size()) return {};
    std::string_view text = source.substr(start, end - start);
    return util::is_valid_utf8(text) ? text : std::string_view{};
}

// Rows and byte columns as the parser counts them, so a lone carriage return in the text started a
// row.
NodeRange node_range(TSNode node) {
    const TSPoint start = ts_node_start_point(node);
    const TSPoint end = ts_node_end_point(node);
    return NodeRange{start.row, start.column, end.row, end.column};
}

// A triple-quoted literal such as `"""abc"""` yields its content with surrounding white space
// trimmed; a text of 3 to 5 bytes that starts and ends with three quotes yields nothing; anything
// else goes through strip_outer_quotes.
std::string_view strip_string_quotes_view(std::string_view text) {
    const bool triple = text.size() > 2 && ((text.starts_with("\"\"\"") && text.ends_with("\"\"\"")) ||
                                            (text.starts_with("'''") && text.ends_with("'''")));
    if (triple) {
        // Three to five bytes means the opening and closing quotes overlap
        // (an unterminated literal): there is no content.
        if (text.size() < 6) return {};
        return util::trim_white_space(text.substr(3, text.size() - 6));
    }
    return strip_outer_quotes(text);
}

// An owning copy of what strip_string_quotes_view returns.
std::string strip_string_quotes(std::string_view text) { return std::string(strip_string_quotes_view(text)); }

std::string_view node_kind(TSNode node) { return ts_node_type(node); }

bool has_kind(TSNode node, std::string_view kind) { return node_kind(node) == kind; }

// Nothing for a field the grammar lacks or a child that is absent.
std::optional<TSNode> child_by_field(TSNode node, std::string_view field) {
    const TSFieldId id = field_id(field);
    if (id == 0) return std::nullopt;
    TSNode child = ts_node_child_by_field_id(node, id);
    if (ts_node_is_null(child)) return std::nullopt;
    return child;
}

// Unlike child_by_field this returns every direct child under the field, named or not, in source
// order, such as each name of one `import` statement.
std::vector<TSNode> children_by_field(TSNode node, std::string_view field) {
    std::vector<TSNode> out;
    const TSFieldId id = field_id(field);
    if (id == 0) return out;
    PooledCursor pooled(node);
    TSTreeCursor* cursor = pooled.get();
    if (ts_tree_cursor_goto_first_child(cursor)) {
        do {
            if (ts_tree_cursor_current_field_id(cursor) == id) out.push_back(ts_tree_cursor_current_node(cursor));
        } while (ts_tree_cursor_goto_next_sibling(cursor));
    }
    return out;
}

// Nothing when the node has no named child.
std::optional<TSNode> first_named_child(TSNode node) {
    if (ts_node_named_child_count(node) == 0) return std::nullopt;
    TSNode child = ts_node_named_child(node, 0);
    if (ts_node_is_null(child)) return std::nullopt;
    return child;
}

namespace {

// A per-thread list of cursors free for reuse; the pool deletes the ones still in it when the
// thread ends.
struct CursorPool {
    std::vector<TSTreeCursor> free;
    CursorPool() = default;
    CursorPool(const CursorPool&) = delete;
    CursorPool& operator=(const CursorPool&) = delete;
    ~CursorPool() {
        for (TSTreeCursor& cursor : free) ts_tree_cursor_delete(&cursor);
    }
};

// Enough for the deepest nesting of walks the readers open at once.
constexpr size_t cursor_pool_limit = 32;

// `thread_local`, so a cursor never passes between threads.
CursorPool& cursor_pool() {
    thread_local CursorPool pool;
    return pool;
}

}  // namespace

// Reuses a free cursor when there is one, reset to `node`, and otherwise creates one.
PooledCursor::PooledCursor(TSNode node) {
    CursorPool& pool = cursor_pool();
    if (pool.free.empty()) {
        cursor_ = ts_tree_cursor_new(node);
    } else {
        cursor_ = pool.free.back();
        pool.free.pop_back();
        ts_tree_cursor_reset(&cursor_, node);
    }
}

// A cursor goes back to the pool only when `keep_` is set and the pool holds fewer than 32;
// otherwise it is deleted.
PooledCursor::~PooledCursor() {
    CursorPool& pool = cursor_pool();
    if (keep_ && pool.free.size() < cursor_pool_limit) {
        pool.free.push_back(cursor_);
    } else {
        ts_tree_cursor_delete(&cursor_);
    }
}

// The first call moves to the first child and later calls to the next sibling, skipping unnamed
// children such as punctuation; once the children run out `done_` stays set and every further call
// yields nothing.
std::optional<TSNode> NamedChildWalk::next() {
    while (!done_) {
        const bool moved = started_ ? ts_tree_cursor_goto_next_sibling(cursor_.get())
                                    : ts_tree_cursor_goto_first_child(cursor_.get());
        started_ = true;
        if (!moved) {
            done_ = true;
            break;
        }
        TSNode node = ts_tree_cursor_current_node(cursor_.get());
        if (ts_node_is_named(node)) return node;
    }
    return std::nullopt;
}

// Skips keyword arguments, so in `Column("id", Integer, primary_key=True)` successive calls yield
// the "id" string and then `Integer`.
std::optional<TSNode> next_positional_argument(NamedChildWalk& walk) {
    while (auto child = walk.next()) {
        if (!has_kind(*child, "keyword_argument")) return child;
    }
    return std::nullopt;
}

// Decodes one UTF-8 character at a time and stops at the first invalid or non-identifier
// character: "User]" and "User.id" both yield "User".
std::string leading_identifier_chars(std::string_view text) {
    std::size_t end = 0;
    while (end < text.size()) {
        const util::Utf8Char c = util::decode_utf8_char(text, end);
        if (!c.valid || !util::is_identifier_char(static_cast<int32_t>(c.code_point))) break;
        end += c.length;
    }
    return std::string(text.substr(0, end));
}

// A node that is not a container is read directly as one statement. Otherwise the walk descends
// only through containers, and every other node is read as a possible import and not entered.
void read_imports(TSNode node, std::string_view source, ImportContext& context) {
    if (!is_import_container(node_kind(node))) {
        read_import_node(node, source, context);
        return;
    }
    walk_descendants(node, [&](TSNode child) {
        if (is_import_container(node_kind(child))) return WalkStep::Descend;
        read_import_node(child, source, context);
        return WalkStep::Skip;
    });
}

ImportContext build_import_context(TSNode root, std::string_view source) {
    ImportContext context;
    read_imports(root, source, context);
    return context;
}

// An exact from-import binding wins; a dotted name then resolves its head through a module alias
// and then through a from-import, so with `import sqlalchemy as sa`, "sa.Column" gives
// "sqlalchemy.Column". Only undotted names fall back to the wildcard modules, in the order they
// were imported.
std::optional<std::string> resolve_qualified_name(const ImportContext& context, std::string_view name) {
    const std::string key(name);
    if (auto it = context.from_imports.find(key); it != context.from_imports.end()) {
        return join_dotted(it->second.first, it->second.second);
    }
    if (auto dot = name.find('.'); dot != std::string_view::npos) {
        const std::string head(name.substr(0, dot));
        const std::string_view rest = name.substr(dot + 1);
        if (auto it = context.module_aliases.find(head); it != context.module_aliases.end()) {
            return join_dotted(it->second, rest);
        }
        if (auto it = context.from_imports.find(head); it != context.from_imports.end()) {
            return join_dotted(join_dotted(it->second.first, it->second.second), rest);
        }
        return std::nullopt;
    }
    for (const std::string& module : context.wildcard_modules) {
        if (wildcard_provides(module, name)) return join_dotted(module, name);
    }
    return std::nullopt;
}

// A bare `mapped_column` counts even with no import of it; any other callee must resolve to one of
// the two qualified names.
bool is_mapped_column_call(const ImportContext& context, std::string_view callee) {
    if (callee == "mapped_column") return true;
    auto qualified = resolve_qualified_name(context, callee);
    return qualified && (*qualified == "sqlalchemy.mapped_column" || *qualified == "sqlalchemy.orm.mapped_column");
}

// Unlike mapped_column, a bare `Column` counts only when an import resolves it.
bool is_column_constructor_call(const ImportContext& context, std::string_view callee) {
    auto qualified = resolve_qualified_name(context, callee);
    return qualified && (*qualified == "sqlalchemy.Column" || *qualified == "sqlalchemy.schema.Column");
}

bool is_typing_annotated(std::string_view name, const ImportContext& context) {
    auto qualified = resolve_qualified_name(context, name);
    return qualified && *qualified == "typing.Annotated";
}

}  // namespace tavrik::parsing
