/*
 * Checks that markers give byte columns of the cleaned text, that nested ranges keep their opening
 * order, and that a marker unmatched on either side throws.
 */
#include "snippet.hpp"

#include <gtest/gtest.h>

namespace tavrik::testing {
namespace {

TEST(Snippet, MarkersGiveByteColumnsOfTheCleanedText) {
    const Snippet s = parse_snippet("x = «f(«\"é\"»)»\n  ‸y = 1\n");
    EXPECT_EQ(s.text, "x = f(\"é\")\n  y = 1\n");
    ASSERT_EQ(s.ranges.size(), 2u);
    // The outer range opens before f at byte 4 and closes after ")", 7 bytes later because é takes
    // two: 4 + 7 = 11.
    EXPECT_EQ(s.ranges[0], (NodeRange{0, 4, 0, 11}));
    EXPECT_EQ(s.ranges[1], (NodeRange{0, 6, 0, 10}));  // "é" is two bytes
    ASSERT_EQ(s.points.size(), 1u);
    EXPECT_EQ(s.points[0], (SnippetPoint{1, 2}));
}

TEST(Snippet, UnbalancedMarkersAreRejected) {
    EXPECT_THROW(parse_snippet("«x"), std::invalid_argument);
    EXPECT_THROW(parse_snippet("x»"), std::invalid_argument);
}

}  // namespace
}  // namespace tavrik::testing
