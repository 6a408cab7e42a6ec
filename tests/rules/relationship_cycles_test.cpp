// The relationship cycle rule H410 of check_model_consistency.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "rule_cases.hpp"

namespace tavrik::rules::cases {
namespace {

// Each case checks only H410 over file kA. A ring of three models reports each of its edges.
// Nothing is reported for a mutual pair, a self reference, a ring that passes through kB, or a
// ring where one edge carries back_populates (literal or not) or **kwargs.
TEST(RelationshipCycles, ThreeOrMoreModelsOfOneFile) {
    const std::string h410 = "TVRK-H410";
    // Expected hit for one edge: the fixed H410 message, pointing at the relationship's attribute
    // name on its row.
    auto cycle_at = [&](uint32_t row, std::string_view name) {
        return std::pair<std::string, Hit>{h410, {"Circular relationship detected", attr_at(row, name)}};
    };
    // Model X sits on row 10 * X; its relationships on the rows after it.
    auto m = [](std::string name, uint32_t row, std::vector<RelationshipInfo> rels) {
        // The model has no columns, and its table name is the model name plus s, so model A gets
        // table As.
        return model(name, name + "s", row, {}, std::move(rels));
    };

    // In the overlap case A.b lies on both rings A-B-C and A-B-D but is listed once. Hits follow
    // the first ring, then the edges only the second ring adds. When C has two edges back to A,
    // only a1, the first, is named.
    run_cases({
        {"ring of three", {h410},
         {{kA, {m("A", 0, {rel("b", "B", 1)}), m("B", 10, {rel("c", "C", 11)}), m("C", 20, {rel("a", "A", 21)})}}},
         {cycle_at(1, "b"), cycle_at(11, "c"), cycle_at(21, "a")}},
        {"back_populates breaks the ring", {h410},
         {{kA, {m("A", 0, {rel("b", "B", 1)}), m("B", 10, {back(rel("c", "C", 11), "b")}), m("C", 20, {rel("a", "A", 21)})}}},
         {}},
        {"back_populates of unknown value breaks the ring", {h410},
         {{kA, {m("A", 0, {rel("b", "B", 1)}), m("B", 10, {unknown_back(rel("c", "C", 11))}), m("C", 20, {rel("a", "A", 21)})}}},
         {}},
        {"**kwargs breaks the ring", {h410},
         {{kA, {m("A", 0, {rel("b", "B", 1)}), m("B", 10, {splat(rel("c", "C", 11))}), m("C", 20, {rel("a", "A", 21)})}}},
         {}},
        {"mutual pair", {h410}, {{kA, {m("A", 0, {rel("b", "B", 1)}), m("B", 10, {rel("a", "A", 11)})}}}, {}},
        {"self reference", {h410}, {{kA, {m("A", 0, {rel("parent", "A", 1)})}}}, {}},
        {"ring across two files", {h410},
         {{kA, {m("A", 0, {rel("b", "B", 1)}), m("B", 10, {rel("c", "C", 11)})}}, {kB, {m("C", 20, {rel("a", "A", 21)})}}},
         {}},
        {"overlapping rings report a shared relationship once", {h410},
         {{kA, {m("A", 0, {rel("b", "B", 1)}), m("B", 10, {rel("c", "C", 11), rel("d", "D", 12)}),
                m("C", 20, {rel("a", "A", 21)}), m("D", 30, {rel("a", "A", 31)})}}},
         {cycle_at(1, "b"), cycle_at(11, "c"), cycle_at(21, "a"), cycle_at(12, "d"), cycle_at(31, "a")}},
        {"a second edge closing the same ring names the first", {h410},
         {{kA, {m("A", 0, {rel("b", "B", 1)}), m("B", 10, {rel("c", "C", 11)}),
                m("C", 20, {rel("a1", "A", 21), rel("a2", "A", 22)})}}},
         {cycle_at(1, "b"), cycle_at(11, "c"), cycle_at(21, "a1")}},
    });
}

// `prefix` followed by the decimal digits of `n`, built by appending: GCC 12
// misreads a literal prepended to a temporary string as an overlapping copy.
std::string numbered(std::string_view prefix, uint32_t n) {
    // For example, numbered("M", 7) gives "M7". The chain test uses this for both model and table
    // names.
    std::string name(prefix);
    name += std::to_string(n);
    return name;
}

TEST(RelationshipCycles, LongChainDoesNotExhaustTheStack) {
    // Inside this test this constant shadows the URI constant kModels of rule_cases.hpp.
    constexpr uint32_t kModels = 50000;
    std::vector<ModelInfo> models;
    models.reserve(kModels);
    // Model i and its next_id column sit on row 2i, and its relationship on row 2i+1. The modulo
    // sends M49999 back to M0, closing one ring that holds all 50000 models.
    for (uint32_t i = 0; i < kModels; ++i) {
        // The next_id column keeps each scalar relationship backed by a key.
        models.push_back(model(numbered("M", i), numbered("t", i), 2 * i, {column("next_id", kInt, 2 * i)},
                               {rel("next", numbered("M", (i + 1) % kModels), 2 * i + 1)}));
    }
    WorkspaceIndex index;
    index_file_models(index, kA, models);
    std::size_t cycles = 0;
    // Only check_model_consistency runs, since H410 is one of its rules. run_cases is bypassed so
    // the hits can be counted rather than listed one by one.
    for (const Diagnostic& d : check_model_consistency(kA, models, index, build_table_name_map(index, models))) {
        cycles += d.code == "TVRK-H410";
    }
    // Each of the 50000 edges of the single ring is reported exactly once.
    EXPECT_EQ(cycles, kModels);
}

}  // namespace
}  // namespace tavrik::rules::cases
