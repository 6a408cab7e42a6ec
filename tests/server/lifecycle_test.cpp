// Transcripts of the server's lifecycle and of its answers to messages it
// does not serve, against the server of this process over pipes.
#include <gtest/gtest.h>

#include <chrono>
#include <latch>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "../support/lsp_client.hpp"
#include "pipeline/passes.hpp"
#include "server/documents.hpp"
#include "schema/schema.hpp"
#include "server/lifecycle.hpp"
#include "server/state.hpp"
#include "../support/concurrent_suite.hpp"

TAVRIK_CONCURRENT_SUITE(ServerExecuteCommand);
TAVRIK_CONCURRENT_SUITE(ServerExit);
TAVRIK_CONCURRENT_SUITE(ServerInitialize);
TAVRIK_CONCURRENT_SUITE(ServerInitialized);
TAVRIK_CONCURRENT_SUITE(ServerProtocol);
TAVRIK_CONCURRENT_SUITE(ServerScheduling);
TAVRIK_CONCURRENT_SUITE(ServerShutdown);

namespace tavrik::server {
namespace {

using testing::Json;
using testing::LspClient;

// This is the initialize result whenever utf-8 is not chosen.
constexpr const char* kUtf16Result =
    R"({"capabilities":{"positionEncoding":"utf-16","textDocumentSync":2,"hoverProvider":true,)"
    R"("completionProvider":{"resolveProvider":false,"triggerCharacters":[".","\"","'","(",","]},)"
    R"("signatureHelpProvider":{"triggerCharacters":["(",","]},"definitionProvider":true,)"
    R"("referencesProvider":true,"workspaceSymbolProvider":{},)"
    R"("codeActionProvider":{"codeActionKinds":["quickfix","refactor"],"resolveProvider":true},)"
    R"("renameProvider":{"prepareProvider":true},"executeCommandProvider":{"commands":["tavrik.showSchema"]},)"
    R"("inlayHintProvider":true,)"
    R"("diagnosticProvider":{"identifier":"tavrik","interFileDependencies":true,"workspaceDiagnostics":false}},)"
    R"("serverInfo":{"name":"tavrik","version":"0.2.4"}})";

// Differs from kUtf16Result only in positionEncoding and in the extra top-level offsetEncoding
// field.
constexpr const char* kUtf8Result =
    R"({"capabilities":{"positionEncoding":"utf-8","textDocumentSync":2,"hoverProvider":true,)"
    R"("completionProvider":{"resolveProvider":false,"triggerCharacters":[".","\"","'","(",","]},)"
    R"("signatureHelpProvider":{"triggerCharacters":["(",","]},"definitionProvider":true,)"
    R"("referencesProvider":true,"workspaceSymbolProvider":{},)"
    R"("codeActionProvider":{"codeActionKinds":["quickfix","refactor"],"resolveProvider":true},)"
    R"("renameProvider":{"prepareProvider":true},"executeCommandProvider":{"commands":["tavrik.showSchema"]},)"
    R"("inlayHintProvider":true,)"
    R"("diagnosticProvider":{"identifier":"tavrik","interFileDependencies":true,"workspaceDiagnostics":false}},)"
    R"("serverInfo":{"name":"tavrik","version":"0.2.4"},"offsetEncoding":"utf-8"})";

// utf-8 is chosen whenever the list holds exactly "utf-8", even behind utf-16. The match is exact:
// upper case or a trailing space falls back to utf-16, as do utf-32 alone and a missing list.
TEST(ServerInitialize, AnswersTheCapabilitiesOfEachEncodingOffer) {
    struct Case {
        const char* name;
        const char* capabilities;
        const char* expected;
    };
    const Case cases[] = {
        {"utf-16 before utf-8", R"({"general":{"positionEncodings":["utf-16","utf-8"]}})", kUtf8Result},
        {"utf-8 alone", R"({"general":{"positionEncodings":["utf-8"]}})", kUtf8Result},
        {"utf-32 alone", R"({"general":{"positionEncodings":["utf-32"]}})", kUtf16Result},
        {"upper-case UTF-8", R"({"general":{"positionEncodings":["UTF-8"]}})", kUtf16Result},
        {"utf-8 with a suffix", R"({"general":{"positionEncodings":["utf-8 "]}})", kUtf16Result},
        {"no list", R"({})", kUtf16Result},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own in-process server, so each initialize is that server's first.
        auto client = LspClient::in_process();
        const Json result = client->result("initialize", {{"capabilities", Json::parse(c.capabilities)}});
        EXPECT_EQ(result.dump(), c.expected);
    }
}

TEST(ServerProtocol, AnswersOrDropsWhatItDoesNotServeAndKeepsServing) {
    auto client = LspClient::in_process();
    client->initialize({{"capabilities", Json::object()}});

    // formatting is not among the advertised capabilities, so the request gets JSON-RPC error
    // -32601.
    const Json formatting = client->request("textDocument/formatting", {{"textDocument", {{"uri", "file:///a.py"}}}});
    EXPECT_EQ(formatting["error"].dump(), R"({"code":-32601,"message":"Method not found"})");

    // Neither a dropped notification nor broken input gets an answer or ends
    // the session: the request after them is answered.
    client->notify("workspace/didChangeConfiguration", {{"settings", Json::object()}});
    // A header whose length is not a number, then a well-framed body that is not JSON.
    client->send_raw("Content-Length: nine\r\n\r\n");
    client->send_raw(server::frame_message("{not json"));
    const Json after = client->request("workspace/executeCommand", {{"command", "other.command"}});
    // The id is 3 because initialize took 1 and formatting took 2; the notification and the broken
    // input used no ids. An unknown command is answered with a null result.
    EXPECT_EQ(after.dump(), R"({"jsonrpc":"2.0","id":3,"result":null})");
}

TEST(ServerExecuteCommand, ShowsTheSchemaInTheFormatOfAStringFirstArgument) {
    // Rendering an empty WorkspaceIndex gives the expected text for each format. The ASSERT_NE
    // makes sure the two differ, so every case can show which format was used.
    const WorkspaceIndex empty;
    const std::string mermaid = schema::render_schema(empty, schema::SchemaFormat::Mermaid);
    const std::string ascii = schema::render_schema(empty, schema::SchemaFormat::Ascii);
    ASSERT_NE(mermaid, ascii);
    struct Case {
        const char* name;
        Json params;
        Json expected;
    };
    // Only a string first argument picks the format. A number first falls back to Mermaid even
    // with "ascii" after it, and so does an unknown name. A command other than tavrik.showSchema
    // answers null.
    const Case cases[] = {
        {"no arguments", {{"command", "tavrik.showSchema"}}, mermaid},
        {"ascii", {{"command", "tavrik.showSchema"}, {"arguments", {"ascii"}}}, ascii},
        {"number first", {{"command", "tavrik.showSchema"}, {"arguments", {42, "ascii"}}}, mermaid},
        {"unknown format", {{"command", "tavrik.showSchema"}, {"arguments", {"svg"}}}, mermaid},
        {"other command", {{"command", "tavrik.other"}, {"arguments", {"ascii"}}}, nullptr},
    };
    auto client = LspClient::in_process();
    client->initialize({{"capabilities", Json::object()}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(client->result("workspace/executeCommand", c.params), c.expected);
    }
}

// `exit` ends with 0 after `shutdown` and with 1 without it; an input that
// just ends is not an error of the client's.
TEST(ServerExit, EndsWithStatusOneOnExitWithoutShutdown) {
    struct Case {
        const char* name;
        bool shutdown;
        bool exit;
        int status;
    };
    const Case cases[] = {
        {"shutdown then exit", true, true, 0},
        {"exit alone", false, true, 1},
        {"end of input", false, false, 0},
        {"shutdown then end of input", true, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = LspClient::in_process();
        client->initialize({{"capabilities", Json::object()}});
        // shutdown must answer with a null result.
        if (c.shutdown) {
            EXPECT_TRUE(client->result("shutdown", nullptr).is_null());
        }
        if (c.exit) {
            client->notify("exit", nullptr);
        } else {
            // Ends the input stream without sending exit.
            client->close_input();
        }
        // Exit status is 0 after shutdown then exit, and after input that just ends, with or
        // without shutdown. exit without shutdown gives 1.
        EXPECT_EQ(client->wait_exit(), std::optional<int>(c.status));
    }
}

TEST(ServerInitialized, RegistersTheWatchersBeforeScanningTheFirstFolder) {
    auto client = LspClient::in_process();
    // rootUri names a path that does not exist, while two workspace folders are given. The
    // assertions at the end show that only the first folder's files were published.
    client->initialize(
        {{"rootUri", "file:///nowhere"},
         {"workspaceFolders", {{{"uri", "file://" TAVRIK_FIXTURES_DIR "/server/workspace"}, {"name", "w"}},
                               {{"uri", "file://" TAVRIK_FIXTURES_DIR "/server/features"}, {"name", "f"}}}},
         {"capabilities",
          {{"workspace", {{"didChangeWatchedFiles", {{"dynamicRegistration", true}}}, {"inlayHint", {{"refreshSupport", true}}}}}}}});
    // The first refresh is the signal that the scan has finished.
    ASSERT_TRUE(client->wait_for_count("workspace/inlayHint/refresh", 1));

    // Exactly one log message and one capability registration are expected by this point.
    const std::vector<Json> logged = client->received("window/logMessage");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0]["params"].dump(), R"({"type":3,"message":"tavrik initialized"})");
    const std::vector<Json> registrations = client->received("client/registerCapability");
    ASSERT_EQ(registrations.size(), 1u);
    // The registration watches Python files plus the three config file names, by glob.
    EXPECT_EQ(registrations[0]["params"].dump(),
              R"({"registrations":[{"id":"watch-python-files","method":"workspace/didChangeWatchedFiles",)"
              R"("registerOptions":{"watchers":[{"globPattern":"**/*.py"},{"globPattern":"**/pyproject.toml"},)"
              R"({"globPattern":"**/tavrik.toml"},{"globPattern":"**/alembic.ini"}]}}]})");
    // Only the first folder was scanned.
    EXPECT_TRUE(client->last_published("file://" TAVRIK_FIXTURES_DIR "/server/workspace/models.py").has_value());
    EXPECT_FALSE(client->last_published("file://" TAVRIK_FIXTURES_DIR "/server/features/models.py").has_value());
}

TEST(ServerShutdown, AbortsThePendingSecondPass) {
    // Builds a runtime and task runner directly, with no connection behind the default Client().
    BuiltRuntime built = build_runtime({2, 2});
    ASSERT_TRUE(built.runtime);
    auto tasks = std::make_shared<TaskRunner>(*built.runtime);
    const ServerState state = new_server_state(Client(), tasks);
    // A task scheduled an hour away sits in the pending-analysis slot, so shutdown has something
    // to abort.
    const AbortHandle pending = tasks->spawn_after(std::chrono::hours(1), [](const AbortHandle&) {});
    state.pending_analysis->handle = pending;

    // The first shutdown answers null and aborts the pending task. The second also answers null
    // with nothing left to abort.
    EXPECT_TRUE(handle_shutdown(state, nullptr).is_null());
    EXPECT_TRUE(pending.aborted());
    EXPECT_TRUE(handle_shutdown(state, nullptr).is_null());  // nothing pending any more
    // Stops the runner before the state goes out of scope.
    tasks->stop();
}

// Documents schedule the second pass from their own lanes, several at once;
// whichever order they reach the slot in, the burst's pass must still run.
TEST(ServerScheduling, ABurstScheduledFromManyThreadsAtOnceRunsItsSecondPass) {
    BuiltRuntime built = build_runtime({4, 4});
    ASSERT_TRUE(built.runtime);
    auto tasks = std::make_shared<TaskRunner>(*built.runtime);
    const ServerState state = new_server_state(Client(), tasks);
    const std::string uri = "file:///w/models.py";
    // A model without a primary key: every second pass stores a finding.
    pipeline::run_pass1(uri,
                        "from sqlalchemy.orm import DeclarativeBase, Mapped\n"
                        "class Base(DeclarativeBase):\n    pass\n"
                        "class Note(Base):\n    __tablename__ = \"notes\"\n    title: Mapped[str]\n",
                        pass_context(state));

    // Eight threads over five rounds. Each round clears the file's findings, releases all threads
    // at once through the latch into schedule_document_analysis, and passes only if a finding
    // reappears within 10 seconds.
    constexpr int kThreads = 8;
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        // Removing the finding first means its return proves that this round's pass ran.
        state.index->file_diagnostics.remove(uri);
        std::latch start(kThreads);
        std::vector<std::thread> lanes;
        for (int t = 0; t < kThreads; ++t) {
            lanes.emplace_back([&] {
                // Each thread blocks here until all eight have arrived, so their calls reach the
                // pending slot as close together as possible.
                start.arrive_and_wait();
                schedule_document_analysis(state, false);
            });
        }
        for (std::thread& lane : lanes) lane.join();
        // Polls every 10 ms for up to 10 seconds.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!state.index->file_diagnostics.contains(uri) && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(state.index->file_diagnostics.contains(uri));
    }
    tasks->stop();
}

// Returns once the tasks posted so far to every lane are over.
void wait_for_workspace_analysis(const ServerState& state) {
    // start_and_wait returns once `done` is called. When after_workspace_analysis returns false,
    // it has not taken `done` on, so `done` is called here to keep the wait from hanging.
    state.tasks->start_and_wait([&state](std::function<void()> done) {
        if (!after_workspace_analysis(state, done)) done();
    });
}

// Keystrokes arrive faster than their first passes run: while the lane is
// busy, ten texts are stored one after another. Only the last one's pass
// runs; the nine before it skip themselves, so nothing publishes their
// lists, and a request waits for one pass, not ten.
TEST(ServerScheduling, OnlyTheLatestTextOfABusyLaneIsAnalysed) {
    BuiltRuntime built = build_runtime({2, 2});
    ASSERT_TRUE(built.runtime);
    auto tasks = std::make_shared<TaskRunner>(*built.runtime);
    std::mutex written_mutex;
    std::vector<Json> written;
    // The read callback returns 0 bytes. The write callback parses each message body after the
    // blank line that ends its header and records it under the mutex, since writes can come from
    // several lanes.
    Connection connection([](char*, std::size_t) -> std::ptrdiff_t { return 0; },
                          [&](std::string_view bytes) {
                              std::lock_guard lock(written_mutex);
                              written.push_back(Json::parse(bytes.substr(bytes.find("\r\n\r\n") + 4)));
                              return true;
                          });
    const ServerState state = new_server_state(connection.client(), tasks);
    const std::string uri = "file:///w/models.py";
    // A model without a table name on line 4 + k: each text's finding says
    // which text it was found in.
    const auto text = [](int k) {
        return "from sqlalchemy.orm import DeclarativeBase, Mapped, mapped_column\n"
               "class Base(DeclarativeBase):\n    pass\n\n" +
               std::string(static_cast<std::size_t>(k), '\n') +
               "class Memo(Base):\n    id: Mapped[int] = mapped_column(primary_key=True)\n";
    };
    handle_did_open(state, {{"textDocument", {{"uri", uri}, {"languageId", "python"}, {"version", 0}, {"text", text(0)}}}});
    wait_for_workspace_analysis(state);

    // The posted task blocks the document's lane until release.count_down(), so all ten changes
    // are stored while the lane is busy.
    std::latch release(1);
    ASSERT_TRUE(post_document_task(state, uri, [&release] { release.wait(); }));
    for (int k = 1; k <= 10; ++k) {
        // Each change carries no range, so it replaces the whole text with text(k).
        handle_did_change(state, {{"textDocument", {{"uri", uri}, {"version", k}}},
                           {"contentChanges", Json::array({{{"text", text(k)}}})}});
    }
    release.count_down();
    wait_for_workspace_analysis(state);

    std::set<int> lines;
    {
        std::lock_guard lock(written_mutex);
        for (const Json& m : written) {
            if (m.value("method", "") != "textDocument/publishDiagnostics") continue;
            for (const Json& d : m["params"]["diagnostics"]) lines.insert(d["range"]["start"]["line"].get<int>());
        }
    }
    EXPECT_EQ(lines, (std::set<int>{4, 14}));
    // The stored text is the last one received.
    EXPECT_EQ(state.index->file_texts.get(uri), text(10));
    // After the runner stops, any pending second pass is aborted under its mutex and the document
    // lanes are cleared.
    tasks->stop();
    {
        std::lock_guard lock(state.pending_analysis->mutex);
        state.pending_analysis->handle.abort();
    }
    state.document_lanes->clear();
}

}  // namespace
}  // namespace tavrik::server
