#include "index/index.hpp"
#include "index/model_lookups.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../support/tree_text.hpp"
#include "parsing/python.hpp"
#include "../support/concurrent_suite.hpp"

TAVRIK_CONCURRENT_SUITE(WorkspaceIndex);

namespace tavrik {
namespace {

ModelInfo model(std::string name, std::optional<std::string> table) {
    ModelInfo m;
    m.name = std::move(name);
    m.tablename = std::move(table);
    return m;
}

TEST(WorkspaceIndex, LaterFileWinsAndRemovalGivesTheNamesBack) {
    auto index = new_workspace_index();
    index_file_models(*index, "file:///a.py", {model("User", "users")});
    index_file_models(*index, "file:///b.py", {model("User", "users")});
    EXPECT_EQ(index->models_by_name.get("User")->uri, "file:///b.py");

    index_file_models(*index, "file:///a.py", {model("User", "users")});
    EXPECT_EQ(index->models_by_name.get("User")->uri, "file:///a.py");

    // The other document's model of the same name and table is the one left.
    remove_file_from_index(*index, "file:///a.py");
    EXPECT_EQ(index->models_by_name.get("User")->uri, "file:///b.py");
    EXPECT_EQ(index->model_by_table.get("users"), "User");
    EXPECT_TRUE(index->file_models.contains("file:///b.py"));

    remove_file_from_index(*index, "file:///b.py");
    EXPECT_FALSE(index->models_by_name.contains("User"));
    EXPECT_FALSE(index->model_by_table.contains("users"));
    EXPECT_EQ(index->models_named.size(), 0u);
    EXPECT_EQ(index->models_of_table.size(), 0u);
}

// A document that shadowed another's table or class name for a while, as an
// unsaved buffer does, leaves both to it when its models go or change.
TEST(WorkspaceIndex, ShadowedNamesAndTablesComeBackInOrder) {
    struct Case {
        const char* name;
        std::vector<ModelInfo> shadowing;  // the models of b.py
        std::vector<ModelInfo> then;       // b.py's models afterwards; removed when empty
    };
    const Case cases[] = {
        {"another class on the same table, removed", {model("Account", "users")}, {}},
        {"the same class, edited away", {model("User", "users")}, {model("Other", "others")}},
        {"the same class on another table, removed", {model("User", "accounts")}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto index = new_workspace_index();
        index_file_models(*index, "file:///a.py", {model("User", "users")});
        index_file_models(*index, "file:///b.py", c.shadowing);
        if (c.then.empty()) {
            remove_file_from_index(*index, "file:///b.py");
        } else {
            index_file_models(*index, "file:///b.py", c.then);
        }
        ASSERT_TRUE(index->models_by_name.contains("User"));
        EXPECT_EQ(index->models_by_name.get("User")->uri, "file:///a.py");
        EXPECT_EQ(index->model_by_table.get("users"), "User");
        EXPECT_FALSE(index->model_by_table.contains("accounts"));
        EXPECT_FALSE(index->models_by_name.contains("Account"));
        EXPECT_EQ(index->models_of_table.get("users")->size(), 1u);
    }
}

// A lookup by class name reads the model of that name in the document that
// holds it, however the document's models were ordered when indexed; a name
// given twice names neither.
TEST(ModelLookups, ReadTheFirstModelOfTheNameInItsDocument) {
    struct Case {
        const char* name;
        std::vector<std::vector<ModelInfo>> versions;  // a.py indexed with each list in turn
        const char* looked_up;
        std::optional<std::string> table;  // of the model found; none: not found
    };
    const Case cases[] = {
        {"the last of many", {{model("A", "a"), model("B", "b"), model("C", "c")}}, "C", "c"},
        {"a name given twice", {{model("B", "first"), model("A", "a"), model("B", "second")}}, "B", std::nullopt},
        {"reordered by a new version",
         {{model("A", "a"), model("B", "b")}, {model("C", "c"), model("B", "b2"), model("A", "a2")}},
         "A",
         "a2"},
        {"gone in a new version", {{model("A", "a"), model("B", "b")}, {model("B", "b")}}, "A", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto index = new_workspace_index();
        for (const auto& version : c.versions) index_file_models(*index, "file:///a.py", version);
        const std::optional<ModelInfo> found = lookup_model_record(*index, c.looked_up);
        ASSERT_EQ(found.has_value(), c.table.has_value());
        if (found) {
            EXPECT_EQ(found->tablename, c.table);
        }
    }

    // A location that does not say where its model stands still finds it.
    auto index = new_workspace_index();
    index_file_models(*index, "file:///a.py", {model("A", "a"), model("B", "b")});
    index->models_by_name.insert("B", ModelLocation{"file:///a.py", "B", {}});
    EXPECT_EQ(model_table_name(*index, "B"), "b");
}

TEST(WorkspaceIndex, EmptyModelListKeepsTheDocumentListed) {
    auto index = new_workspace_index();
    index_file_models(*index, "file:///a.py", {model("User", "users"), model("Admin", "users")});
    EXPECT_EQ(*index->model_by_table.get("users"), "Admin");
    index_file_models(*index, "file:///a.py", {});
    EXPECT_FALSE(index->models_by_name.contains("User"));
    EXPECT_FALSE(index->model_by_table.contains("users"));
    ASSERT_TRUE(index->file_models.contains("file:///a.py"));
    EXPECT_TRUE(index->file_models.get("file:///a.py")->empty());
}

TEST(WorkspaceIndex, ReindexedMigrationDropsItsOldRevision) {
    auto index = new_workspace_index();
    MigrationInfo m;
    m.revision = "abc";
    index_file_migrations(*index, "file:///v1.py", m);
    m.revision = "def";
    index_file_migrations(*index, "file:///v1.py", m);
    std::vector<std::optional<std::string>> revisions;
    index->file_migrations.for_each(
        [&](const std::string&, const MigrationInfo& migration) { revisions.push_back(migration.revision); });
    EXPECT_EQ(revisions, (std::vector<std::optional<std::string>>{"def"}));
}

TEST(WorkspaceIndex, RemovalTakesTheDocumentsAliasesAndKeepsItsOpenMark) {
    auto index = new_workspace_index();
    AliasColumnArgs primary;
    primary.primary_key = true;
    EXPECT_EQ(index_file_aliases(*index, "file:///a.py", {{"intpk", primary}, {"strpk", {}}}),
              (std::vector<std::string>{"intpk", "strpk"}));
    EXPECT_EQ(index_file_aliases(*index, "file:///b.py", {{"intpk", {}}}), std::vector<std::string>{"intpk"});
    // The same definitions again change nothing; one altered, one gone do.
    EXPECT_TRUE(index_file_aliases(*index, "file:///a.py", {{"intpk", primary}, {"strpk", {}}}).empty());
    EXPECT_EQ(index_file_aliases(*index, "file:///a.py", {{"intpk", {}}}), (std::vector<std::string>{"strpk", "intpk"}));
    index_file_aliases(*index, "file:///a.py", {{"intpk", primary}});
    index->open_uris.insert("file:///a.py");
    index_file_models(*index, "file:///a.py", {});
    remove_file_from_index(*index, "file:///a.py");
    const WorkspaceAliases expected{{"intpk", {{"file:///b.py", AliasColumnArgs{}}}}};
    EXPECT_EQ(snapshot_type_aliases(*index), expected);
    EXPECT_TRUE(index->open_uris.contains("file:///a.py"));
}

// Requests read a document through the tree of its current text, whatever
// the index keeps: the kept tree itself when it was parsed from that text,
// and otherwise a parse that gives what a fresh parse of the text gives.
TEST(DocumentTree, IsTheTreeOfTheCurrentTextWhateverTheIndexKeeps) {
    const std::string uri = "file:///w/models.py";
    const std::string before = "class Note(Base):\n    id = 1\n";
    const std::string after = "class Memo(Base):\n    id = 1\n    name = 2\n";
    const SyntaxTree tree_before = parsing::parse_python(before);
    struct Case {
        const char* name;
        bool reparse_base;  // an open document's tree beside the text it was parsed from
        bool stored_tree;   // an index built with trees
        std::string text;
        bool kept_tree;     // the answer is the kept tree itself
    };
    const Case cases[] = {
        {"open, parsed from this text", true, true, before, true},
        {"open, edited since", true, true, after, false},
        {"built with trees", false, true, before, true},
        {"nothing kept", false, false, after, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto index = new_workspace_index();
        if (c.reparse_base) index->reparse_bases.insert(uri, ParsedText{std::make_shared<const std::string>(before), tree_before});
        if (c.stored_tree) index->file_trees.insert(uri, tree_before);
        const SyntaxTree tree = document_tree(*index, uri, c.text);
        ASSERT_TRUE(tree);
        EXPECT_EQ(tree.get() == tree_before.get(), c.kept_tree);
        EXPECT_EQ(testing::tree_text(tree), testing::tree_text(parsing::parse_python(c.text)));
    }
}

TEST(WorkspaceIndex, TableDeclarationsAndClassesFollowTheirDocument) {
    auto index = new_workspace_index();
    parsing::WorkspaceClass model_base;
    model_base.name = "Model";
    index_file_classes(*index, "file:///db.py",
                       std::make_shared<const std::vector<parsing::WorkspaceClass>>(std::vector{model_base}));
    index_file_tables(*index, "file:///db.py", {"post_tags", "audit"});
    index_file_tables(*index, "file:///other.py", {"audit"});
    EXPECT_TRUE(is_known_table(*index, "post_tags"));
    EXPECT_EQ(index->declared_tables.get("audit"), (std::vector<std::string>{"file:///db.py", "file:///other.py"}));

    // Re-declaring drops what the document no longer declares, and only its
    // own declaration: another document's stays.
    index_file_tables(*index, "file:///db.py", {"post_tags"});
    EXPECT_TRUE(is_known_table(*index, "audit"));
    index_file_tables(*index, "file:///other.py", {});
    EXPECT_FALSE(is_known_table(*index, "audit"));
    EXPECT_TRUE(is_known_table(*index, "post_tags"));
    parsing::BaseRef ref{"Model", "", {}, false};
    const auto offers_model = [&] {
        bool found = false;
        index->bases.read_classes([&](const parsing::ClassIndex& classes) { found = classes.find(ref, "file:///m.py").has_value(); });
        return found;
    };
    EXPECT_TRUE(offers_model());

    remove_file_from_index(*index, "file:///db.py");
    EXPECT_FALSE(is_known_table(*index, "post_tags"));
    EXPECT_FALSE(index->file_tables.contains("file:///db.py"));
    EXPECT_FALSE(offers_model());

    index->model_by_table.insert("users", "User");
    EXPECT_TRUE(is_known_table(*index, "users"));
}

// Models named User in app/models.py and in a stale copy app/models_old.py,
// Post only in app/post.py. Which model a name means depends on the
// document that writes it.
TEST(ModelLookups, AClassNameMeansWhatTheReferringDocumentMeans) {
    auto index = new_workspace_index();
    const auto named = [](const char* name) {
        ModelInfo m;
        m.name = name;
        return m;
    };
    const std::string models = "file:///p/app/models.py";
    const std::string old = "file:///p/app/models_old.py";
    const std::string post = "file:///p/app/post.py";
    index_file_models(*index, old, {named("User")});
    index_file_models(*index, models, {named("User")});
    index_file_models(*index, post, {named("Post")});
    index_file_imports(*index, "file:///p/app/views.py", {{"User", {"app.models", "User"}}});
    index_file_imports(*index, "file:///p/app/relative.py", {{"User", {".models_old", "User"}}});
    index_file_imports(*index, "file:///p/app/aliased.py", {{"User", {"app.models", "Member"}}});
    struct Case {
        const char* name;
        const char* written;
        std::string from;
        std::optional<std::string> means;  // the document of the model meant
    };
    const Case cases[] = {
        {"a name one document defines", "Post", "file:///p/app/other.py", post},
        {"a module-qualified name", "app.models_old.User", post, old},
        {"a module-qualified name of no such module", "app.users.User", post, std::nullopt},
        {"a module-qualified name of another class", "app.post.User", post, std::nullopt},
        {"the document's import", "User", "file:///p/app/views.py", models},
        {"a relative import", "User", "file:///p/app/relative.py", old},
        {"an import of another class under the name", "User", "file:///p/app/aliased.py", std::nullopt},
        {"the document's own class", "User", old, old},
        {"nothing tells", "User", post, std::nullopt},
        {"no document", "User", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<ModelLocation> found = resolve_model_name(*index, c.written, c.from);
        EXPECT_EQ(found ? std::optional<std::string>(found->uri) : std::nullopt, c.means);
        EXPECT_EQ(is_ambiguous_model_name(*index, "User", c.from), !resolve_model_name(*index, "User", c.from));
    }
}

}  // namespace
}  // namespace tavrik
