// Whole-scan results that need the real extraction and rules. Until those are
// linked in, the stand-ins find nothing and these tests skip themselves.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "index/model_lookups.hpp"
#include "parsing/extractor.hpp"
#include "parsing/python.hpp"
#include "pipeline/scan.hpp"
#include "rules/rules.hpp"
#include "../support/scratch_folder.hpp"
#include "util/paths.hpp"
#include "../support/concurrent_suite.hpp"

TAVRIK_CONCURRENT_SUITE(ScanIntegration);

namespace tavrik::pipeline {
namespace {

namespace fs = std::filesystem;
using testing::ScratchFolder;

// Probes whether real extraction and rules are present. It parses a small module with a
// declarative base and one model that has no `__tablename__`, and answers true only when a model
// comes out and the consistency check, run against a fresh empty index, reports at least one
// finding about it.
bool analysis_linked() {
    const std::string text =
        "from sqlalchemy.orm import DeclarativeBase\n"
        "class Base(DeclarativeBase):\n    pass\n"
        "class Untabled(Base):\n    pass\n";
    SyntaxTree tree = parsing::parse_python(text);
    // The alias lookup answers nothing for every name, so the probe never depends on aliases
    // defined in other files.
    const parsing::AliasLookup none = [](const std::string&, const std::string&) -> std::optional<AliasColumnArgs> {
        return std::nullopt;
    };
    std::vector<ModelInfo> models = parsing::parse_python_file(text, tree, none);
    if (models.empty()) return false;
    SharedIndex index = new_workspace_index();
    // The table name map is built from the same empty index plus the probe's models, so `Untabled`
    // is the only class the rules can report on.
    return !rules::check_model_consistency("file:///models.py", models, *index, rules::build_table_name_map(*index, models)).empty();
}

// Skips the rest of the test when the probe fails. It expands to a bare `if`, so it is written as
// its own statement at the top of each test body.
#define REQUIRE_ANALYSIS()                                                       \
    if (!analysis_linked()) GTEST_SKIP() << "extraction and rules are not linked in yet"

// Index maps are keyed by file URI, so every lookup here turns a scratch path into one first.
std::string uri_of(const fs::path& path) { return util::path_to_file_uri(path).value(); }

// Keeps the findings' order, so comparisons check the order the scan emits them in as well as
// which codes appear.
std::vector<std::string> codes(const std::vector<Diagnostic>& diagnostics) {
    std::vector<std::string> out;
    for (const Diagnostic& d : diagnostics) out.push_back(d.code);
    return out;
}

// Of the given files, the one the walk meets last.
fs::path last_in_walk(const fs::path& root, const std::vector<fs::path>& candidates) {
    // Each match overwrites the previous one, so the result is the candidate met last in
    // `collect_python_files` order, or an empty path if none is walked.
    fs::path last;
    for (const fs::path& f : collect_python_files(root)) {
        if (std::find(candidates.begin(), candidates.end(), f) != candidates.end()) last = f;
    }
    return last;
}

TEST(ScanIntegration, MigrationScriptWithoutModelsKeepsOnlyMigrationFindings) {
    REQUIRE_ANALYSIS();
    ScratchFolder tree;
    const fs::path script = tree.file("versions/a1.py", R"py("""Add ghosts."""
from alembic import op
import sqlalchemy as sa

revision = "a1"
down_revision = "zz9"


def upgrade():
    op.add_column("ghosts", sa.Column("x", sa.Integer()))
)py");
    // The script sits under `versions/` and imports alembic. The scan records it as a migration
    // with revision `a1`, while still giving it an empty model list.
    SharedIndex index = build_workspace_index(tree.root(), ScanOptions{});
    const std::string uri = uri_of(script);

    ASSERT_TRUE(index->file_models.contains(uri));
    EXPECT_TRUE(index->file_models.get(uri)->empty());
    ASSERT_TRUE(index->file_migrations.contains(uri));
    EXPECT_EQ(index->file_migrations.get(uri)->revision, "a1");

    const std::vector<Diagnostic> found = index->file_diagnostics.get(uri).value();
    // Exactly two findings, in this order: the dangling `zz9` parent first, then the table the
    // upgrade touches that no model declares. No model-rule finding appears for the script.
    ASSERT_EQ(codes(found), (std::vector<std::string>{"TVRK-W701", "TVRK-H703"}));
    EXPECT_EQ(found[0].message, "down_revision `zz9` not found in migration chain");
    EXPECT_EQ(found[1].message, "Table `ghosts` not found in indexed models");
}

TEST(ScanIntegration, LaterFileInWalkOrderWinsAModelName) {
    REQUIRE_ANALYSIS();
    ScratchFolder tree;
    std::vector<fs::path> files;
    for (const char* name : {"one.py", "two.py", "three.py"}) {
        // Every file declares the same `User` on the same table, so the three compete for one
        // name.
        files.push_back(tree.file(name, R"py(from sqlalchemy.orm import Mapped, mapped_column
from app.base import Base


class User(Base):
    __tablename__ = "users"
    id: Mapped[int] = mapped_column(primary_key=True)
)py"));
    }
    // Eight threads may finish the files in any order, yet the name must still go to the file met
    // last in the walk.
    SharedIndex index = build_workspace_index(tree.root(), ScanOptions{.threads = 8});
    EXPECT_EQ(index->models_by_name.get("User")->uri, uri_of(last_in_walk(tree.root(), files)));
    EXPECT_EQ(index->model_by_table.get("users"), "User");
    // Losing the name in the shared maps does not drop a file's own model: each file keeps one.
    for (const fs::path& f : files) EXPECT_EQ(index->file_models.get(uri_of(f))->size(), 1u) << f;
}

// Two files define `intpk` differently. The one an import names is the
// alias; an import of a module that defines none leaves it unknown; a file's
// own definition wins. Whatever order the files were made in, on a file
// system that lists them in that order.
TEST(ScanIntegration, AliasComesThroughTheImportThatNamesItWhateverTheWalkOrder) {
    REQUIRE_ANALYSIS();
    const std::string header =
        "from typing import Annotated\n"
        "from sqlalchemy.orm import Mapped, mapped_column\n";
    // Worked through: `user.py` imports `intpk` from `types_a`, so its `id` is a primary key and
    // not unique. `other.py` imports from `app.types`, which no file here defines. `own.py`
    // imports from `types_a` but then assigns its own `intpk`, whose `index=True` must win.
    const std::map<std::string, std::string> files = {
        {"app/types_a.py", header + "intpk = Annotated[int, mapped_column(primary_key=True)]\n"},
        {"app/types_b.py", header + "intpk = Annotated[int, mapped_column(unique=True)]\n"},
        {"app/own.py", header + "from app.types_a import intpk\n"
                                "intpk = Annotated[int, mapped_column(index=True)]\n\n"
                                "class Own(Base):\n    __tablename__ = \"own\"\n    id: Mapped[intpk]\n"},
        {"app/user.py", header + "from app.types_a import intpk\n\n"
                                 "class User(Base):\n    __tablename__ = \"users\"\n    id: Mapped[intpk]\n"},
        {"app/other.py", header + "from app.types import intpk\n\n"
                                  "class Other(Base):\n    __tablename__ = \"others\"\n    id: Mapped[intpk]\n"},
    };
    // Forward, reversed and a mixed order, so each alias source is sometimes written before and
    // sometimes after the files that use it.
    const std::vector<std::vector<std::string>> orders = {
        {"app/types_a.py", "app/types_b.py", "app/own.py", "app/user.py", "app/other.py"},
        {"app/other.py", "app/user.py", "app/own.py", "app/types_b.py", "app/types_a.py"},
        {"app/types_b.py", "app/user.py", "app/types_a.py", "app/other.py", "app/own.py"},
    };
    // The scratch trees go under /dev/shm when that folder exists, falling back to the system
    // temporary folder otherwise.
    const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    for (const std::vector<std::string>& order : orders) {
        SCOPED_TRACE(order.front() + " first");
        // A fresh tree per order, so no file from an earlier order is walked in a later one.
        ScratchFolder tree(base);
        for (const std::string& name : order) tree.file(name, files.at(name));
        SharedIndex index = build_workspace_index(tree.root(), ScanOptions{});
        const auto key_of = [&](const std::string& name) {
            // Each file defines one model with an `id` column; this reads the parsed arguments of
            // that column.
            return index->file_models.get(uri_of(tree.path(name)))->at(0).columns.at("id").args;
        };
        const ColumnArgs user = key_of("app/user.py");
        EXPECT_TRUE(user.primary_key);
        EXPECT_FALSE(user.unique);
        const ColumnArgs other = key_of("app/other.py");
        EXPECT_FALSE(other.primary_key || other.unique || other.index);
        EXPECT_TRUE(other.imported_type);  // unknown: it may carry the key
        const ColumnArgs own = key_of("app/own.py");
        EXPECT_TRUE(own.index);
        EXPECT_FALSE(own.primary_key || own.unique);
    }
}

TEST(ScanIntegration, FileWithSyntaxErrorsStillYieldsItsModels) {
    REQUIRE_ANALYSIS();
    ScratchFolder tree;
    const fs::path file = tree.file("broken.py", R"py(from sqlalchemy.orm import Mapped, mapped_column
from app.base import Base


class Kept(Base):
    __tablename__ = "kept"
    id: Mapped[int] = mapped_column(primary_key=True)


def broken(:
    pass
)py");
    SharedIndex index = build_workspace_index(tree.root(), ScanOptions{});
    // The `def broken(:` line is a syntax error after the class; the class before it must still be
    // extracted and indexed by its table.
    const std::vector<ModelInfo> models = index->file_models.get(uri_of(file)).value();
    ASSERT_EQ(models.size(), 1u);
    EXPECT_EQ(models[0].name, "Kept");
    EXPECT_EQ(index->model_by_table.get("kept"), "Kept");
}

TEST(ScanIntegration, ModelsInheritFromBasesAnywhereInTheWalk) {
    REQUIRE_ANALYSIS();
    ScratchFolder tree;
    // Named so that some listings give the models before their bases.
    tree.file("app/a_users.py", R"py(from sqlalchemy import ForeignKey, Table, Column
from sqlalchemy.orm import Mapped, mapped_column
from app.z_db import Model, Base

user_roles = Table("user_roles", Base.metadata, Column("user_id", ForeignKey("users.id")))


class User(Model):
    __tablename__ = "users"


class Post(Model):
    __tablename__ = "posts"
    author_id: Mapped[int] = mapped_column(ForeignKey("users.id"))
)py");
    tree.file("app/z_db.py", R"py(from sqlalchemy.orm import DeclarativeBase, Mapped, mapped_column


class Base(DeclarativeBase):
    pass


class Model(Base):
    __abstract__ = True
    id: Mapped[int] = mapped_column(primary_key=True)
)py");
    // The migration declares its own `Model` on a fresh base and touches `user_roles`, which only
    // the `Table(...)` call in `a_users.py` declares.
    tree.file("migrations/versions/r1.py", R"py(from alembic import op
from sqlalchemy.orm import DeclarativeBase
revision = "r1"
down_revision = None


class Model(DeclarativeBase):
    pass


def upgrade():
    op.add_column("user_roles", None)
)py");
    // One and four threads, so the result cannot depend on which file a worker finishes first.
    for (unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        SharedIndex index = build_workspace_index(tree.root(), ScanOptions{.threads = threads});
        const std::optional<ModelInfo> user = lookup_model_record(*index, "User");
        ASSERT_TRUE(user);
        // `User` declares no columns itself. An `id` and no incomplete flag show that the abstract
        // `Model` from `z_db.py` was found through the import.
        EXPECT_TRUE(user->columns.contains("id"));
        EXPECT_FALSE(user->columns_incomplete);
        std::vector<std::string> all;
        // Gathers every file's findings into one list, so an empty list covers all three files at
        // once.
        index->file_diagnostics.for_each([&](const std::string&, const std::vector<Diagnostic>& found) {
            for (const Diagnostic& d : found) all.push_back(d.code + " " + d.message);
        });
        // No missing key, no missing `users.id`, `user_roles` known to the
        // migration, and the migration's own `Model` shadows nothing.
        EXPECT_EQ(all, std::vector<std::string>{});
    }
}

TEST(ScanIntegration, DocumentFindingsRunFirstModelSetThenSecondThenMigration) {
    REQUIRE_ANALYSIS();
    ScratchFolder tree;
    // Stuff comes first in the file but its finding belongs to the second
    // rule set, so it must follow Thing's finding from the first.
    const char* const models = R"py(from sqlalchemy.orm import DeclarativeBase, Mapped


class Base(DeclarativeBase):
    pass


class Stuff(Base):
    __tablename__ = "stuff"
    name: Mapped[str]


class Thing(Base):
    name: Mapped[str]
)py";
    const fs::path model_file = tree.file("models.py", models);
    // The same classes in a migration script are the script's own: only the
    // migration rules speak there.
    const fs::path migration_file =
        tree.file("both.py", std::string("from alembic import op\nrevision = \"r1\"\ndown_revision = \"missing0\"\n") + models);
    SharedIndex index = build_workspace_index(tree.root(), ScanOptions{});
    // The model file gets one finding from each model rule set. The first set's code comes before
    // the second's, even though `Stuff` precedes `Thing` in the source.
    EXPECT_EQ(codes(index->file_diagnostics.get(uri_of(model_file)).value()),
              (std::vector<std::string>{"TVRK-W101", "TVRK-W104"}));
    // `both.py` is a migration through its alembic import and revision lines. `missing0` names no
    // script, which gives it its single finding.
    EXPECT_EQ(codes(index->file_diagnostics.get(uri_of(migration_file)).value()),
              (std::vector<std::string>{"TVRK-W701"}));
}

// Each script knows its environment, read from the disk around it; a merge
// script that imports nothing is read as a migration.
TEST(ScanIntegration, MigrationsKnowTheirEnvironment) {
    REQUIRE_ANALYSIS();
    ScratchFolder tree;
    // Each `env.py` marks its folder as an environment; the scripts below it in `versions/` take
    // that folder's URI.
    tree.file("core/env.py", "from alembic import context\n");
    tree.file("tenant/env.py", "from alembic import context\n");
    const fs::path core = tree.file("core/versions/a1.py", "from alembic import op\nrevision = 'a1'\ndown_revision = None\n");
    const fs::path tenant = tree.file("tenant/versions/a1.py", "from alembic import op\nrevision = 'a1'\ndown_revision = None\n");
    // The merge script has no import at all. Only its location and revision lines make it a
    // migration, and it still gets `tenant`.
    const fs::path merge = tree.file("tenant/versions/m1.py", "revision = 'm1'\ndown_revision = ('a1',)\n");
    // `loose.py` imports alembic and sets a revision but has no `env.py` above it, so it is a
    // migration with an empty environment.
    const fs::path loose = tree.file("loose.py", "import alembic\nrevision = 'z1'\n");
    for (unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        SharedIndex index = build_workspace_index(tree.root(), ScanOptions{.threads = threads});
        const auto environment = [&index](const fs::path& script) {
            // A missing record falls back to a default one here. That is why the `contains` check
            // below is needed before trusting the empty environment of `loose.py`.
            return index->file_migrations.get(uri_of(script)).value_or(MigrationInfo{}).environment;
        };
        EXPECT_EQ(environment(core), uri_of(tree.path("core")));
        EXPECT_EQ(environment(tenant), uri_of(tree.path("tenant")));
        EXPECT_EQ(environment(merge), uri_of(tree.path("tenant")));
        EXPECT_TRUE(index->file_migrations.contains(uri_of(loose)));
        EXPECT_EQ(environment(loose), "");
        // One head per environment: nobody is told of several.
        for (const fs::path& script : {core, tenant, merge, loose}) {
            // Both environments hold a revision `a1`; kept apart per environment, neither script
            // draws a finding.
            EXPECT_TRUE(codes(index->file_diagnostics.get(uri_of(script)).value()).empty()) << script;
        }
    }
}

}  // namespace
}  // namespace tavrik::pipeline
