// Every parse runs within a time budget: one that runs out gives no tree and
// says so, and the thread's parser goes on to parse the next text afresh.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "../support/tree_text.hpp"
#include "parsing/python.hpp"

namespace tavrik::parsing {
namespace {

using namespace std::chrono_literals;
using testing::tree_text;

// Thousands of models: even a reparse that reuses all but one of them takes
// thousands of parser steps (the library looks at its clock every hundred)
// and far longer than a microsecond.
std::string models_text() {
    std::string text = "from sqlalchemy.orm import DeclarativeBase, Mapped, mapped_column\n\n";
    for (int i = 0; i < 2000; ++i) {
        const std::string n = std::to_string(i);
        text += "class Model" + n + "(Base):\n    __tablename__ = \"t" + n +
                "\"\n    id: Mapped[int] = mapped_column(primary_key=True)\n\n";
    }
    return text;
}

TEST(ParseBudget, AParseThatRunsOutOfTimeGivesNoTreeAndTheNextOneStartsAfresh) {
    const std::string text = models_text();
    std::string edited = text;
    edited.replace(edited.find("Model7("), 7, "Renamed(");
    const SyntaxTree fresh = parse_python(text);
    const SyntaxTree fresh_edited = parse_python(edited);
    ASSERT_TRUE(fresh && fresh_edited);

    struct Case {
        const char* name;
        bool reparse;
        std::chrono::microseconds budget;
    };
    // A budget of nothing at all still counts as a budget, not as none.
    const Case cases[] = {
        {"parse, one microsecond", false, 1us},
        {"parse, no time", false, 0us},
        {"reparse, one microsecond", true, 1us},
        {"reparse, no time", true, 0us},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ParseResult over = c.reparse ? reparse_python_within(edited, fresh, text, c.budget)
                                           : parse_python_within(text, c.budget);
        EXPECT_FALSE(over.tree);
        EXPECT_EQ(over.failure, ParseFailure::OverBudget);

        // The abandoned parse leaves nothing behind for the next text.
        const ParseResult next = c.reparse ? reparse_python_within(edited, fresh, text, parse_budget(edited.size()))
                                           : parse_python_within(edited, parse_budget(edited.size()));
        ASSERT_TRUE(next.tree);
        EXPECT_EQ(next.failure, std::nullopt);
        EXPECT_EQ(tree_text(next.tree), tree_text(fresh_edited));
    }
}

TEST(ParseBudget, GrowsWithTheTextFromASecond) {
    EXPECT_EQ(parse_budget(0), 1s);
    // Twenty megabytes get minutes, far beyond what any real file needs.
    EXPECT_GE(parse_budget(20'000'000), 5min);
    EXPECT_LT(parse_budget(1000), parse_budget(2000));
}

}  // namespace
}  // namespace tavrik::parsing
