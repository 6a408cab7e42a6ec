// An owned tree-sitter syntax tree, shareable between threads (trees are
// immutable once parsed; every reader walks its own nodes).
#pragma once

#include <memory>

#include <tree_sitter/api.h>

namespace tavrik {

class SyntaxTree {
public:
    SyntaxTree() = default;
    explicit SyntaxTree(TSTree* tree) : tree_(tree, &ts_tree_delete) {}

    explicit operator bool() const { return tree_ != nullptr; }
    const TSTree* get() const { return tree_.get(); }
    TSNode root() const { return ts_tree_root_node(tree_.get()); }

private:
    std::shared_ptr<TSTree> tree_;
};

}  // namespace tavrik
