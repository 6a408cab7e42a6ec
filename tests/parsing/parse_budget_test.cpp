// Every parse runs within a time budget: one that runs out gives no tree and
// says so, and the thread's parser goes on to parse the next text afresh.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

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

// The budget is a few times what a parse of that size costs: a file that
// drives the grammar into runaway work (a stray "(((" at the top of a large
// model file) is given up within seconds, not minutes.
TEST(ParseBudget, IsAFewTimesWhatAParseOfThatSizeCosts) {
    // The floor: a second, more in the builds that parse slower (sanitizers);
    // the rest grows with the text in the same proportion.
    const auto floor = parse_budget(0);
    EXPECT_GE(floor, 100ms);
    EXPECT_LE(floor, 10s);
    EXPECT_LT(parse_budget(1000), parse_budget(2000));
    EXPECT_LE(parse_budget(std::size_t{1} << 20), 7 * floor);
    EXPECT_LE(parse_budget(std::size_t{20} << 20), 120 * floor);
}

// A raised flag stops the parse: one raised before, and one raised by
// another thread while a parse that would run for its whole budget is under
// way. The thread's parser then parses the next text afresh.
TEST(ParseBudget, ARaisedCancellationFlagStopsTheParse) {
    const std::string text = models_text();
    const std::string runaway = "(((\n" + text;
    const SyntaxTree fresh = parse_python(text);
    ASSERT_TRUE(fresh);
    for (const bool reparse : {false, true}) {
        SCOPED_TRACE(reparse ? "reparse" : "parse");
        CancelFlag raised{1};
        const ParseResult before = reparse ? reparse_python_within(runaway, fresh, text, 1h, &raised)
                                           : parse_python_within(runaway, 1h, &raised);
        EXPECT_FALSE(before.tree);
        EXPECT_EQ(before.failure, ParseFailure::Cancelled);

        CancelFlag flag{0};
        std::thread raiser([&flag] { flag.store(1); });
        const ParseResult during = reparse ? reparse_python_within(runaway, fresh, text, 1h, &flag)
                                           : parse_python_within(runaway, 1h, &flag);
        raiser.join();
        EXPECT_FALSE(during.tree);
        EXPECT_EQ(during.failure, ParseFailure::Cancelled);

        const ParseResult next = parse_python_within(text, parse_budget(text.size()));
        ASSERT_TRUE(next.tree);
        EXPECT_EQ(tree_text(next.tree), tree_text(fresh));
    }
}

}  // namespace
}  // namespace tavrik::parsing
