// The relationship cycle search of the first model rule set: a graph of one
// file's models joined by their one-way relationships, searched depth first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "parsing/records.hpp"

namespace tavrik::features::f01 {

struct RelationshipEdge {
    std::size_t target = 0;  // index into RelationshipGraph::nodes
    NodeRange range;         // name of the relationship attribute
};

struct RelationshipGraph {
    std::vector<std::string> nodes;                    // model names of the file, each once, first met first
    std::vector<std::vector<RelationshipEdge>> edges;  // parallel to `nodes`, in model then map order
};

enum class VisitState : uint8_t { Unvisited, OnPath, Done };

struct NodeRangeHash {
    std::size_t operator()(const NodeRange& r) const;
};

struct CycleSearch {
    std::vector<VisitState> states;          // parallel to the graph's nodes
    std::vector<std::size_t> path_position;  // parallel to the graph's nodes; meaningful while on the path
    std::vector<NodeRange> found;    // relationships on a cycle, each once, in the order found
    std::unordered_set<NodeRange, NodeRangeHash> seen;
};

// Edges are relationships known to lack back_populates (see
// may_pass_back_populates) whose target is a model of the same list;
// relationships to other files are never edges.
RelationshipGraph build_relationship_graph(const std::vector<ModelInfo>& models);

// The depth-first search from `root`, run with an explicit stack so that a
// long chain of models cannot exhaust the thread's stack. Each back edge that
// closes a cycle of three or more models adds the cycle's relationships.
void find_relationship_cycles(std::size_t root, const RelationshipGraph& graph, CycleSearch& search);

// Every relationship that lies on a cycle of three or more of these models.
std::vector<NodeRange> relationship_cycle_ranges(const std::vector<ModelInfo>& models);

}  // namespace tavrik::features::f01
