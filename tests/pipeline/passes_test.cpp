// The two analysis passes over an index in memory: what the first pass
// extracts and keeps, and what the second pass stores and publishes.
#include "pipeline/passes.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "../support/tree_text.hpp"
#include "parsing/python.hpp"
#include "../support/scratch_folder.hpp"
#include "util/paths.hpp"
#include "../support/concurrent_suite.hpp"

TAVRIK_CONCURRENT_SUITE(RunPass1);
TAVRIK_CONCURRENT_SUITE(Passes);
TAVRIK_CONCURRENT_SUITE(RunPass2Relink);

namespace tavrik::pipeline {
namespace {

constexpr const char* kModels = R"py(from typing import Annotated
from sqlalchemy.orm import DeclarativeBase, Mapped, mapped_column

IntPK = Annotated[int, mapped_column(primary_key=True)]


class Base(DeclarativeBase):
    pass


class Note(Base):
    id: Mapped[IntPK]
)py";

constexpr const char* kMigration = R"py(from alembic import op
from sqlalchemy.orm import DeclarativeBase

revision = "0002"
down_revision = "0001"


class Orphan(DeclarativeBase):
    pass


class Ledger(Orphan):
    pass


def upgrade():
    op.drop_constraint(None, "users")  # noqa: TVRK-W704
)py";

// A pass context that runs jobs in place and records what it publishes.
struct Recorder {
    SharedIndex index = new_workspace_index();
    std::vector<std::pair<std::string, std::vector<Diagnostic>>> published;
    int refreshes = 0;

    PassContext context() {
        PassContext c;
        c.index = index;
        c.publish = [this](const std::string& uri, const std::vector<Diagnostic>& d, const std::string*) {
            published.emplace_back(uri, d);
        };
        c.refresh_inlay_hints = [this] { ++refreshes; };
        return c;
    }

    std::vector<std::string> codes(const std::vector<Diagnostic>& diagnostics) const {
        std::vector<std::string> out;
        for (const Diagnostic& d : diagnostics) out.push_back(d.code);
        return out;
    }
};

void mark_open(WorkspaceIndex& index, const std::string& uri) { index.open_uris.insert(uri); }

using testing::tree_text;

TEST(ParseAndExtractFile, ExtractsWhatTheMarkersAnnounce) {
    struct Case {
        const char* name;
        const char* text;
        std::size_t models;
        bool migration;
        std::size_t aliases;
    };
    const Case cases[] = {
        {"models", kModels, 1, false, 1},
        // Classes of a migration script are its own snapshots, never models.
        {"migration and classes", kMigration, 0, true, 0},
        {"no marker", "class Note:\n    pass\n", 0, false, 0},
        {"a merge that imports nothing", "revision = 'b1'\ndown_revision = ('a1', 'a2')\n", 0, true, 0},
        {"down_revision read, not assigned", "def parent(m):\n    return m.down_revision\n", 0, false, 0},
        {"syntax errors still give a tree", "from sqlalchemy import (\nclass", 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<FileAnalysis> analysis = parse_and_extract_file(c.text, {}, "file:///w/note.py");
        ASSERT_TRUE(analysis.has_value());
        EXPECT_TRUE(static_cast<bool>(analysis->tree));
        EXPECT_EQ(analysis->models.size(), c.models);
        EXPECT_EQ(analysis->migration.has_value(), c.migration);
        EXPECT_EQ(analysis->type_aliases.size(), c.aliases);
    }
}

TEST(ParseAndExtractFile, ImportedNamesReadTheAliasSnapshot) {
    constexpr const char* kImporting = R"py(from sqlalchemy.orm import Mapped
from common import IntPK
from models import Base


class Note(Base):
    __tablename__ = "notes"
    id: Mapped[IntPK]
)py";
    const auto primary_key_of_note = [&](const WorkspaceAliases& snapshot) {
        const std::optional<FileAnalysis> analysis = parse_and_extract_file(kImporting, snapshot, "file:///w/notes.py");
        if (!analysis || analysis->models.size() != 1) {
            ADD_FAILURE() << "no Note";
            return false;
        }
        return analysis->models[0].columns.at("id").args.primary_key;
    };
    AliasColumnArgs primary;
    primary.primary_key = true;
    EXPECT_TRUE(primary_key_of_note({{"IntPK", {{"file:///w/common.py", primary}}}}));
    EXPECT_FALSE(primary_key_of_note({}));
}

TEST(RunPass1, StoresTheExtractionAndPublishesTheFindingsOfTheText) {
    Recorder r;
    const std::string uri = "file:///w/models.py";
    Diagnostic stale;
    stale.code = "TVRK-W102";
    r.index->file_diagnostics.insert(uri, {stale});

    run_pass1(uri, kModels, r.context());
    ASSERT_EQ(r.published.size(), 1u);
    EXPECT_EQ(r.codes(r.published[0].second), std::vector<std::string>{"TVRK-W101"});
    EXPECT_EQ(r.index->file_diagnostics.get(uri), r.published[0].second);
    EXPECT_TRUE(r.index->models_by_name.contains("Note"));
    EXPECT_TRUE(r.index->type_aliases.contains("IntPK"));
    EXPECT_FALSE(r.index->file_trees.contains(uri));  // closed: no tree kept
    EXPECT_FALSE(r.index->file_texts.contains(uri));  // callers store texts

    // The findings are selected and suppressed as the second pass would.
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> ignore;
        std::vector<std::string> codes;
    };
    std::string suppressed = kModels;
    suppressed.replace(suppressed.find("class Note(Base):"), 17, "class Note(Base):  # noqa: TVRK-W101");
    const Case cases[] = {
        {"as found", kModels, {}, {"TVRK-W101"}},
        {"ignored by the configuration", kModels, {"TVRK-W101"}, {}},
        {"suppressed on its line", suppressed, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Config config;
        config.diagnostics.ignore = c.ignore;
        r.index->set_config(config);
        r.published.clear();
        run_pass1(uri, c.text, r.context());
        ASSERT_EQ(r.published.size(), 1u);
        EXPECT_EQ(r.codes(r.published[0].second), c.codes);
    }

    // Read against the index as it now is: a table that another document
    // declares is a duplicate at once.
    r.index->set_config(Config{});
    run_pass1("file:///w/memos.py",
              "from sqlalchemy.orm import DeclarativeBase\n\nclass Memo(Base):\n    __tablename__ = \"memos\"\n",
              r.context());
    std::string taken = kModels;
    taken.insert(taken.find("    id: Mapped[IntPK]"), "    __tablename__ = \"memos\"\n");
    r.published.clear();
    run_pass1(uri, taken, r.context());
    ASSERT_EQ(r.published.size(), 1u);
    EXPECT_EQ(r.codes(r.published[0].second), std::vector<std::string>{"TVRK-E102"});

    // An open document keeps the tree of its text, beside the text.
    mark_open(*r.index, uri);
    run_pass1(uri, kModels, r.context());
    EXPECT_TRUE(r.index->reparse_bases.contains(uri));

    // A job that does not complete publishes an empty list and keeps the index.
    r.published.clear();
    PassContext failing = r.context();
    failing.run_blocking = [](std::function<void()>) { return false; };
    run_pass1(uri, "from sqlalchemy import x\n", failing);
    ASSERT_EQ(r.published.size(), 1u);
    EXPECT_TRUE(r.published[0].second.empty());
    EXPECT_TRUE(r.index->models_by_name.contains("Note"));
}

// A newer text of the document raises the flag: before the pass starts, or
// while its parse runs. Either way the pass leaves the index as it was and
// publishes nothing, not even the empty list of a failed parse.
TEST(RunPass1, APassWhoseTextANewerOneReplacedStoresAndPublishesNothing) {
    struct Case {
        const char* name;
        bool raised_before;
    };
    for (const Case c : {Case{"raised before the pass", true}, Case{"raised as the parse starts", false}}) {
        SCOPED_TRACE(c.name);
        Recorder r;
        const std::string uri = "file:///w/models.py";
        mark_open(*r.index, uri);
        run_pass1(uri, kModels, r.context());
        ASSERT_EQ(r.published.size(), 1u);
        const std::optional<ParsedText> base = r.index->reparse_bases.get(uri);
        ASSERT_TRUE(base);

        auto superseded = std::make_shared<parsing::CancelFlag>(c.raised_before ? 1 : 0);
        PassContext context = r.context();
        context.run_blocking = [superseded](std::function<void()> job) {
            superseded->store(1);
            job();
            return true;
        };
        std::string renamed = kModels;
        renamed.replace(renamed.find("class Note"), 10, "class Memo");
        run_pass1(uri, renamed, context, superseded);
        EXPECT_EQ(r.published.size(), 1u);
        EXPECT_TRUE(r.index->models_by_name.contains("Note"));
        EXPECT_FALSE(r.index->models_by_name.contains("Memo"));
        const std::optional<ParsedText> kept = r.index->reparse_bases.get(uri);
        ASSERT_TRUE(kept);
        EXPECT_EQ(*kept->text, *base->text);
    }
}

// The column names of the models `uri` holds in `index`, "(incomplete)" after
// those of a model whose columns are incomplete.
std::vector<std::string> column_names(const WorkspaceIndex& index, const std::string& uri) {
    std::vector<std::string> names;
    for (const ModelInfo& m : index.file_models.get(uri).value_or(std::vector<ModelInfo>{})) {
        for (const auto& [name, column] : m.columns) names.push_back(name);
        if (m.columns_incomplete) names.push_back("(incomplete)");
    }
    return names;
}

TEST(RunPass1, ModelsInheritFromTheBasesTheIndexHoldsForOtherFiles) {
    Recorder r;
    const std::string base_uri = "file:///w/app/db.py";
    const std::string model_uri = "file:///w/app/users.py";
    const auto base_text = [](const char* column) {
        return std::string("from sqlalchemy.orm import DeclarativeBase, Mapped, mapped_column\n"
                           "class Base(DeclarativeBase):\n    pass\n"
                           "class Model(Base):\n    __abstract__ = True\n    ") +
               column + ": Mapped[int] = mapped_column(primary_key=True)\n";
    };
    const std::string model_text =
        "from sqlalchemy.orm import Mapped\nfrom app.db import Model\n"
        "class User(Model):\n    __tablename__ = 'users'\n    name: Mapped[str]\n";
    const auto user_columns = [&] { return column_names(*r.index, model_uri); };

    // Before its base is known, the model's columns are incomplete.
    run_pass1(model_uri, model_text, r.context());
    EXPECT_EQ(user_columns(), (std::vector<std::string>{"name", "(incomplete)"}));

    run_pass1(base_uri, base_text("id"), r.context());
    run_pass1(model_uri, model_text, r.context());
    EXPECT_EQ(user_columns(), (std::vector<std::string>{"id", "name"}));

    // A changed base reaches the model at the model's next first pass.
    run_pass1(base_uri, base_text("key"), r.context());
    EXPECT_EQ(user_columns(), (std::vector<std::string>{"id", "name"}));
    run_pass1(model_uri, model_text, r.context());
    EXPECT_EQ(user_columns(), (std::vector<std::string>{"key", "name"}));

    // A migration script offers no bases: its classes are its own.
    run_pass1(base_uri, "from alembic import op\nrevision = 'r'\n" + base_text("id"), r.context());
    EXPECT_TRUE(r.index->file_models.get(base_uri).value().empty());
    run_pass1(model_uri, model_text, r.context());
    EXPECT_EQ(user_columns(), (std::vector<std::string>{"name", "(incomplete)"}));
}

// A model follows the classes it inherits from in other files, directly or
// through another class, whatever the order the passes run in: a base that
// changes while the model's first pass runs reaches the model as it is
// stored; one that changes, goes or comes later, by the next second pass.
TEST(RunPass2Relink, ModelsFollowTheirBasesInOtherFilesWhateverTheOrder) {
    Recorder r;
    const std::string base_uri = "file:///w/app/db.py";
    const std::string mixin_uri = "file:///w/app/mixins.py";
    const std::string model_uri = "file:///w/app/users.py";
    const auto base_text = [](const char* column) {
        return std::string("from sqlalchemy.orm import DeclarativeBase, Mapped, mapped_column\n"
                           "from app.mixins import Stamped\n"
                           "class Base(DeclarativeBase):\n    pass\n"
                           "class Model(Base, Stamped):\n    __abstract__ = True\n    ") +
               column + ": Mapped[int] = mapped_column(primary_key=True)\n";
    };
    const auto mixin_text = [](const char* column) {
        return std::string("from sqlalchemy.orm import Mapped, mapped_column\nclass Stamped:\n    ") + column +
               ": Mapped[int] = mapped_column()\n";
    };
    const std::string model_text =
        "from sqlalchemy.orm import Mapped\nfrom app.db import Model\n"
        "class User(Model):\n    __tablename__ = 'users'\n    name: Mapped[str]\n";
    const auto user_columns = [&] { return column_names(*r.index, model_uri); };
    run_pass1(mixin_uri, mixin_text("created"), r.context());
    run_pass1(base_uri, base_text("id"), r.context());
    run_pass1(model_uri, model_text, r.context());
    EXPECT_EQ(user_columns(), (std::vector<std::string>{"created", "id", "name"}));

    // The base changes between the model's parse and the storing of its models.
    PassContext racing = r.context();
    racing.run_blocking = [&](std::function<void()> job) {
        job();
        run_pass1(base_uri, base_text("key"), r.context());
        return true;
    };
    run_pass1(model_uri, model_text, racing);
    EXPECT_EQ(user_columns(), (std::vector<std::string>{"created", "key", "name"}));

    struct Change {
        const char* name;
        std::function<void()> apply;
        std::vector<std::string> columns;
    };
    const Change changes[] = {
        {"the base's column renamed", [&] { run_pass1(base_uri, base_text("code"), r.context()); },
         {"code", "created", "name"}},
        {"the mixin's column renamed", [&] { run_pass1(mixin_uri, mixin_text("stamp"), r.context()); },
         {"code", "name", "stamp"}},
        {"the mixin's file gone", [&] { remove_file_from_index(*r.index, mixin_uri); },
         {"code", "name", "(incomplete)"}},
        {"the mixin's file back", [&] { run_pass1(mixin_uri, mixin_text("created"), r.context()); },
         {"code", "created", "name"}},
        {"the base's file gone", [&] { remove_file_from_index(*r.index, base_uri); }, {"name", "(incomplete)"}},
        {"the base's file back", [&] { run_pass1(base_uri, base_text("id"), r.context()); },
         {"created", "id", "name"}},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        change.apply();
        run_pass2_relink(r.context(), false);
        EXPECT_EQ(user_columns(), change.columns);
        // As a first pass of the model against the same classes has it.
        const std::vector<ModelInfo> followed = r.index->file_models.get(model_uri).value();
        run_pass1(model_uri, model_text, r.context());
        EXPECT_EQ(r.index->file_models.get(model_uri).value(), followed);
    }
}

// The base text and a model of it that the tests of dependents share.
std::string shared_base_text(const std::string& column) {
    return "from sqlalchemy.orm import DeclarativeBase, Mapped, mapped_column\n"
           "class Base(DeclarativeBase):\n    pass\n"
           "class Model(Base):\n    __abstract__ = True\n    " +
           column + ": Mapped[int] = mapped_column(primary_key=True)\n";
}

std::string dependent_model_text(int n) {
    return "from sqlalchemy.orm import Mapped\nfrom app.db import Model\n"
           "class User" + std::to_string(n) + "(Model):\n    __tablename__ = 'users" + std::to_string(n) +
           "'\n    name: Mapped[str]\n";
}

// Dependents are completed outside the update moment and kept in a short
// one: what lands between the two decides what is kept. A completion that
// read classes changed since is not stored and its document stays out of
// date; one whose document was stored anew meanwhile gives way to it.
TEST(RunPass2Relink, ADependentCompletedAgainIsKeptOnlyWhileItsBasesAndModelsStand) {
    struct Case {
        const char* name;
        bool base_changes;  // or the model is stored anew
        std::vector<std::string> after_race;
        std::vector<std::string> after_next_pass;
    };
    const Case cases[] = {
        {"the base changes again", true, {"id", "name"}, {"code", "name"}},
        {"the model is stored anew", false, {"key", "name"}, {"key", "name"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder r;
        const std::string base_uri = "file:///w/app/db.py";
        const std::string model_uri = "file:///w/app/users.py";
        run_pass1(base_uri, shared_base_text("id"), r.context());
        run_pass1(model_uri, dependent_model_text(0), r.context());
        run_pass1(base_uri, shared_base_text("key"), r.context());

        WorkspaceIndex& index = *r.index;
        std::size_t stored = 0;
        const std::size_t changed = index.bases.complete_out_of_date(
            [&](const std::string& uri) { return index.file_models.get(uri); },
            [&](const std::function<void()>& keep) {
                // Between the completion against "key" and its keeping.
                if (c.base_changes) {
                    run_pass1(base_uri, shared_base_text("code"), r.context());
                } else {
                    run_pass1(model_uri, dependent_model_text(0), r.context());
                }
                const auto update = index.update_moment();
                keep();
            },
            [&](const std::string&, std::vector<ModelInfo>, const parsing::TableNaming&) { ++stored; });
        EXPECT_EQ(changed, 0u);
        EXPECT_EQ(stored, 0u);
        EXPECT_EQ(column_names(index, model_uri), c.after_race);

        run_pass2_relink(r.context(), false);
        EXPECT_EQ(column_names(index, model_uri), c.after_next_pass);
        const std::vector<ModelInfo> followed = index.file_models.get(model_uri).value();
        run_pass1(model_uri, dependent_model_text(0), r.context());
        EXPECT_EQ(index.file_models.get(model_uri).value(), followed);
    }
}

// Second passes complete many dependents while their base keeps changing
// and readers hold the read moment: each document is seen whole, and once
// the edits stop, one more pass leaves every dependent as its own first pass
// against the same classes has it.
TEST(RunPass2Relink, DependentsFollowABaseThatChangesWhileTheyAreCompleted) {
    constexpr int kDependents = 40;
    Recorder r;
    // Nothing is published: the passes run on several threads.
    PassContext quiet;
    quiet.index = r.index;
    const std::string base_uri = "file:///w/app/db.py";
    const auto model_uri = [](int n) { return "file:///w/app/users" + std::to_string(n) + ".py"; };
    const std::string columns[] = {"id", "key", "code"};
    run_pass1(base_uri, shared_base_text(columns[0]), quiet);
    for (int n = 0; n < kDependents; ++n) run_pass1(model_uri(n), dependent_model_text(n), quiet);

    std::atomic<bool> editing{true};
    std::atomic<int> torn{0};
    std::thread relinker([&] {
        while (editing) run_pass2_relink(quiet, false);
    });
    std::thread reader([&] {
        while (editing) {
            const auto moment = r.index->read_moment();
            for (int n = 0; n < kDependents; ++n) {
                const std::vector<std::string> names = column_names(*r.index, model_uri(n));
                if (names.size() != 2 || names[1] != "name") ++torn;
            }
        }
    });
    for (int edit = 1; edit <= 60; ++edit) run_pass1(base_uri, shared_base_text(columns[edit % 3]), quiet);
    editing = false;
    relinker.join();
    reader.join();
    EXPECT_EQ(torn.load(), 0);

    run_pass2_relink(quiet, false);
    for (int n = 0; n < kDependents; ++n) {
        SCOPED_TRACE(model_uri(n));
        EXPECT_EQ(column_names(*r.index, model_uri(n)), (std::vector<std::string>{columns[60 % 3], "name"}));
        const std::vector<ModelInfo> followed = r.index->file_models.get(model_uri(n)).value();
        run_pass1(model_uri(n), dependent_model_text(n), quiet);
        EXPECT_EQ(r.index->file_models.get(model_uri(n)).value(), followed);
    }
}

// An open document reparses from the tree of its previous text; whatever the
// edits, the index must hold what a fresh parse of the new text gives.
TEST(RunPass1, AnOpenDocumentsEditsExtractAsAFreshParseDoes) {
    Recorder r;
    const std::string uri = "file:///w/models.py";
    mark_open(*r.index, uri);
    std::string renamed = kModels;
    renamed.replace(renamed.find("class Note"), 10, "class Memo");
    // Lone line continuations by the ten thousand: the parse runs out of its
    // time budget long before it could end.
    std::string refused = "x = (1 \\\n";
    for (int i = 0; i < 70000; ++i) refused += "\\\n";
    const std::string broken = renamed.substr(0, renamed.find("id:")) + "    id: Mapped[IntPK\n";
    struct Step {
        const char* name;
        std::string text;
        bool parsed;
    };
    const Step steps[] = {
        {"first parse", kModels, true},
        {"class renamed", renamed, true},
        {"text refused", "from sqlalchemy.orm import Mapped\n" + refused, false},
        {"after a refusal", kModels, true},
        {"a syntax error", broken, true},
        {"mended", renamed, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        run_pass1(uri, step.text, r.context());
        EXPECT_EQ(r.index->reparse_bases.contains(uri), step.parsed);
        if (!step.parsed) continue;
        const std::optional<FileAnalysis> fresh = parse_and_extract_file(step.text, snapshot_type_aliases(*r.index), uri);
        ASSERT_TRUE(fresh.has_value());
        // The declarative roots are settled against the workspace's classes,
        // which a fresh extraction has not seen.
        std::optional<std::vector<ModelInfo>> stored_models = r.index->file_models.get(uri);
        ASSERT_TRUE(stored_models.has_value());
        for (ModelInfo& model : *stored_models) model.metadata_roots.clear();
        EXPECT_EQ(stored_models, fresh->models);
        const std::optional<ParsedText> stored = r.index->reparse_bases.get(uri);
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(*stored->text, step.text);
        EXPECT_EQ(tree_text(stored->tree), tree_text(fresh->tree));
    }

    // A closed document keeps neither a tree nor the text beside it.
    r.index->open_uris.remove(uri);
    run_pass1(uri, kModels, r.context());
    EXPECT_FALSE(r.index->reparse_bases.contains(uri));
    EXPECT_FALSE(r.index->file_trees.contains(uri));
}

// The environment comes from where the document lies, whichever text it has.
TEST(RunPass1, PlacesAMigrationInTheEnvironmentAboveIt) {
    testing::ScratchFolder tree;
    tree.file("tenant/env.py", "from alembic import context\n");
    const std::string script = util::path_to_file_uri(tree.path("tenant/versions/b1.py")).value();
    const std::string loose = util::path_to_file_uri(tree.path("loose/b1.py")).value();
    Recorder r;
    run_pass1(script, "revision = 'b1'\ndown_revision = ('a1', 'a2')\n", r.context());
    run_pass1(loose, "from alembic import op\nrevision = 'b1'\n", r.context());
    ASSERT_TRUE(r.index->file_migrations.contains(script));
    EXPECT_EQ(r.index->file_migrations.get(script)->environment, util::path_to_file_uri(tree.path("tenant")).value());
    ASSERT_TRUE(r.index->file_migrations.contains(loose));
    EXPECT_EQ(r.index->file_migrations.get(loose)->environment, "");
}

// An env.py that comes while a migration's first pass runs, after the pass
// looked for its environment: the watcher regroups the migrations the index
// holds, which this one is not yet among. Stored after the change, the
// migration is placed again and lands in the new environment.
TEST(RunPass1, AMigrationStoredAfterItsEnvironmentChangedLandsInTheNewOne) {
    testing::ScratchFolder tree;
    const auto uri = [&tree](const char* relative) { return util::path_to_file_uri(tree.path(relative)).value(); };
    const std::string script = uri("migrations/versions/0001.py");
    Recorder r;
    // The folder's environment is known from a sibling, before env.py exists.
    run_pass1(uri("migrations/versions/0002.py"), "revision = '0002'\ndown_revision = '0001'\n", r.context());
    ASSERT_EQ(r.index->file_migrations.get(uri("migrations/versions/0002.py"))->environment, "");

    PassContext context = r.context();
    context.run_blocking = [&](std::function<void()> job) {
        job();
        tree.file("migrations/env.py", "from alembic import context\n");
        r.index->migration_environments.forget_all();
        return true;
    };
    run_pass1(script, "revision = '0001'\ndown_revision = None\n", context);
    ASSERT_TRUE(r.index->file_migrations.contains(script));
    EXPECT_EQ(r.index->file_migrations.get(script)->environment, uri("migrations"));
}

// A first pass that does not finish leaves requests no tree of the text
// before it: the document's tree is parsed from its new text.
TEST(RunPass1, AnUnfinishedPassLeavesNoTreeOfTheOlderText) {
    Recorder r;
    const std::string uri = "file:///w/models.py";
    mark_open(*r.index, uri);
    run_pass1(uri, kModels, r.context());
    const std::string shifted = "\n\n\n" + std::string(kModels);
    PassContext unfinished = r.context();
    unfinished.run_blocking = [](std::function<void()>) { return false; };
    run_pass1(uri, shifted, unfinished);
    const SyntaxTree tree = document_tree(*r.index, uri, shifted);
    const SyntaxTree fresh = parsing::parse_python(shifted);
    ASSERT_TRUE(tree);
    // The trees print alike; where their first statement starts tells them apart.
    const auto first_row = [](const SyntaxTree& t) { return ts_node_start_point(ts_node_child(t.root(), 0)).row; };
    EXPECT_EQ(first_row(tree), first_row(fresh));
    EXPECT_EQ(tree_text(tree), tree_text(fresh));
}

// A pass publishes a list only while the document still has the text the
// list was computed from; the pass of the newer text publishes its own.
TEST(Passes, PublishOnlyTheListsOfTheStoredTexts) {
    Recorder r;
    const std::string uri = "file:///w/models.py";
    const std::string edited = std::string(kModels) + "\n\nclass Memo(Base):\n    id: Mapped[IntPK]\n";
    Diagnostic earlier;
    earlier.code = "TVRK-W102";
    {
        const auto update = r.index->update_moment();
        store_document_text(*r.index, uri, edited);
    }
    r.index->file_diagnostics.insert(uri, {earlier});
    struct Case {
        const char* name;
        std::function<void(const PassContext&)> pass;
    };
    const Case cases[] = {
        {"a first pass", [&](const PassContext& c) { run_pass1(uri, kModels, c); }},
        {"a first pass whose job did not finish",
         [&](const PassContext& c) {
             PassContext unfinished = c;
             unfinished.run_blocking = [](std::function<void()>) { return false; };
             run_pass1(uri, kModels, unfinished);
         }},
        {"the scan's first pass",
         [&](const PassContext& c) {
             finish_pass1(uri, parse_and_extract_file(kModels, {}, uri), c, std::make_shared<const std::string>(kModels));
         }},
        // The index holds the extraction of the older text: the second pass
        // leaves the document to the first pass of its stored text.
        {"a second pass", [&](const PassContext& c) { run_pass2_relink(c, false); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        r.published.clear();
        c.pass(r.context());
        EXPECT_TRUE(r.published.empty());
        EXPECT_EQ(r.index->file_diagnostics.get(uri), std::vector<Diagnostic>{earlier});
    }

    // A text stored while the second pass computes makes its list out of
    // date before it is stored and published; the other documents' go out.
    const std::string other = "file:///w/other.py";
    run_pass1(uri, edited, r.context());
    run_pass1(other, kModels, r.context());
    PassContext editing = r.context();
    editing.run_each = [&](std::size_t count, std::function<void(std::size_t)> work) {
        for (std::size_t i = 0; i < count; ++i) work(i);
        const auto update = r.index->update_moment();
        store_document_text(*r.index, uri, edited);
        return true;
    };
    r.published.clear();
    run_pass2_relink(editing, false);
    ASSERT_EQ(r.published.size(), 1u);
    EXPECT_EQ(r.published[0].first, other);
}

// While one document is stored again unchanged, another document's rules
// never see its models, tables or revision withdrawn and not yet back: every
// list published for the reader is the one it has in a quiet index.
TEST(RunPass1, AnotherDocumentsUpdateIsSeenWhole) {
    constexpr const char* kUsers = R"py(from sqlalchemy import Column, Integer, Table
from sqlalchemy.orm import DeclarativeBase, Mapped, mapped_column


class Base(DeclarativeBase):
    pass


class User(Base):
    __tablename__ = "users"
    id: Mapped[int] = mapped_column(primary_key=True)


tags = Table("tags", Base.metadata, Column("id", Integer, primary_key=True))
)py";
    constexpr const char* kPosts = R"py(from sqlalchemy import ForeignKey
from sqlalchemy.orm import DeclarativeBase, Mapped, mapped_column, relationship


class Base(DeclarativeBase):
    pass


class Post(Base):
    __tablename__ = "posts"
    id: Mapped[int] = mapped_column(primary_key=True)
    user_id: Mapped[int] = mapped_column(ForeignKey("users.id"))
    tag_id: Mapped[int] = mapped_column(ForeignKey("tags.id"))
    user: Mapped["User"] = relationship("User")
)py";
    struct Case {
        const char* name;
        const char* written;  // stored again and again
        const char* read;     // checked meanwhile
    };
    const Case cases[] = {
        {"models and tables", kUsers, kPosts},
        {"revisions", "from alembic import op\nrevision = 'a1'\ndown_revision = None\n",
         "from alembic import op\nrevision = 'b1'\ndown_revision = 'a1'\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SharedIndex index = new_workspace_index();
        const std::string written = "file:///w/written.py";
        const std::string read = "file:///w/read.py";
        std::mutex mutex;
        std::vector<std::vector<Diagnostic>> lists;
        PassContext context;
        context.index = index;
        context.publish = [&](const std::string& uri, const std::vector<Diagnostic>& d, const std::string*) {
            const std::lock_guard lock(mutex);
            if (uri == read) lists.push_back(d);
        };
        run_pass1(written, c.written, context);
        run_pass1(read, c.read, context);
        ASSERT_EQ(lists.size(), 1u);
        const std::vector<Diagnostic> quiet = lists[0];

        std::atomic<bool> reading{true};
        std::thread writer([&] {
            while (reading) run_pass1(written, c.written, context);
        });
        for (int i = 0; i < 400; ++i) run_pass1(read, c.read, context);
        reading = false;
        writer.join();
        for (const std::vector<Diagnostic>& list : lists) ASSERT_EQ(list, quiet);
    }
}

TEST(RunPass2Relink, StoresAndPublishesSelectedUnsuppressedListsPerDocument) {
    Recorder r;
    const std::string models = "file:///w/models.py";
    const std::string migration = "file:///w/0002.py";
    run_pass1(models, kModels, r.context());
    run_pass1(migration, kMigration, r.context());
    r.index->file_texts.insert(migration, kMigration);
    r.published.clear();

    run_pass2_relink(r.context(), true);
    // Each document comes once, with its whole list: the migration document
    // has no model findings (its classes are the script's own), only its
    // migration findings.
    std::map<std::string, std::vector<std::vector<std::string>>> by_uri;
    for (const auto& [uri, list] : r.published) by_uri[uri].push_back(r.codes(list));
    ASSERT_EQ(by_uri[migration].size(), 1u);
    ASSERT_EQ(by_uri[models].size(), 1u);
    EXPECT_EQ(by_uri[migration][0], (std::vector<std::string>{"TVRK-W701", "TVRK-H703"}));
    EXPECT_EQ(r.codes(*r.index->file_diagnostics.get(migration)), by_uri[migration][0]);
    EXPECT_EQ(r.refreshes, 1);

    // A migration document without a models entry is published all the same.
    r.index->file_models.remove(migration);
    r.published.clear();
    run_pass2_relink(r.context(), false);
    by_uri.clear();
    for (const auto& [uri, list] : r.published) by_uri[uri].push_back(r.codes(list));
    ASSERT_EQ(by_uri[migration].size(), 1u);
    EXPECT_EQ(by_uri[migration][0], (std::vector<std::string>{"TVRK-W701", "TVRK-H703"}));
    run_pass1(migration, kMigration, r.context());

    // Without a stored text "# noqa" cannot be read; an ignored code goes everywhere.
    r.index->file_texts.remove(migration);
    Config config;
    config.diagnostics.ignore = {"TVRK-W701"};
    r.index->set_config(config);
    r.published.clear();
    run_pass2_relink(r.context(), false);
    EXPECT_EQ(r.codes(*r.index->file_diagnostics.get(migration)), (std::vector<std::string>{"TVRK-H703", "TVRK-W704"}));
    EXPECT_EQ(r.refreshes, 1);

    // Checked side by side, in any order, the pass stores and publishes the
    // same lists in the same order as in place.
    const auto published_before = [&] {
        r.published.clear();
        run_pass2_relink(r.context(), false);
        return r.published;
    }();
    PassContext reversed = r.context();
    reversed.run_each = [](std::size_t count, std::function<void(std::size_t)> work) {
        for (std::size_t i = count; i-- > 0;) work(i);
        return true;
    };
    r.published.clear();
    run_pass2_relink(reversed, false);
    EXPECT_EQ(r.published, published_before);
    // Checks that did not all run store and publish nothing.
    PassContext failing = r.context();
    failing.run_each = [](std::size_t, std::function<void(std::size_t)>) { return false; };
    r.published.clear();
    run_pass2_relink(failing, true);
    EXPECT_TRUE(r.published.empty());
    EXPECT_EQ(r.refreshes, 1);

    // An aborted pass stops before its next document.
    r.published.clear();
    run_pass2_relink(r.context(), true, [] { return true; });
    EXPECT_TRUE(r.published.empty());
    EXPECT_EQ(r.refreshes, 1);
}

}  // namespace
}  // namespace tavrik::pipeline
