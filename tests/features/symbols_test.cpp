/*
 * Tests search_migration_symbols, which makes one symbol per indexed migration and filters the
 * symbols by a query matched without regard to case, non-ASCII letters included. The symbol name
 * is the revision, then " · " and the message, and the container name holds the down revision. The
 * first test runs queries over the nav_files workspace and compares results sorted by URI. The
 * second indexes one migration by hand through index_file_migrations.
 */
#include "features/symbols.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "nav_workspace.hpp"

namespace tavrik::features {

// Gives gtest a readable form of a SymbolInformation for failure messages. gtest finds it by
// argument-dependent lookup because it sits in the type's own namespace.
void PrintTo(const SymbolInformation& s, std::ostream* os) {
    *os << s.name << " kind=" << s.kind << " at ";
    PrintTo(s.location, os);
    *os << " container=" << s.container_name.value_or("<none>");
}

namespace {

using testing::NavWorkspace;

// Files are walked in no fixed order.
std::vector<SymbolInformation> by_uri(std::vector<SymbolInformation> list) {
    // Both the actual and the expected lists go through this sort, so EXPECT_EQ does not depend on
    // the order in which files were walked.
    std::sort(list.begin(), list.end(),
              [](const SymbolInformation& a, const SymbolInformation& b) { return a.location.uri < b.location.uri; });
    return list;
}

TEST(SearchMigrationSymbols, MatchesRevisionOrMessageInAnyCase) {
    NavWorkspace ws(testing::nav_files());
    // "first" has "000fff" as its container because that is its down revision; "merge" and "root"
    // have no container.
    const std::map<std::string, SymbolInformation> all = {
        {"first", {"abc123 \u00b7 Add users table", kEventSymbolKind, ws.location("abc123 revision"), "000fff"}},
        {"merge",
         {"def456 \u00b7 Merge heads: ABCdef into main", kEventSymbolKind, ws.location("def456 revision"), std::nullopt}},
        {"root",
         {"000fff \u00b7 Spalte STRASSE \u00c4NDERN", kEventSymbolKind, ws.location("000fff revision"), std::nullopt}},
    };
    struct Case {
        const char* query;
        std::vector<std::string> found;
    };
    // "ABC" matches the revision of "first" and "ABCdef" in the message of "merge". "abc1234" is
    // longer than any revision, so it matches nothing.
    const Case cases[] = {
        {"", {"first", "merge", "root"}},
        {"ABC", {"first", "merge"}},
        {"aBc123", {"first"}},
        {"USERS TABLE", {"first"}},
        {"\u00c4NDERN", {"root"}},   // ÄNDERN
        {"\u00e4ndern", {"root"}},   // ändern
        {"strasse", {"root"}},
        {"REV", {}},                 // the migration without a revision
        {"abc1234", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        std::vector<SymbolInformation> expected;
        // at() throws on a name missing from all, which would stop the test instead of failing one
        // case.
        for (const std::string& name : c.found) expected.push_back(all.at(name));
        EXPECT_EQ(by_uri(search_migration_symbols(ws.index(), c.query)), by_uri(expected));
    }
}

// With an empty message the name is the bare revision with no separator. Every field of bare not
// set here keeps its default, so the symbol must carry default kind and range.
TEST(SearchMigrationSymbols, EmptyMessageAndMissingRangeGiveTheBareRevision) {
    NavWorkspace ws({});
    MigrationInfo migration;
    migration.revision = "77e0f1";
    migration.message = "";
    migration.down_revision = DownRevision::one("abc123");
    index_file_migrations(ws.index(), "file:///ws/m.py", migration);
    SymbolInformation bare;
    bare.name = "77e0f1";
    bare.location.uri = "file:///ws/m.py";
    bare.container_name = "abc123";
    const std::vector<SymbolInformation> expected{bare};
    EXPECT_EQ(search_migration_symbols(ws.index(), ""), expected);
    // An upper-case prefix of the revision still finds it.
    EXPECT_EQ(search_migration_symbols(ws.index(), "77E0"), expected);
}

}  // namespace
}  // namespace tavrik::features
