// A workspace index built from Python snippets as the first pass builds it:
// text, tree and models of each file, with its name and table entries.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "index/index.hpp"
#include "parsing/extractor.hpp"
#include "parsing/python.hpp"

namespace tavrik::testing {

inline void add_python_file(WorkspaceIndex& index, const std::string& uri, std::string text) {
    SyntaxTree tree = parsing::parse_python(text);
    const parsing::AliasLookup no_aliases = [](const std::string&, const std::string&) -> std::optional<AliasColumnArgs> {
        return std::nullopt;
    };
    index_file_models(index, uri, parsing::parse_python_file(text, tree, no_aliases));
    index.file_trees.insert(uri, std::move(tree));
    index.file_texts.insert(uri, std::move(text));
}

}  // namespace tavrik::testing
