/*
 * Checks that for_each_name_place and name_place_at classify names on the shared workspace. Each
 * marked range in a model file must come back as a place of the expected kind, owned by the
 * expected model. In the first migration, strings naming a table or column get a place, while the
 * revision string and a string naming a class get none.
 */
#include "features/name_places.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "nav_workspace.hpp"

namespace tavrik::features {
namespace {

using testing::NavWorkspace;

// The kind the walk gives the place at each marked range, and the model or
// operation it belongs to.
TEST(NamePlaces, EachPlaceHasTheKindOfWhatItsTextNames) {
    // All places are collected in one walk and then searched for each case by URI and range.
    NavWorkspace ws(testing::nav_files());
    // The places point into the index's models, which stay put while nothing changes the index.
    std::vector<std::pair<std::string, NamePlace>> places;
    for_each_name_place(ws.index(), [&](const std::string& uri, const NamePlace& place) {
        // The place is copied together with its model pointer, which stays valid as long as ws is
        // alive.
        places.emplace_back(uri, place);
    });
    using K = NamePlace::Kind;
    struct Case {
        const char* range;
        K kind;
        std::string model;
    };
    const Case cases[] = {
        {"User", K::ClassName, "User"},
        {"User.straße", K::ColumnName, "User"},
        {"User.posts", K::RelationshipName, "User"},
        {"posts fk users.id", K::ForeignKeyTarget, "Post"},
        {"posts fk User.id", K::ForeignKeyTarget, "Post"},
        {"author target", K::RelationshipTarget, "Post"},
        {"editor target", K::RelationshipTarget, "Post"},
        {"author back posts", K::BackPopulates, "Post"},
        {"index straße", K::TableArgColumn, "User"},
        {"index name", K::TableArgColumn, "User"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.range);
        const Location at = ws.location(c.range);
        // Only an exact range counts as a match, so a place that merely overlaps the marked text
        // fails the assertion.
        auto it = std::find_if(places.begin(), places.end(), [&](const auto& entry) {
            return entry.first == at.uri && entry.second.range == ws.range(c.range);
        });
        ASSERT_NE(it, places.end());
        EXPECT_EQ(it->second.kind, c.kind);
        EXPECT_EQ(it->second.model->name, c.model);
        // Every case names a symbol in the file that declares it.
        EXPECT_FALSE(it->second.declared_elsewhere);
    }

    // value() throws if the first migration was not indexed, which fails the test outright.
    const MigrationInfo migration = ws.index().file_migrations.get(testing::kFirstMigrationUri).value();
    const struct {
        const char* range;
        std::optional<K> kind;
    } migration_cases[] = {
        {"migration users", K::MigrationTable},
        {"migration id", K::MigrationColumn},
        {"migration User", std::nullopt},
        {"abc123 revision", std::nullopt},
    };
    for (const auto& c : migration_cases) {
        SCOPED_TRACE(c.range);
        const NodeRange range = ws.range(c.range);
        // The probe is one byte past the start, inside the string rather than on its opening
        // quote.
        const std::optional<NamePlace> place = name_place_at(migration, range.start_row, range.start_column + 1);
        // "migration User" sits in op.execute and the revision is the assignment's value; neither
        // is a table or column of the migration.
        ASSERT_EQ(place.has_value(), c.kind.has_value());
        if (place) {
            EXPECT_EQ(place->kind, *c.kind);
            EXPECT_EQ(place->range, range);
        }
    }
}

}  // namespace
}  // namespace tavrik::features
