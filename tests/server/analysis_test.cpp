// Transcripts of the live analysis: the workspace scan, edits in both
// position encodings, the debounced second pass, saves, closes, watched
// files and pulled diagnostics. Each waits for the server's own signals
// (published lists, inlay-hint refresh requests), never for a fixed time.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../support/scratch_folder.hpp"
#include "../support/lsp_client.hpp"
#include "../support/concurrent_suite.hpp"

TAVRIK_CONCURRENT_SUITE(ServerCodeActions);
TAVRIK_CONCURRENT_SUITE(ServerDocuments);
TAVRIK_CONCURRENT_SUITE(ServerEdits);
TAVRIK_CONCURRENT_SUITE(ServerScan);
TAVRIK_CONCURRENT_SUITE(ServerWatchedFiles);

namespace tavrik::server {
namespace {

using testing::Json;
using testing::LspClient;

// Each test counts these server-to-client requests as the sign that a round of analysis has
// published its lists, so every step waits for the count one above the last; the exact total of
// five checked at the end of RunOneSecondPassPerBurstAndStoreSavedText shows one request per burst
// of changes.
constexpr const char* kRefresh = "workspace/inlayHint/refresh";

// Reads in binary mode so the bytes reach the server unchanged, with no newline translation; a
// path that cannot be opened yields an empty string.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A copy of the fixture workspace that tests may change.
class Workspace {
public:
    // Every Workspace gets its own scratch copy of the fixture, so a test that edits or deletes
    // files cannot affect another; ApplyRangesInTheNegotiatedEncoding builds a fresh one for each
    // case.
    Workspace() {
        tree_.copy_fixture("server/workspace", ".");
    }
    std::string uri(std::string_view relative) const { return "file://" + tree_.path(relative).string(); }
    std::string root_uri() const { return "file://" + tree_.root().string(); }
    std::string text(std::string_view relative) const { return read_file(tree_.path(relative)); }
    void write(std::string_view relative, std::string_view text) const { tree_.file(relative, text); }
    // Deletes only on disk: the server learns of it only when the test sends a
    // didChangeWatchedFiles notification.
    void remove(std::string_view relative) const { std::filesystem::remove(tree_.path(relative)); }

private:
    // Owns the scratch folder for the lifetime of the Workspace.
    tavrik::testing::ScratchFolder tree_;
};

// Declares refresh support so that the server sends the refresh requests the tests wait on; `utf8`
// picks the only position encoding offered; an empty root leaves rootUri out, so no workspace scan
// runs and only opened documents are analysed.
Json init_params(const std::string& root_uri, bool utf8) {
    Json params = {{"capabilities",
                    {{"workspace", {{"inlayHint", {{"refreshSupport", true}}}}},
                     {"general", {{"positionEncodings", Json::array({utf8 ? "utf-8" : "utf-16"})}}}}}};
    if (!root_uri.empty()) params["rootUri"] = root_uri;
    return params;
}

// Builds a single-line range from `start` to `end` on `line`; severity 1 is an error and 2 a
// warning, as in LSP.
Json diagnostic(int line, int start, int end, int severity, const char* code, const char* message) {
    return {{"range", {{"start", {{"line", line}, {"character", start}}}, {"end", {{"line", line}, {"character", end}}}}},
            {"severity", severity},
            {"code", code},
            {"source", "tavrik"},
            {"message", message}};
}

const char* const kNoTable = "Model `Note` has no __tablename__";
const char* const kUnknownOwners = "Foreign key references unknown table `owners`";

Json open_params(const std::string& uri, const std::string& text) {
    return {{"textDocument", {{"uri", uri}, {"languageId", "python"}, {"version", 1}, {"text", text}}}};
}

// Every change carries version 2, even the second or third in a test, so the expectations rest on
// the order in which changes arrive, not on version numbers.
Json change_params(const std::string& uri, Json changes) {
    return {{"textDocument", {{"uri", uri}, {"version", 2}}}, {"contentChanges", std::move(changes)}};
}

// Equal `start` and `end` insert `text`; an empty `text` deletes the range.
Json range_change(int line, int start, int end, const char* text) {
    return {{"range", {{"start", {{"line", line}, {"character", start}}}, {"end", {{"line", line}, {"character", end}}}}},
            {"text", text}};
}

TEST(ServerScan, PublishesTheSelectedUnsuppressedDiagnosticsOfEveryMarkedFile) {
    Workspace workspace;
    auto client = LspClient::in_process();
    client->initialize(init_params(workspace.root_uri(), false));
    // The first refresh marks the end of the workspace scan, after which every scanned file's list
    // is stored.
    ASSERT_TRUE(client->wait_for_count(kRefresh, 1));

    struct Case {
        const char* file;
        Json expected;  // null: never published
    };
    // quiet.py is published with an empty list, while plain.py and .venv/hidden.py get no list at
    // all, which the null expectation tells apart from an empty one.
    const Case cases[] = {
        // "naïve" takes one more byte than UTF-16 units: the range moves left by one.
        {"models.py", Json::array({diagnostic(14, 6, 10, 2, "TVRK-W101", kNoTable),
                                   diagnostic(16, 56, 67, 1, "TVRK-E301", kUnknownOwners)})},
        {"quiet.py", Json::array()},
        {"migrations/0001_init.py",
         Json::array({diagnostic(3, 16, 22, 2, "TVRK-W701", "down_revision `0000` not found in migration chain"),
                      diagnostic(7, 23, 27, 2, "TVRK-W704",
                                 "op.drop_constraint uses None as the constraint name; name the constraint "
                                 "explicitly (or rely on a configured naming_convention) so the migration is "
                                 "reproducible and targetable")})},
        {"plain.py", nullptr},
        {".venv/hidden.py", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::optional<Json> published = client->last_published(workspace.uri(c.file));
        if (c.expected.is_null()) {
            EXPECT_FALSE(published.has_value());
            continue;
        }
        ASSERT_TRUE(published.has_value());
        EXPECT_EQ(published->dump(), c.expected.dump());

        // Pulled diagnostics are the stored list, always a full report,
        // whatever result id the client remembers.
        const Json pulled = client->result(
            "textDocument/diagnostic", {{"textDocument", {{"uri", workspace.uri(c.file)}}}, {"previousResultId", "7"}});
        // The previousResultId of "7" is never issued by the server; the answer is still a full
        // report with the same items as the published list.
        EXPECT_EQ(pulled.dump(), Json({{"kind", "full"}, {"items", c.expected}}).dump());
    }
}

TEST(ServerEdits, ApplyRangesInTheNegotiatedEncoding) {
    struct Case {
        const char* name;
        bool utf8;
        int unknown_table_start;  // of the E301 range on the line with "naïve"
        int owners_start;         // of `owners` inside the quotes
    };
    const Case cases[] = {
        {"utf-16", false, 56, 57},
        {"utf-8", true, 57, 58},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Workspace workspace;
        auto client = LspClient::in_process();
        // With no root there is no scan: the refresh awaited below comes from analysing the opened
        // document alone.
        client->initialize(init_params("", c.utf8));
        const std::string uri = workspace.uri("models.py");
        client->notify("textDocument/didOpen", open_params(uri, workspace.text("models.py")));
        ASSERT_TRUE(client->wait_for_count(kRefresh, 1));
        // value_or turns a missing list into a null Json, so the size assertion fails instead of
        // dereferencing an empty optional.
        const Json before = client->last_published(uri).value_or(Json());
        ASSERT_EQ(before.size(), 2u);
        EXPECT_EQ(before[1]["range"]["start"]["character"], c.unknown_table_start);

        // Replaces the six characters of `owners` with `users`; if the server read the range in
        // the other encoding, the edit would land one column off and E301 would stay.
        client->notify("textDocument/didChange",
                       change_params(uri, Json::array({range_change(16, c.owners_start, c.owners_start + 6, "users")})));
        ASSERT_TRUE(client->wait_for_count(kRefresh, 2));
        EXPECT_EQ(client->last_published(uri).value_or(Json()).dump(),
                  Json::array({diagnostic(14, 6, 10, 2, "TVRK-W101", kNoTable)}).dump());
    }
}

TEST(ServerEdits, RunOneSecondPassPerBurstAndStoreSavedText) {
    Workspace workspace;
    auto client = LspClient::in_process();
    client->initialize(init_params(workspace.root_uri(), false));
    ASSERT_TRUE(client->wait_for_count(kRefresh, 1));
    const std::string uri = workspace.uri("models.py");
    const std::string original = workspace.text("models.py");

    // The second change is written against the text the first one produced:
    // the foreign key sits one line lower once the table name is in.
    client->notify("textDocument/didOpen", open_params(uri, original));
    client->notify("textDocument/didChange",
                   change_params(uri, Json::array({range_change(15, 0, 0, "    __tablename__ = \"notes\"\n")})));
    client->notify("textDocument/didChange",
                   change_params(uri, Json::array({range_change(17, 57, 63, "users")})));
    // Both changes form one burst: the next refresh is only the second, and it already reflects
    // both edits.
    ASSERT_TRUE(client->wait_for_count(kRefresh, 2));
    // Both fixes applied: the list is empty.
    EXPECT_EQ(client->last_published(uri), Json::array());

    // The saved text is the editor's text: it is analysed and stored, so an
    // empty change afterwards analyses it again.
    client->notify("textDocument/didSave", {{"textDocument", {{"uri", uri}}}, {"text", original}});
    ASSERT_TRUE(client->wait_for_count(kRefresh, 3));
    // The original text brings back W101 and E301.
    EXPECT_EQ(client->last_published(uri).value_or(Json()).size(), 2u);
    // An empty contentChanges array changes nothing, so the pass analyses the stored text; two
    // findings again show that the saved original replaced the edited text.
    client->notify("textDocument/didChange", change_params(uri, Json::array()));
    ASSERT_TRUE(client->wait_for_count(kRefresh, 4));
    EXPECT_EQ(client->last_published(uri).value_or(Json()).size(), 2u);

    // A save without text right after an edit analyses the edited text.
    client->notify("textDocument/didChange",
                   change_params(uri, Json::array({range_change(15, 0, 0, "    __tablename__ = \"notes\"\n")})));
    // The edit and this save fall into one pass (refresh 5), which analyses the edited text: W101
    // is gone, and E301 stays at columns 56..67 but one line lower.
    client->notify("textDocument/didSave", {{"textDocument", {{"uri", uri}}}});
    ASSERT_TRUE(client->wait_for_count(kRefresh, 5));
    EXPECT_EQ(client->last_published(uri).value_or(Json()).dump(),
              Json::array({diagnostic(17, 56, 67, 1, "TVRK-E301", kUnknownOwners)}).dump());

    // Closing the input ends the session; the server is expected to exit with status 0.
    client->close_input();
    ASSERT_EQ(client->wait_exit(), std::optional<int>(0));
    // Five refreshes in all: scan, the first burst, the save with text, the empty change, and the
    // edit together with the save without text.
    EXPECT_EQ(client->count(kRefresh), 5u);
}

// The codes of the list last published for `uri`, in order.
std::vector<std::string> published_codes(LspClient& client, const std::string& uri) {
    std::vector<std::string> codes;
    // A missing list gives an empty vector, so "never published" and "published empty" compare
    // alike here.
    for (const Json& d : client.last_published(uri).value_or(Json::array())) codes.push_back(d["code"]);
    return codes;
}

// Whether some table name cannot be read, and whether a naming convention is
// configured, are facts of the whole workspace: an edit of the models
// changes what the second pass reports in a migration no one has open.
TEST(ServerEdits, WorkspaceFactsAboutTableNamesFollowTheModels) {
    tavrik::testing::ScratchFolder tree;
    tree.file("pyproject.toml", "[project]\nname = \"facts\"\n");
    tree.file("models.py",
              "from sqlalchemy import MetaData\n"
              "from sqlalchemy.orm import DeclarativeBase, Mapped, mapped_column\n"
              "\n"
              "\n"
              "class Base(DeclarativeBase):\n"
              "    metadata = MetaData()\n"
              "\n"
              "\n"
              "class Item(Base):\n"
              "    __tablename__ = \"items\"\n"
              "\n"
              "    id: Mapped[int] = mapped_column(primary_key=True)\n");
    // The migration passes None as a constraint name (W704) and drops a column from `orders`, a
    // table the models do not define; the initial expectation below gives these two findings as
    // H703 and W704.
    tree.file("migrations/versions/a1.py",
              "from alembic import op\n"
              "\n"
              "revision = \"a1\"\n"
              "down_revision = None\n"
              "\n"
              "\n"
              "def upgrade():\n"
              "    op.create_unique_constraint(None, \"items\", [\"id\"])\n"
              "    op.drop_column(\"orders\", \"total\")\n");
    auto client = LspClient::in_process();
    client->initialize(init_params("file://" + tree.root().string(), true));
    ASSERT_TRUE(client->wait_for_count(kRefresh, 1));
    const std::string models = "file://" + tree.path("models.py").string();
    const std::string migration = "file://" + tree.path("migrations/versions/a1.py").string();
    EXPECT_EQ(published_codes(*client, migration), (std::vector<std::string>{"TVRK-H703", "TVRK-W704"}));

    // Opening the models is itself analysed (refresh 2) before any change is made.
    client->notify("textDocument/didOpen", open_params(models, read_file(tree.path("models.py"))));
    ASSERT_TRUE(client->wait_for_count(kRefresh, 2));
    client->notify("textDocument/didChange",
                   change_params(models, Json::array({range_change(5, 24, 24, "naming_convention={}")})));
    ASSERT_TRUE(client->wait_for_count(kRefresh, 3));
    EXPECT_EQ(published_codes(*client, migration), (std::vector<std::string>{"TVRK-H703"}));

    client->notify("textDocument/didChange", change_params(models, Json::array({range_change(9, 20, 27, "NAME")})));
    ASSERT_TRUE(client->wait_for_count(kRefresh, 4));
    EXPECT_EQ(published_codes(*client, migration), std::vector<std::string>{});

    client->notify("textDocument/didChange",
                   change_params(models, Json::array({range_change(9, 20, 24, "\"items\""),
                                                      range_change(5, 24, 44, "")})));
    ASSERT_TRUE(client->wait_for_count(kRefresh, 5));
    EXPECT_EQ(published_codes(*client, migration), (std::vector<std::string>{"TVRK-H703", "TVRK-W704"}));

    client->close_input();
    ASSERT_EQ(client->wait_exit(), std::optional<int>(0));
}

TEST(ServerDocuments, CloseRevertsToTheDiskAndOpenDocumentsIgnoreDiskEvents) {
    Workspace workspace;
    auto client = LspClient::in_process();
    client->initialize(init_params(workspace.root_uri(), false));
    ASSERT_TRUE(client->wait_for_count(kRefresh, 1));
    const std::string models = workspace.uri("models.py");
    const std::string migration = workspace.uri("migrations/0001_init.py");
    // Returns only the items of the pulled report.
    const auto pulled = [&](const std::string& uri) {
        return client->result("textDocument/diagnostic", {{"textDocument", {{"uri", uri}}}})["items"];
    };

    // Open, then deleted on disk while open: the event is ignored.
    client->notify("textDocument/didOpen", open_params(migration, workspace.text("migrations/0001_init.py")));
    ASSERT_TRUE(client->wait_for_count(kRefresh, 2));
    workspace.remove("migrations/0001_init.py");
    // Type 3 is Deleted in LSP.
    client->notify("workspace/didChangeWatchedFiles", {{"changes", {{{"uri", migration}, {"type", 3}}}}});
    // A pass still runs, yet the open document keeps both findings, because its text comes from
    // the editor and not from disk.
    ASSERT_TRUE(client->wait_for_count(kRefresh, 3));
    EXPECT_EQ(pulled(migration).size(), 2u);

    // Closed once the disk no longer has it: the document leaves the index
    // with an empty list, and the second pass follows.
    client->notify("textDocument/didClose", {{"textDocument", {{"uri", migration}}}});
    // Pulled before any refresh arrives, the list is already empty: the close takes effect before
    // the next request is answered.
    EXPECT_EQ(pulled(migration), Json::array());
    ASSERT_TRUE(client->wait_for_count(kRefresh, 4));
    EXPECT_EQ(client->last_published(migration), Json::array());

    // A closed file deleted on disk leaves the index with an empty list.
    workspace.remove("models.py");
    // Neither open nor on disk any more, models.py is dropped: its published and pulled lists are
    // both empty.
    client->notify("workspace/didChangeWatchedFiles", {{"changes", {{{"uri", models}, {"type", 3}}}}});
    ASSERT_TRUE(client->wait_for_count(kRefresh, 5));
    EXPECT_EQ(client->last_published(models), Json::array());
    EXPECT_EQ(pulled(models), Json::array());
}

TEST(ServerWatchedFiles, ReloadTheConfigurationAndAnalyseCreatedFiles) {
    Workspace workspace;
    auto client = LspClient::in_process();
    client->initialize(init_params(workspace.root_uri(), false));
    ASSERT_TRUE(client->wait_for_count(kRefresh, 1));
    const std::string migration = workspace.uri("migrations/0001_init.py");
    ASSERT_EQ(client->last_published(migration).value_or(Json()).size(), 2u);

    // Ignoring W704 in the configuration should leave the migration with W701 alone.
    workspace.write("tavrik.toml", "[diagnostics]\nignore = [\"TVRK-W704\"]\n");
    // The foreign key to `ghosts`, a table no model defines, is expected to give E301.
    workspace.write("extra.py",
                    "from sqlalchemy import ForeignKey\n"
                    "from sqlalchemy.orm import Mapped, mapped_column\n"
                    "from models import Base\n\n\n"
                    "class Extra(Base):\n"
                    "    __tablename__ = \"extras\"\n"
                    "    id: Mapped[int] = mapped_column(primary_key=True)\n"
                    "    ghost_id: Mapped[int] = mapped_column(ForeignKey(\"ghosts.id\"))\n");
    // Both creations (type 1) come in one notification and are handled by a single pass (refresh
    // 2).
    client->notify("workspace/didChangeWatchedFiles",
                   {{"changes",
                     {{{"uri", workspace.uri("tavrik.toml")}, {"type", 1}}, {{"uri", workspace.uri("extra.py")}, {"type", 1}}}}});
    ASSERT_TRUE(client->wait_for_count(kRefresh, 2));

    const Json after = client->last_published(migration).value_or(Json());
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0]["code"], "TVRK-W701");
    const Json extra = client->last_published(workspace.uri("extra.py")).value_or(Json());
    ASSERT_EQ(extra.size(), 1u);
    EXPECT_EQ(extra[0]["code"], "TVRK-E301");
}

// Which environment a migration belongs to depends on the env.py files
// around it; creating or deleting one regroups the scripts below it, open
// or not, as a fresh `check` would group them.
TEST(ServerWatchedFiles, AnEnvPyCreatedOrDeletedRegroupsTheMigrationsBelowIt) {
    tavrik::testing::ScratchFolder tree;
    // Both env.py files are removed, so the scan starts with no environment at all.
    tree.copy_fixture("migrations/two_environments", ".");
    std::filesystem::remove(tree.path("core/env.py"));
    std::filesystem::remove(tree.path("tenant/env.py"));
    const auto uri = [&tree](std::string_view relative) { return "file://" + tree.path(relative).string(); };
    const std::string core_head = uri("core/versions/b8e2d3c4f5a6_add_account_plan.py");
    const std::string tenant_head = uri("tenant/versions/d6c4f5a6b7c8_add_project_owner.py");
    const auto codes = [](const std::optional<Json>& published) {
        std::vector<std::string> out;
        for (const Json& d : published.value_or(Json::array())) out.push_back(d["code"].get<std::string>());
        return out;
    };
    const std::vector<std::string> several_heads = {"TVRK-W702"};

    auto client = LspClient::in_process();
    client->initialize(init_params("file://" + tree.root().string(), true));
    ASSERT_TRUE(client->wait_for_count(kRefresh, 1));
    // Outside any environment the two chains are one graph with two heads.
    EXPECT_EQ(codes(client->last_published(core_head)), several_heads);
    EXPECT_EQ(codes(client->last_published(tenant_head)), several_heads);
    // Opening the tenant head shows that regrouping reaches open documents as well as closed ones.
    client->notify("textDocument/didOpen", open_params(tenant_head, read_file(tree.path(
                                                                        "tenant/versions/d6c4f5a6b7c8_add_project_owner.py"))));
    ASSERT_TRUE(client->wait_for_count(kRefresh, 2));

    // With its own env.py, tenant forms a separate environment; each chain then has one head, and
    // W702 leaves both files.
    tree.file("tenant/env.py", "from alembic import context\n");
    client->notify("workspace/didChangeWatchedFiles", {{"changes", {{{"uri", uri("tenant/env.py")}, {"type", 1}}}}});
    ASSERT_TRUE(client->wait_for_count(kRefresh, 3));
    EXPECT_EQ(codes(client->last_published(core_head)), std::vector<std::string>{});
    EXPECT_EQ(codes(client->last_published(tenant_head)), std::vector<std::string>{});

    std::filesystem::remove(tree.path("tenant/env.py"));
    // Deleting the env.py merges the chains again, and both heads report W702 once more.
    client->notify("workspace/didChangeWatchedFiles", {{"changes", {{{"uri", uri("tenant/env.py")}, {"type", 3}}}}});
    ASSERT_TRUE(client->wait_for_count(kRefresh, 4));
    EXPECT_EQ(codes(client->last_published(core_head)), several_heads);
    EXPECT_EQ(codes(client->last_published(tenant_head)), several_heads);

    client->close_input();
    ASSERT_EQ(client->wait_exit(), std::optional<int>(0));
}

TEST(ServerCodeActions, OfferAFixForAPublishedDiagnosticAndResolveItsEdit) {
    Workspace workspace;
    auto client = LspClient::in_process();
    client->initialize(init_params(workspace.root_uri(), false));
    ASSERT_TRUE(client->wait_for_count(kRefresh, 1));
    const std::string uri = workspace.uri("models.py");
    const Json published = client->last_published(uri).value_or(Json());
    ASSERT_EQ(published.size(), 2u);

    // The range is W101's, but both published diagnostics are passed in the context; only one
    // offer comes back, tied to published[0].
    const Json offers = client->result(
        "textDocument/codeAction",
        {{"textDocument", {{"uri", uri}}},
         {"range", published[0]["range"]},
         {"context", {{"diagnostics", published}}}});
    ASSERT_EQ(offers.size(), 1u);
    const Json expected_offer = {
        {"title", "Add `__tablename__ = \"notes\"`"},
        {"kind", "quickfix"},
        {"diagnostics", Json::array({published[0]})},
        {"data",
         {{"action_id", "CA-03"},
          {"model_name", "Note"},
          {"model_position", {{"column", 6}, {"line", 14}}},
          {"uri", uri}}}};
    EXPECT_EQ(offers[0].dump(), expected_offer.dump());

    Json expected_resolved = expected_offer;
    expected_resolved["edit"] = {
        {"changes",
         {{uri,
           Json::array({{{"range", {{"start", {{"line", 15}, {"character", 0}}}, {"end", {{"line", 15}, {"character", 0}}}}},
                         {"newText", "    __tablename__ = \"notes\"\n"}}})}}}};
    EXPECT_EQ(client->result("codeAction/resolve", offers[0]).dump(), expected_resolved.dump());
}

}  // namespace
}  // namespace tavrik::server
