// Parsing and the small tree layer every reader shares: node text and range,
// string literals, identifiers, and import qualification.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tree_sitter/api.h>

#include "parsing/records.hpp"
#include "parsing/syntax_tree.hpp"

extern "C" const TSLanguage* tree_sitter_python(void);

namespace tavrik::parsing {

// Parses a whole text with this thread's parser. Returns an empty tree only
// when the parser yields none.
SyntaxTree parse_python(std::string_view text);

struct ImportContext {
    std::vector<std::string> wildcard_modules;
    std::map<std::string, std::pair<std::string, std::string>> from_imports;  // local -> (module, name)
    std::map<std::string, std::string> module_aliases;                        // local -> module path
    AliasTable type_aliases;
};

// A view into `source`; empty when the bytes are not valid UTF-8.
std::string_view node_text(TSNode node, std::string_view source);
NodeRange node_range(TSNode node);
std::string strip_string_quotes(std::string_view text);

ImportContext build_import_context(TSNode root, std::string_view source);
std::optional<std::string> resolve_qualified_name(const ImportContext& context, std::string_view name);

}  // namespace tavrik::parsing
