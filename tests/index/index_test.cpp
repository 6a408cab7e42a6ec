#include "index/index.hpp"

#include <gtest/gtest.h>

namespace tavrik {
namespace {

ModelInfo model(std::string name, std::optional<std::string> table) {
    ModelInfo m;
    m.name = std::move(name);
    m.tablename = std::move(table);
    return m;
}

TEST(WorkspaceIndex, LaterFileWinsAndRemovalForgetsTakenOverNames) {
    auto index = new_workspace_index();
    index_file_models(*index, "file:///a.py", {model("User", "users")});
    index_file_models(*index, "file:///b.py", {model("User", "users")});
    EXPECT_EQ(index->models_by_name.get("User")->uri, "file:///b.py");

    index_file_models(*index, "file:///a.py", {model("User", "users")});
    EXPECT_EQ(index->models_by_name.get("User")->uri, "file:///a.py");

    remove_file_from_index(*index, "file:///a.py");
    EXPECT_FALSE(index->models_by_name.contains("User"));
    EXPECT_FALSE(index->model_by_table.contains("users"));
    EXPECT_TRUE(index->file_models.contains("file:///b.py"));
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
    EXPECT_FALSE(index->migration_by_revision.contains("abc"));
    EXPECT_EQ(*index->migration_by_revision.get("def"), "file:///v1.py");
}

TEST(WorkspaceIndex, RemovalKeepsAliasesAndOpenMarks) {
    auto index = new_workspace_index();
    index->type_aliases.insert("intpk", AliasColumnArgs{});
    index->open_uris.insert("file:///a.py", Unit{});
    index_file_models(*index, "file:///a.py", {});
    remove_file_from_index(*index, "file:///a.py");
    EXPECT_EQ(snapshot_type_aliases(*index).size(), 1u);
    EXPECT_TRUE(index->open_uris.contains("file:///a.py"));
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
    EXPECT_EQ(index->declared_tables.get("audit"), "file:///other.py");  // the document indexed last

    // Re-declaring drops the names the document no longer declares, even
    // where another document had taken them over, as models' tables do.
    index_file_tables(*index, "file:///db.py", {"post_tags"});
    EXPECT_FALSE(is_known_table(*index, "audit"));
    EXPECT_TRUE(is_known_table(*index, "post_tags"));
    parsing::BaseRef ref{"Model", "", {}, false};
    EXPECT_TRUE(snapshot_workspace_classes(*index).find(ref, "file:///m.py"));

    remove_file_from_index(*index, "file:///db.py");
    EXPECT_FALSE(is_known_table(*index, "post_tags"));
    EXPECT_FALSE(index->file_tables.contains("file:///db.py"));
    EXPECT_FALSE(snapshot_workspace_classes(*index).find(ref, "file:///m.py"));

    index->model_by_table.insert("users", "User");
    EXPECT_TRUE(is_known_table(*index, "users"));
}

TEST(PathToFileUri, EscapesWhatAUriCannotHoldAndRoundTrips) {
    struct Case {
        const char* path;
        const char* uri;
    } cases[] = {
        {"/srv/app/models.py", "file:///srv/app/models.py"},
        {"/srv/my app/models.py", "file:///srv/my%20app/models.py"},
        {"/srv/caf\xc3\xa9/m.py", "file:///srv/caf%C3%A9/m.py"},
        {"/srv/a#b?c%d/m.py", "file:///srv/a%23b%3Fc%25d/m.py"},
        {"/srv/x-y_z~1.py", "file:///srv/x-y_z~1.py"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto uri = path_to_file_uri(c.path);
        ASSERT_TRUE(uri);
        EXPECT_EQ(*uri, c.uri);
        auto back = file_uri_to_path(*uri);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->native(), c.path);
    }
}

TEST(PathToFileUri, RelativePathsMustExist) {
    EXPECT_FALSE(path_to_file_uri("no/such/file.py"));
    auto uri = path_to_file_uri("CMakeLists.txt");
    ASSERT_TRUE(uri);
    EXPECT_EQ(uri->rfind("file:///", 0), 0u);
}

TEST(FileUriToPath, RejectsOtherSchemes) {
    EXPECT_FALSE(file_uri_to_path("untitled:Untitled-1"));
    EXPECT_FALSE(file_uri_to_path("https://example.com/a.py"));
}

}  // namespace
}  // namespace tavrik
