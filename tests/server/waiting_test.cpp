// Requests that wait for an analysis, against the server of this process
// over pipes, with a document's lane held by the test: the serving thread
// reads on meanwhile, so a change sent after such a request is applied at
// once and answers it ContentModified; a request no change overtook answers
// as of the changes sent before it once its lane is free.
#include <gtest/gtest.h>

#include <condition_variable>
#include <latch>
#include <mutex>
#include <optional>
#include <string>

#include "../support/lsp_client.hpp"
#include "server/documents.hpp"
#include "server/runtime.hpp"
#include "server/server.hpp"
#include "server/state.hpp"

namespace tavrik::server {
namespace {

using testing::Json;
using testing::LspClient;

constexpr int kContentModified = -32801;

// The server of this process with its state in reach of the test.
class HeldServer {
public:
    HeldServer() {
        client_ = LspClient::serving([this](ByteSource input, ByteSink output) {
            BuiltRuntime built = build_runtime({4, 2});
            if (!built.runtime) return 1;
            {
                Connection connection(std::move(input), std::move(output));
                auto tasks = std::make_shared<TaskRunner>(*built.runtime);
                {
                    std::lock_guard lock(mutex_);
                    state_ = build_lsp_service(connection, tasks);
                }
                ready_.notify_all();
                connection.serve();
                tasks->stop();
                {
                    std::lock_guard lock(state_->pending_analysis->mutex);
                    state_->pending_analysis->handle.abort();
                }
                state_->document_lanes->clear();
            }
            return 0;
        });
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return state_.has_value(); });
    }
    ~HeldServer() { release(); }

    LspClient& client() { return *client_; }

    // Holds the document's lane with a task that runs until release().
    bool hold(const std::string& uri) {
        return post_document_task(*state_, uri, [held = held_] { held->wait(); });
    }
    void release() {
        if (!released_) held_->count_down();
        released_ = true;
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::optional<ServerState> state_;
    std::shared_ptr<std::latch> held_ = std::make_shared<std::latch>(1);
    bool released_ = false;
    std::unique_ptr<LspClient> client_;
};

std::string model_text(const std::string& name) {
    return "from sqlalchemy.orm import DeclarativeBase, Mapped, mapped_column\n"
           "\n"
           "\n"
           "class Base(DeclarativeBase):\n"
           "    pass\n"
           "\n"
           "\n"
           "class " + name + "(Base):\n"
           "    __tablename__ = \"notes\"\n"
           "    id: Mapped[int] = mapped_column(primary_key=True)\n";
}

Json document(const std::string& uri) { return {{"uri", uri}}; }

Json opened(const std::string& uri, const std::string& text) {
    return {{"textDocument", {{"uri", uri}, {"languageId", "python"}, {"version", 1}, {"text", text}}}};
}

Json replaced(const std::string& uri, const std::string& text) {
    return {{"textDocument", {{"uri", uri}, {"version", 2}}}, {"contentChanges", Json::array({{{"text", text}}})}};
}

Json at_class_name(const std::string& uri) {
    return {{"textDocument", document(uri)}, {"position", {{"line", 7}, {"character", 8}}}};
}

int error_code(const Json& answer) { return answer.contains("error") ? answer["error"]["code"].get<int>() : 0; }

// While the analysis a request waits for is held, the change sent after the
// request is read and applied: the request is answered ContentModified then,
// before the held analysis ends, whichever document the change is of; the
// request after the change answers of the changed text once the lane is free.
TEST(ServerSync, AChangeAnswersTheRequestsWaitingBeforeItContentModified) {
    const std::string notes = "file:///held/notes.py";
    const std::string other = "file:///held/other.py";
    struct Case {
        const char* name;
        const char* method;
        std::string changed;  // the document the change is of
    };
    const Case cases[] = {
        {"a change of the held document", "textDocument/prepareRename", notes},
        {"a change of another document", "textDocument/hover", other},
        {"a rename, which reads every document", "textDocument/rename", notes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeldServer server;
        LspClient& client = server.client();
        client.initialize({{"capabilities", Json::object()}});
        client.notify("textDocument/didOpen", opened(notes, model_text("Note")));
        client.notify("textDocument/didOpen", opened(other, model_text("Other")));
        ASSERT_TRUE(client.wait_for_count("textDocument/publishDiagnostics", 2));

        ASSERT_TRUE(server.hold(notes));
        Json params = at_class_name(notes);
        params["newName"] = "Renamed";
        const int64_t waiting = client.request_async(c.method, params);
        client.notify("textDocument/didChange", replaced(c.changed, model_text("Memo")));
        const Json overtaken = client.response(waiting);
        EXPECT_EQ(error_code(overtaken), kContentModified) << overtaken.dump();

        const int64_t after = client.request_async("textDocument/prepareRename", at_class_name(c.changed));
        server.release();
        const Json answer = client.response(after);
        ASSERT_TRUE(answer.contains("result")) << answer.dump();
        EXPECT_EQ(answer["result"]["placeholder"], "Memo");
    }
}

// A request that waited and that no change overtook answers with a result;
// the requests behind it are read meanwhile and wait in turn.
TEST(ServerSync, ARequestNoChangeOvertookAnswersOnceItsAnalysisEnds) {
    const std::string notes = "file:///held/notes.py";
    HeldServer server;
    LspClient& client = server.client();
    client.initialize({{"capabilities", Json::object()}});
    client.notify("textDocument/didOpen", opened(notes, model_text("Note")));
    ASSERT_TRUE(client.wait_for_count("textDocument/publishDiagnostics", 1));

    ASSERT_TRUE(server.hold(notes));
    const int64_t first = client.request_async("textDocument/prepareRename", at_class_name(notes));
    const int64_t second = client.request_async("textDocument/hover", at_class_name(notes));
    // Neither blocks the serving thread: a request no handler serves is
    // answered while both wait.
    const Json unserved = client.request("textDocument/formatting", {{"textDocument", document(notes)}});
    EXPECT_EQ(error_code(unserved), -32601);
    server.release();
    const Json renamed = client.response(first);
    ASSERT_TRUE(renamed.contains("result")) << renamed.dump();
    EXPECT_EQ(renamed["result"]["placeholder"], "Note");
    const Json hovered = client.response(second);
    ASSERT_TRUE(hovered.contains("result")) << hovered.dump();
    EXPECT_NE(hovered["result"].dump().find("Note"), std::string::npos);
}

}  // namespace
}  // namespace tavrik::server
