// Rename of a model, column or relationship: the name under the cursor and
// the edits, across every indexed file, of the declaration texts naming it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "index/index.hpp"
#include "parsing/records.hpp"
#include "util/diagnostic.hpp"

namespace tavrik::features {

// The current name and the range (byte columns) the editor lets the user type over.
struct RenameTarget {
    std::string name;
    Range range;

    bool operator==(const RenameTarget&) const = default;
};

struct RenameEdit {
    Range range;  // byte columns of the document's stored text
    std::string new_text;

    bool operator==(const RenameEdit&) const = default;
};

// Edits by document URI, each list in the order its edits were added: the
// `changes` of the workspace edit the handler answers.
using RenameEditMap = std::map<std::string, std::vector<RenameEdit>>;

std::optional<RenameTarget> prepare_rename_target(const WorkspaceIndex& index, const std::string& uri, uint32_t line,
                                                  uint32_t character);

// Why `new_name` cannot name a model, column or relationship, in a sentence
// for the user; none when it can. It must be a Python identifier (a letter
// or "_" first, Unicode XID_Start, then XID_Continue characters) and not a
// keyword; soft keywords such as `match` or `type` are names.
std::optional<std::string> check_new_name(std::string_view new_name);

// The edits that give the symbol under (line, character) the name `new_name`,
// taken as it is (the handler refuses first what check_new_name refuses).
// None when the position names no model, column or relationship.
std::optional<RenameEditMap> rename_symbol(const WorkspaceIndex& index, const std::string& uri, uint32_t line,
                                           uint32_t character, std::string_view new_name);

// The quote of a string literal that starts at row `line`, byte column
// `column` of `text`: an apostrophe when that byte is one, else a double quote.
char quote_char_at(std::string_view text, uint32_t line, uint32_t column);

// Appends one edit to the URI's list. An edit equal to one the list already
// holds is dropped: edits of one document must not overlap.
void push_text_edit(RenameEditMap& edits, const std::string& uri, const NodeRange& range, std::string new_text);

}  // namespace tavrik::features
