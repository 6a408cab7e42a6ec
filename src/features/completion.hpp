// Completion: decides from the text before the cursor and the document's
// syntax tree what the user is typing, and hands over to one item source.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

#include "index/index.hpp"

namespace tavrik::features {

// The editor's item kinds, numbered as the protocol numbers them.
enum class CompletionItemKind : int {
    Function = 3,
    Field = 5,
    Class = 7,
    Property = 10,
    Value = 12,
    Snippet = 15,
    Reference = 18,
    EnumMember = 20,
};

enum class InsertTextFormat : int { PlainText = 1, Snippet = 2 };

// One completion item; members a source does not set stay absent.
struct CompletionItem {
    std::string label;
    CompletionItemKind kind = CompletionItemKind::Value;
    std::optional<std::string> detail;
    std::optional<std::string> documentation;  // markdown
    std::optional<std::string> sort_text;
    std::optional<std::string> insert_text;
    std::optional<InsertTextFormat> insert_text_format;  // set exactly when `insert_text` is

    bool operator==(const CompletionItem&) const = default;
};

// The items for the cursor at (`line`, `character`), or none (never an empty
// list). `text` is the document's stored text; `character` is a byte column
// of the UTF-8 line, also used as the column of the tree point.
std::optional<std::vector<CompletionItem>> compute_completions(const WorkspaceIndex& index, std::string_view uri,
                                                               std::string_view text, uint32_t line,
                                                               uint32_t character);

// Line `line` of `text` cut at the byte column `character` (clamped to the
// line, moved back to a character boundary); empty for a missing line.
std::string_view line_text_before_cursor(std::string_view text, uint32_t line, uint32_t character);

// The trailing run of identifier characters of `text`.
std::string_view identifier_prefix_before_cursor(std::string_view text);

// The name of the nearest `keyword_argument` at or above `node`, or none.
std::optional<std::string> enclosing_keyword_argument_name(TSNode node, std::string_view text);

// The class named by the `Mapped[...]` annotation on line `line`, looking
// through one `list[` or `Optional[` wrapper, or none.
std::optional<std::string> back_populates_target_on_line(std::string_view text, uint32_t line);

enum class KeywordPlace { None, Name, Value };

// Where the cursor (`line`, byte column `character`) stands among the keyword
// arguments of an `arguments` node: in a value, on a name, or in none.
KeywordPlace cursor_in_keyword_value(uint32_t line, uint32_t character, TSNode arguments);

}  // namespace tavrik::features
