// The migration rules on project trees shaped like real Alembic projects:
// merge revisions that import nothing, several environments in one
// workspace, constraint operations that take the table second, operations
// that plugins add to `op`, and tables that later migrations drop or rename.
// `check` and `stats` run as processes; the heads they count are the heads
// that Alembic lists for each environment.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_support.hpp"

namespace tavrik::testing {
namespace {

TEST(MigrationsEndToEnd, CheckReportsWhatAlembicWouldSee) {
    TAVRIK_REQUIRE_BINARY();
    struct Case {
        const char* fixture;
        std::string report;
    };
    const Case cases[] = {
        // 1a2b -> {2b3c, 3c4d} -> merge 4d5e -> 5e6f -> {6f70, 7081} -> merge
        // 8192. Both merges import nothing; Alembic's one head is 8192. The
        // helper script reads `down_revision` but assigns neither name.
        {"merge_without_import", "All checks passed! (checked 11 files)\n"},
        // core and tenant have one head each; analytics forks, and only its
        // two heads are listed.
        {"two_environments",
         "analytics/versions/0391c8d9e0f1_add_event_source.py:9:12: TVRK-W702 Multiple head revisions detected: "
         "0391c8d9e0f1, f4a6b7c8d9e0\n"
         "analytics/versions/f4a6b7c8d9e0_add_event_kind.py:9:12: TVRK-W702 Multiple head revisions detected: "
         "0391c8d9e0f1, f4a6b7c8d9e0\n"
         "Found 2 problems (2 warnings) in 2 files (checked 11 files).\n"},
        // The table is the second argument of create_primary_key and
        // create_exclude_constraint; a None name there is unnamed.
        {"constraint_tables",
         "migrations/versions/0001_release_keys.py:16:51: TVRK-H703 Table `release_archive` not found in indexed "
         "models\n"
         "migrations/versions/0001_release_keys.py:20:48: TVRK-H703 Table `release_archive` not found in indexed "
         "models\n"
         "migrations/versions/0002_unnamed_keys.py:14:27: TVRK-W704 op.create_primary_key uses None as the "
         "constraint name; name the constraint explicitly (or rely on a configured naming_convention) so the "
         "migration is reproducible and targetable\n"
         "migrations/versions/0002_unnamed_keys.py:15:34: TVRK-W704 op.create_exclude_constraint uses None as the "
         "constraint name; name the constraint explicitly (or rely on a configured naming_convention) so the "
         "migration is reproducible and targetable\n"
         "Found 4 problems (2 warnings, 2 hints) in 2 files (checked 4 files).\n"},
        // sync_enum_values comes from a plugin: its "public" is a schema.
        {"plugin_operations",
         "migrations/versions/0001_order_status.py:16:21: TVRK-H703 Table `shipments` not found in indexed models\n"
         "Found 1 problem (1 hints) in 1 files (checked 3 files).\n"},
        // legacy_sessions is dropped and old_profiles renamed by later
        // upgrades of db; reports is dropped only by a downgrade, and
        // audit_log only by the other environment, so both stay reported.
        {"retired_tables",
         "db/versions/bb02c3d4e5f6_more_columns.py:16:19: TVRK-H703 Table `reports` not found in indexed models\n"
         "db/versions/bb02c3d4e5f6_more_columns.py:17:19: TVRK-H703 Table `audit_log` not found in indexed models\n"
         "db/versions/bb02c3d4e5f6_more_columns.py:21:20: TVRK-H703 Table `audit_log` not found in indexed models\n"
         "db/versions/bb02c3d4e5f6_more_columns.py:22:20: TVRK-H703 Table `reports` not found in indexed models\n"
         "Found 4 problems (4 hints) in 1 files (checked 8 files).\n"},
        // Revisions and tables written with prefixes are read; a revision
        // given by an f-string or a name is unknown, so no chain or head
        // finding can be told: no W701 for "0002", no W702 for 0003 and 0004.
        {"string_literals",
         "migrations/versions/0003_archive.py:10:19: TVRK-H703 Table `release_archive` not found in indexed "
         "models\n"
         "Found 1 problem (1 hints) in 1 files (checked 6 files).\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        const std::string root = fixture_path(std::string("migrations/") + c.fixture).string();
        const ProcessResult r = run_tavrik({"check", root, "--select", "all"});
        EXPECT_EQ(r.standard_output, c.report);
        EXPECT_EQ(r.standard_error, "");
        EXPECT_EQ(r.status, c.report.starts_with("All checks passed!") ? 0 : 1);
    }
}

// `stats` counts the heads of every environment, as W702 sees them.
TEST(MigrationsEndToEnd, StatsCountsTheHeadsOfEachEnvironment) {
    TAVRIK_REQUIRE_BINARY();
    struct Case {
        const char* fixture;
        const char* heads;
    };
    const Case cases[] = {
        {"merge_without_import", "\"migration_heads\": 1,"},
        {"two_environments", "\"migration_heads\": 4,"},
        {"retired_tables", "\"migration_heads\": 2,"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        const std::string root = fixture_path(std::string("migrations/") + c.fixture).string();
        const ProcessResult r = run_tavrik({"stats", root, "--output-format", "json"});
        EXPECT_NE(r.standard_output.find(c.heads), std::string::npos) << r.standard_output;
        EXPECT_EQ(r.status, 0);
    }
}

}  // namespace
}  // namespace tavrik::testing
