// `check --select all` run as a process on small projects that declare their
// models the ways real projects do: bases in other files, decorators, snapshot
// classes in migrations, parentheses, unannotated `mapped_column`, `Table(...)`.
// Each project also holds a deliberate fault, so its report shows the pattern
// is read, not skipped.

#include <gtest/gtest.h>

#include <string>

#include "e2e_support.hpp"

namespace tavrik::testing {
namespace {

TEST(ModelPatternsEndToEnd, EachPatternIsReadAsSqlAlchemyReadsIt) {
    TAVRIK_REQUIRE_BINARY();
    struct Case {
        const char* fixture;
        const char* report;
        int status;
    };
    const Case cases[] = {
        // Model and its key come from app/db.py, which takes a mixin from
        // app/mixins.py; the mixin's naive datetime is reported once, where
        // the mixin declares it. The Flask-SQLAlchemy models' columns are
        // incomplete: no missing key, no missing `accounts.id`.
        {"models/cross_file_base",
         "app/mixins.py:7:5: TVRK-H205 DateTime column `Timestamped.created_at` is timezone-naive; pass "
         "timezone=True\n"
         "Found 1 problem (1 hints) in 1 files (checked 4 files).\n",
         1},
        // Decorated models are models: their tables are known to the
        // migration, and their columns are checked.
        {"models/decorated",
         "models.py:23:54: TVRK-W303 FK type mismatch: `query_id` is `str` but `Query.id` is `int`\n"
         "Found 1 problem (1 warnings) in 1 files (checked 2 files).\n",
         1},
        // The migration's snapshot classes neither shadow `Recipe` nor share
        // the `ingredients` table.
        {"models/migration_classes", "All checks passed! (checked 2 files)\n", 0},
        // Relationships in parentheses are relationships: `engagements` pairs
        // with `user`, and `reviewer` is checked like any other (with no fix:
        // the only relationship of `User` back is already `user`'s).
        {"models/parenthesised",
         "models.py:25:5: TVRK-H414 Scalar relationship `Engagement.reviewer` uses lazy=\"select\" (N+1 risk); "
         "consider lazy=\"joined\"\n"
         "models.py:25:90: TVRK-W403 Attribute `reviews` not found on `User`\n"
         "Found 2 problems (1 warnings, 1 hints) in 1 files (checked 1 files).\n",
         1},
        // Unannotated mapped_column columns carry keys and foreign keys.
        {"models/unannotated_mapped_column",
         "models.py:22:50: TVRK-E302 Foreign key column `uid` not found on `User`\n"
         "Found 1 problem (1 errors) in 1 files (checked 1 files).\n",
         1},
        // `post_tags` and `audit_log` are tables of the project; the others are not.
        {"models/table_declarations",
         "migrations/versions/7c3d_post_tag_position.py:11:19: TVRK-H703 Table `archived_posts` not found in "
         "indexed models\n"
         "migrations/versions/7c3d_post_tag_position.py:16:20: TVRK-H703 Table `archived_posts` not found in "
         "indexed models\n"
         "models.py:39:56: TVRK-E301 Foreign key references unknown table `no_such_table`\n"
         "Found 3 problems (1 errors, 2 hints) in 2 files (checked 2 files).\n",
         1},
        // String literals read as Python reads them: prefixes, implicit
        // concatenation, parentheses and escapes; names and f-strings are
        // unknown and give nothing. Child's second key, "paren\x74s.id",
        // points at parents too, so Child.parent is ambiguous.
        {"models/string_literals",
         "models.py:30:67: TVRK-W408 Unknown cascade option `delete-orphans`\n"
         "models.py:39:5: TVRK-W304 Relationship `Child.parent` is ambiguous: `Child` has 2 FKs to `Parent`; add "
         "foreign_keys=\n"
         "models.py:39:5: TVRK-H414 Scalar relationship `Child.parent` uses lazy=\"select\" (N+1 risk); consider "
         "lazy=\"joined\"\n"
         "models.py:41:53: TVRK-E301 Foreign key references unknown table `nowhere`\n"
         "Found 4 problems (1 errors, 2 warnings, 1 hints) in 1 files (checked 1 files).\n",
         1},
        // Every pattern at once; the one finding left is a real fault.
        {"models/all_patterns",
         "shop/orders.py:24:56: TVRK-W303 FK type mismatch: `product_id` is `str` but `Product.id` is `int`\n"
         "Found 1 problem (1 warnings) in 1 files (checked 5 files).\n",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        const ProcessResult r = run_tavrik({"check", fixture_path(c.fixture).string(), "--select", "all"});
        EXPECT_EQ(r.standard_output, c.report);
        EXPECT_EQ(r.standard_error, "");
        EXPECT_EQ(r.status, c.status);
    }
}

// Where SQLAlchemy derives a table name tavrik cannot read, or a class
// shares its base's table, tavrik says nothing it cannot know; each project
// keeps one real fault so the report shows it was read.
TEST(ModelPatternsEndToEnd, TablesTavrikCannotNameLeaveItSilent) {
    TAVRIK_REQUIRE_BINARY();
    struct Case {
        const char* fixture;
        const char* report;
    };
    const Case cases[] = {
        // A base computing `__tablename__` (in another file and in the same
        // one), an f-string and a name: every model has a table, the
        // migration's tables may be theirs, and so may a foreign key's.
        // Dropping a constraint named None stays wrong.
        {"models/computed_tablename",
         "migrations/versions/a1_incident_notes.py:12:24: TVRK-W704 op.drop_constraint uses None as the constraint "
         "name; name the constraint explicitly (or rely on a configured naming_convention) so the migration is "
         "reproducible and targetable\n"
         "Found 1 problem (1 warnings) in 1 files (checked 4 files).\n"},
        // A module-level `Table(...)` whose name is held in a variable: the
        // foreign key and the migration may well mean it.
        {"models/table_call_name",
         "migrations/versions/b1_audit.py:11:24: TVRK-W704 op.drop_constraint uses None as the constraint "
         "name; name the constraint explicitly (or rely on a configured naming_convention) so the migration is "
         "reproducible and targetable\n"
         "Found 1 problem (1 warnings) in 1 files (checked 2 files).\n"},
        // Flask-SQLAlchemy names `Challenges` itself; `Admins` and
        // `Moderators` (another file) inherit the unread columns of `Users`.
        {"models/flask_tables",
         "app/models.py:16:23: TVRK-H106 UniqueConstraint has no name; add name= or set a naming_convention so "
         "migrations can target it\n"
         "Found 1 problem (1 hints) in 1 files (checked 3 files).\n"},
        // `Manager` shares the employees table and `Vehicle` is an abstract
        // concrete base: both are relationship targets with no table of
        // their own. A naive datetime that models inherit is reported once,
        // where its mixin declares it. `Garage.vehicle` has no key anywhere.
        {"models/inheritance",
         "app/mixins.py:7:5: TVRK-H205 DateTime column `Stamped.created_at` is timezone-naive; pass timezone=True\n"
         "app/mixins.py:8:5: TVRK-H205 DateTime column `Stamped.updated_at` is timezone-naive; pass timezone=True\n"
         "app/models.py:15:5: TVRK-H205 DateTime column `Audited.seen_at` is timezone-naive; pass timezone=True\n"
         "app/models.py:36:5: TVRK-H414 Scalar relationship `Department.manager` uses lazy=\"select\" (N+1 risk); "
         "consider lazy=\"joined\"\n"
         "app/models.py:53:5: TVRK-H406 No foreign key found for relationship `vehicle`\n"
         "app/models.py:53:5: TVRK-H414 Scalar relationship `Garage.vehicle` uses lazy=\"select\" (N+1 risk); "
         "consider lazy=\"joined\"\n"
         "Found 6 problems (6 hints) in 2 files (checked 2 files).\n"},
        // `Item.unit` is the many side of `Unit.items` whatever uselist
        // says, and so is `Ingredient.unit`, with no other side at all;
        // `Passport.person` is a real one-to-one. The models configure
        // a naming convention, which names what a migration creates but not
        // what it drops.
        {"models/relationship_shapes",
         "migrations/versions/c3_constraints.py:11:24: TVRK-W704 op.drop_constraint uses None as the constraint "
         "name; name the constraint explicitly (or rely on a configured naming_convention) so the migration is "
         "reproducible and targetable\n"
         "models.py:26:5: TVRK-H414 Scalar relationship `Item.unit` uses lazy=\"select\" (N+1 risk); consider "
         "lazy=\"joined\"\n"
         "models.py:40:5: TVRK-H407 One-to-one relationship `person` but FK column `person_id` is not unique\n"
         "models.py:49:5: TVRK-H414 Scalar relationship `Ingredient.unit` uses lazy=\"select\" (N+1 risk); consider "
         "lazy=\"joined\"\n"
         "Found 4 problems (1 warnings, 3 hints) in 2 files (checked 2 files).\n"},
        // Two models take `owner` from one mixin: what is wrong with it is
        // told once, at the line that declares it; for `Note`, `User.things`
        // points at another class.
        {"models/inherited_relationship",
         "app/models.py:11:57: TVRK-W402 `User.things.back_populates` should be \"owner\" but is \"author\"\n"
         "app/models.py:11:57: TVRK-W402 `User.things.back_populates` should be \"owner\" but is \"author\" on a "
         "relationship to `Post`\n"
         "app/models.py:17:64: TVRK-W403 Attribute `author` not found on `Post`\n"
         "[*] 1 fixable with the `--fix` option.\n"
         "Found 3 problems (3 warnings) in 1 files (checked 1 files).\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        const ProcessResult r = run_tavrik({"check", fixture_path(c.fixture).string(), "--select", "all"});
        EXPECT_EQ(r.standard_output, c.report);
        EXPECT_EQ(r.standard_error, "");
        EXPECT_EQ(r.status, 1);
    }
}

// The simplest Flask-SQLAlchemy project imports nothing of SQLAlchemy's own,
// and its plugins import only the project's modules: every file whose class
// header names `db.Model` or a class of the files read is read all the
// same. A subclass with a key of its own has its own table, named by
// Flask-SQLAlchemy after the class (`DecayChallengeV2`, two files away from
// `db.Model`, too); one without shares its base's. `Manager` is a
// relationship target SQLAlchemy finds. The typo `dynamic_challenges` is
// still reported, in the model and in the migration.
TEST(ModelPatternsEndToEnd, SubclassesInFilesWithoutAMarkerAreRead) {
    TAVRIK_REQUIRE_BINARY();
    const ProcessResult r = run_tavrik({"check", fixture_path("models/flask_subclasses").string(), "--select", "all"});
    EXPECT_EQ(r.standard_output,
              "app/teams.py:13:43: TVRK-E301 Foreign key references unknown table `dynamic_challenges`\n"
              "app/teams.py:14:5: TVRK-H414 Scalar relationship `Team.lead` uses lazy=\"select\" (N+1 risk); consider "
              "lazy=\"joined\"\n"
              "migrations/versions/a1_challenge_tables.py:13:19: TVRK-H703 Table `dynamic_challenges` not found in "
              "indexed models\n"
              "Found 3 problems (1 errors, 2 hints) in 2 files (checked 6 files).\n");
    EXPECT_EQ(r.standard_error, "");
    EXPECT_EQ(r.status, 1);
}

// A foreign key's table string is looked up in its own declarative base's
// MetaData only: a table name computed on the tests' base hides nothing on
// the application's, where `user` (meant `users`) is an Error SQLAlchemy
// refuses. On the tests' base, and on one sharing its `metadata`, the
// computed name may be the one meant, so both stay silent.
TEST(ModelPatternsEndToEnd, UnreadTableNamesSilenceForeignKeysOfTheirMetadataOnly) {
    TAVRIK_REQUIRE_BINARY();
    const ProcessResult r = run_tavrik({"check", fixture_path("models/metadata_scope").string(), "--select", "all"});
    EXPECT_EQ(r.standard_output,
              "app/models.py:17:44: TVRK-E301 Foreign key references unknown table `user`\n"
              "Found 1 problem (1 errors) in 1 files (checked 3 files).\n");
    EXPECT_EQ(r.standard_error, "");
    EXPECT_EQ(r.status, 1);
}

TEST(ModelPatternsEndToEnd, SchemaAndStatsLeaveMigrationSnapshotsOut) {
    TAVRIK_REQUIRE_BINARY();
    const std::string project = fixture_path("models/migration_classes").string();
    const ProcessResult schema = run_tavrik({"schema", project, "--format", "ascii"});
    EXPECT_EQ(schema.standard_output,
              "┌──────────────────────────┐\n"
              "│ Ingredient (ingredients) │\n"
              "├──────────────────────────┤\n"
              "│ id: int [PK,NN]          │\n"
              "│ recipe_id: int [FK,NN]   │\n"
              "├──────────────────────────┤\n"
              "│ recipe → Recipe          │\n"
              "└──────────────────────────┘\n"
              "\n"
              "┌────────────────────────────────┐\n"
              "│        Recipe (recipes)        │\n"
              "├────────────────────────────────┤\n"
              "│ id: int [PK,NN]                │\n"
              "│ title: str [NN]                │\n"
              "├────────────────────────────────┤\n"
              "│ ingredients → list[Ingredient] │\n"
              "└────────────────────────────────┘\n"
              "\n"
              "Foreign Keys:\n"
              "  Ingredient.recipe_id → recipes.id\n");
    EXPECT_EQ(schema.status, 0);

    const ProcessResult stats = run_tavrik({"stats", project});
    EXPECT_NE(stats.standard_output.find("  Models           2     (Ingredient, Recipe)\n"), std::string::npos)
        << stats.standard_output;
    EXPECT_EQ(stats.status, 0);
}

}  // namespace
}  // namespace tavrik::testing
