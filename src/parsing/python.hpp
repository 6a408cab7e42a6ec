// Parsing and the small tree layer every reader shares: node text and range,
// string literals, identifiers, and import qualification.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tree_sitter/api.h>

#include "parsing/records.hpp"
#include "parsing/syntax_tree.hpp"
#include "util/utf8.hpp"

extern "C" const TSLanguage* tree_sitter_python(void);

namespace tavrik::parsing {

// The time one parse of a text of `bytes` bytes may take: a second plus 5
// microseconds per byte, ten times that in sanitizer builds. Real files
// parse at 0.1 to 0.3 microseconds per byte on an idle machine and up to
// about 2 on a heavily loaded one (100,000 nested parentheses: 1.4), so they
// stay well inside it (a 1 MiB model file: 0.3 s, budget 6.2 s); only a text
// that drives the grammar into runaway work reaches it: a stray "(((" at the
// top of a large module whose classes have methods, or a run of lines
// holding a lone line continuation, costs time growing with the square of
// the text.
std::chrono::microseconds parse_budget(std::size_t bytes);

// Why a parse gave no tree.
enum class ParseFailure {
    TooLarge,    // beyond the 4 GiB that the library's 32-bit offsets reach
    OverBudget,  // abandoned when its time budget ran out
    Cancelled,   // stopped because its cancellation flag was raised
};

// A flag another thread raises (sets to non-zero) to stop a parse that is
// no longer wanted; the parser looks at it as often as at its clock.
using CancelFlag = std::atomic<std::size_t>;

struct ParseResult {
    SyntaxTree tree;
    std::optional<ParseFailure> failure;  // set exactly when `tree` is empty
    // A tree with syntax errors reparsed from an older one: its error
    // recovery may settle differently from a fresh parse of the same text.
    bool provisional = false;
};

// What a reparse does with a tree that comes out with syntax errors.
enum class ErrorTrees {
    Settle,  // parses the text again from scratch, as parse_python does
    Keep,    // keeps it, marked provisional
};

// Parses a whole text with this thread's parser, abandoning the parse once it
// has run for `budget` or once `cancel`, when given, is raised.
ParseResult parse_python_within(std::string_view text, std::chrono::microseconds budget,
                                const CancelFlag* cancel = nullptr);

// Parses `text` reusing `previous`, the tree of `previous_text`: only what
// lies between the two texts' common start and common end is read afresh.
// The tree is the one parse_python gives: a text with syntax errors, unless
// `errors` keeps its tree, or an empty `previous`, is parsed from scratch.
// The two parses share `budget` and `cancel`.
ParseResult reparse_python_within(std::string_view text, const SyntaxTree& previous, std::string_view previous_text,
                                  std::chrono::microseconds budget, const CancelFlag* cancel = nullptr,
                                  ErrorTrees errors = ErrorTrees::Settle);

// The two parses above within parse_budget of the text's size; an empty tree
// when there is none.
SyntaxTree parse_python(std::string_view text);
SyntaxTree reparse_python(std::string_view text, const SyntaxTree& previous, std::string_view previous_text);

// The names `from module import name [as local]` binds: local -> (module, name).
using FromImports = std::map<std::string, std::pair<std::string, std::string>>;

struct ImportContext {
    std::vector<std::string> wildcard_modules;
    FromImports from_imports;
    std::map<std::string, std::string> module_aliases;                        // local -> module path
    AliasTable type_aliases;
    // Names a module-level assignment binds (`PARENT = "Parent"`): a value,
    // not a class, whatever it holds.
    std::set<std::string> module_values;

    bool operator==(const ImportContext&) const = default;
};

// A view into `source`; empty when the bytes are not valid UTF-8.
std::string_view node_text(TSNode node, std::string_view source);
NodeRange node_range(TSNode node);
std::string strip_string_quotes(std::string_view text);
// `text` without the double quotes at either end, then without the single
// quotes at either end. A view into `text`.
std::string_view strip_outer_quotes(std::string_view text);

ImportContext build_import_context(TSNode root, std::string_view source);
std::optional<std::string> resolve_qualified_name(const ImportContext& context, std::string_view name);

// --- Tree access -----------------------------------------------------------

// The grammar's type name of a node ("class_definition", "string", ...).
std::string_view node_kind(TSNode node);
bool has_kind(TSNode node, std::string_view kind);

// The first child bound to `field`, or none.
std::optional<TSNode> child_by_field(TSNode node, std::string_view field);

// Every child bound to `field`, in source order. A repeated field (the names
// of `import a, b`) must be read through a cursor: the per-child lookup only
// finds the first one.
std::vector<TSNode> children_by_field(TSNode node, std::string_view field);

// The first named child (comments included), or none.
std::optional<TSNode> first_named_child(TSNode node);

// A tree cursor on `node`, borrowed from this thread's pool and handed back
// on destruction: a new cursor allocates its stack, and the readers open one
// for nearly every node they look into.
class PooledCursor {
public:
    explicit PooledCursor(TSNode node);
    ~PooledCursor();
    PooledCursor(const PooledCursor&) = delete;
    PooledCursor& operator=(const PooledCursor&) = delete;

    TSTreeCursor* get() { return &cursor_; }

    // Deletes the cursor instead of keeping it: after a very deep walk its
    // stack is large, and the pool would hold that memory for good.
    void discard_after_use() { keep_ = false; }

private:
    TSTreeCursor cursor_;
    bool keep_ = true;
};

// A walk over the named children of one node in source order, comments and
// line continuations included. Keeps a tree cursor, so each step is cheap
// however wide the node is.
class NamedChildWalk {
public:
    explicit NamedChildWalk(TSNode parent) : cursor_(parent) {}
    NamedChildWalk(const NamedChildWalk&) = delete;
    NamedChildWalk& operator=(const NamedChildWalk&) = delete;

    std::optional<TSNode> next();

private:
    PooledCursor cursor_;
    bool started_ = false;
    bool done_ = false;
};

template <class Visit>
void for_each_named_child(TSNode parent, Visit&& visit) {
    NamedChildWalk walk(parent);
    while (auto child = walk.next()) visit(*child);
}

// What a visitor of `walk_descendants` wants done after seeing a node.
enum class WalkStep { Descend, Skip, Stop };

// Visits the named descendants of `root` (not `root` itself) in source order,
// depth first, entering a node's children only when the visitor answers
// Descend. Uses the cursor's own stack, so any nesting depth is safe.
template <class Visit>
void walk_descendants(TSNode root, Visit&& visit);

// The next child of an argument-list walk that is not a keyword argument.
std::optional<TSNode> next_positional_argument(NamedChildWalk& walk);


// --- Text helpers ------------------------------------------------------------

// The longest prefix made of letters, digits (ASCII or any Unicode alphabetic
// or numeric character) and "_".
std::string leading_identifier_chars(std::string_view text);

// `strip_string_quotes` as a view into `text`, for callers that only compare.
std::string_view strip_string_quotes_view(std::string_view text);

// --- Imports -----------------------------------------------------------------

// Adds the imports found under `node` to `context`: module level and the
// bodies of `if` statements, nothing inside functions, classes, `try`,
// `with`, `elif` or `else`.
void read_imports(TSNode node, std::string_view source, ImportContext& context);

// The bare name `mapped_column` counts whatever the imports say.
bool is_mapped_column_call(const ImportContext& context, std::string_view callee);
bool is_column_constructor_call(const ImportContext& context, std::string_view callee);
bool is_typing_annotated(std::string_view name, const ImportContext& context);

// --- Implementation of the walk template --------------------------------------

template <class Visit>
void walk_descendants(TSNode root, Visit&& visit) {
    PooledCursor pooled(root);
    TSTreeCursor* cursor = pooled.get();
    if (!ts_tree_cursor_goto_first_child(cursor)) return;
    // Depth below `root`; the walk ends when it climbs back to 0.
    size_t depth = 1;
    constexpr size_t deep_walk = 256;
    while (true) {
        TSNode node = ts_tree_cursor_current_node(cursor);
        if (ts_node_is_named(node)) {
            WalkStep step = visit(node);
            if (step == WalkStep::Stop) return;
            if (step == WalkStep::Descend && ts_tree_cursor_goto_first_child(cursor)) {
                if (++depth == deep_walk) pooled.discard_after_use();
                continue;
            }
        }
        while (!ts_tree_cursor_goto_next_sibling(cursor)) {
            if (depth <= 1 || !ts_tree_cursor_goto_parent(cursor)) return;
            --depth;
        }
    }
}

}  // namespace tavrik::parsing
