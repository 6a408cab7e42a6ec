// A syntax tree printed as the parsing library's S-expression, so two trees
// compare as texts and a mismatch shows where they differ.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>

#include "parsing/syntax_tree.hpp"

namespace tavrik::testing {

inline std::string tree_text(const SyntaxTree& tree) {
    std::unique_ptr<char, decltype(&std::free)> text(ts_node_string(tree.root()), &std::free);
    return text.get();
}

}  // namespace tavrik::testing
