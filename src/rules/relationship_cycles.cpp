#include "rules/relationship_cycles.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace tavrik::rules {

namespace {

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

std::size_t NodeRangeHash::operator()(const NodeRange& r) const {
    std::size_t h = std::hash<uint64_t>{}((uint64_t{r.start_row} << 32) | r.start_column);
    std::size_t g = std::hash<uint64_t>{}((uint64_t{r.end_row} << 32) | r.end_column);
    return h ^ (g + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

// The models of the list, each name once, joined by the relationships that
// may not pass back_populates and whose target is one of them.
RelationshipGraph build_relationship_graph(const std::vector<ModelInfo>& models) {
    RelationshipGraph graph;
    std::unordered_map<std::string, std::size_t> position;
    for (const ModelInfo& m : models) {
        if (position.emplace(m.name, graph.nodes.size()).second) graph.nodes.push_back(m.name);
    }
    graph.edges.resize(graph.nodes.size());
    for (const ModelInfo& m : models) {
        auto& list = graph.edges[position.at(m.name)];
        for (const auto& [name, rel] : m.relationships) {
            if (may_pass_back_populates(rel) || rel.target.empty()) continue;
            auto target = position.find(rel.target);
            if (target == position.end()) continue;
            list.push_back({target->second, rel.name_range});
        }
    }
    return graph;
}

struct Frame {
    std::size_t node;
    std::size_t next_edge;  // the edge being followed is next_edge - 1
};

void add_range(CycleSearch& search, const NodeRange& range) {
    if (search.seen.insert(range).second) search.found.push_back(range);
}

// The depth-first search from `root`, run with an explicit stack so that a
// long chain of models cannot exhaust the thread's stack. Each back edge that
// closes a cycle of three or more models adds the cycle's relationships.
void find_relationship_cycles(std::size_t root, const RelationshipGraph& graph, CycleSearch& search) {
    // The stack of frames is the path from the root: frame k holds path[k].
    const std::size_t n = graph.nodes.size();
    if (root >= n) return;
    if (search.states.size() < n) search.states.resize(n, VisitState::Unvisited);
    if (search.path_position.size() < n) search.path_position.resize(n, 0);
    auto& path_position = search.path_position;

    std::vector<Frame> path;
    search.states[root] = VisitState::OnPath;
    path_position[root] = 0;
    path.push_back({root, 0});

    while (!path.empty()) {
        Frame& frame = path.back();
        const auto& edges = graph.edges[frame.node];
        if (frame.next_edge == edges.size()) {
            search.states[frame.node] = VisitState::Done;
            path.pop_back();
            continue;
        }
        const RelationshipEdge& edge = edges[frame.next_edge++];
        switch (search.states[edge.target]) {
            case VisitState::Unvisited:
                search.states[edge.target] = VisitState::OnPath;
                path_position[edge.target] = path.size();
                path.push_back({edge.target, 0});
                break;
            case VisitState::OnPath: {
                // A node is on the path at most once, so its recorded position
                // is its first one.
                const std::size_t j = path_position[edge.target];
                const std::size_t length = path.size();
                if (length - j < 3) break;  // a self-reference or a mutual pair
                // Every edge from path[k] to path[k + 1] is the one the search
                // followed, which is the first of path[k]'s edges to that target:
                // an earlier one would have been followed instead.
                for (std::size_t k = j; k + 1 < length; ++k) {
                    add_range(search, graph.edges[path[k].node][path[k].next_edge - 1].range);
                }
                // The closing edge reports the first edge to its target.
                for (const RelationshipEdge& e : edges) {
                    if (e.target == edge.target) {
                        add_range(search, e.range);
                        break;
                    }
                }
                break;
            }
            case VisitState::Done:
                break;
        }
    }
}

}  // namespace

std::vector<NodeRange> relationship_cycle_ranges(const std::vector<ModelInfo>& models) {
    RelationshipGraph graph = build_relationship_graph(models);
    CycleSearch search;
    search.states.assign(graph.nodes.size(), VisitState::Unvisited);
    search.path_position.assign(graph.nodes.size(), 0);
    for (std::size_t node = 0; node < graph.nodes.size(); ++node) {
        if (search.states[node] == VisitState::Unvisited) find_relationship_cycles(node, graph, search);
    }
    return std::move(search.found);
}

}  // namespace tavrik::rules
