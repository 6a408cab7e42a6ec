// The language server as a process: the start line, the log format and its
// filter on standard error, and a standard output that carries nothing but
// protocol messages. Skipped when the build has no executable.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include <fmt/format.h>

#include "../support/lsp_client.hpp"
#include "../support/concurrent_suite.hpp"

TAVRIK_CONCURRENT_SUITE(ServerProcess);

namespace tavrik::server {
namespace {

using testing::Json;
using testing::LspClient;

// Splits on '\n' only, so a '\r' would stay at a line's end and a final newline adds no empty
// line: "a\nb\n" gives {"a", "b"}, and an empty log gives no lines, which the check below then
// fails.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(ServerProcess, LogsStructuredLinesToStandardErrorUnderTheFilter) {
    const std::string binary = TAVRIK_BINARY;
    if (binary.empty()) GTEST_SKIP() << "the build has no executable";
    // Each case sets the filter, or leaves it unset when the optional is empty, and states what
    // the log must then show; debug says whether the DEBUG line of the opened document must
    // appear.
    struct Case {
        const char* name;
        std::optional<std::string> filter;
        bool debug;
        bool start_line;  // events of the target `tavrik` pass
    };
    // Traced from the expectations: a filter naming only tavrik::server at debug shows the
    // did_open line but drops the start line of target tavrik; one naming tavrik::pipeline keeps
    // everything else at info, so the start line stays and the DEBUG line goes; a malformed or
    // empty filter logs as if unset.
    const Case cases[] = {
        {"unset", std::nullopt, false, true},
        {"debug", "debug", true, true},
        {"one target alone", "tavrik::server=debug", true, false},
        {"another target", "tavrik::pipeline=debug,info", false, true},
        {"malformed", "debug,tavrik=loud", false, true},
        {"empty", "", false, true},
    };
    // Every standard-error line must match this: a UTC timestamp with six fractional digits, the
    // level right-aligned to five characters (so " INFO" and " WARN" carry a leading space), a
    // target of lowercase letters and colons, then the message.
    const std::regex line_format(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z (TRACE|DEBUG| INFO| WARN|ERROR) [a-z:]+: .*)");
    // The two spaces before INFO come from that right alignment, and the build number may be any
    // run of digits.
    const std::regex start_line(R"(\S+Z  INFO tavrik: tavrik v0\.2\.4 \(built \d+\) starting)");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<std::string, std::string>> env;
        // The unset case leaves the variable out of the environment, unlike the empty case, which
        // sets it to nothing.
        if (c.filter) env.emplace_back("TAVRIK_LOG", *c.filter);
        auto client = LspClient::spawn(binary, env);
        // The client name given here is what the initialize line must end with below, and the
        // three-byte text "abc" gives bytes=3 in the did_open line.
        client->initialize({{"clientInfo", {{"name", "transcript"}}}, {"capabilities", Json::object()}});
        client->notify("textDocument/didOpen",
                       {{"textDocument", {{"uri", "file:///x.py"}, {"languageId", "python"}, {"version", 1}, {"text", "abc"}}}});
        EXPECT_TRUE(client->result("shutdown", nullptr).is_null());
        client->notify("exit", nullptr);
        // Shutdown followed by exit must end with status 0, and standard error is read only after
        // the process has ended.
        ASSERT_EQ(client->wait_exit(), std::optional<int>(0));

        const std::vector<std::string> lines = lines_of(client->stderr_text());
        ASSERT_FALSE(lines.empty());
        // Compared as a bool, so in a case whose start_line is false the first line must not be
        // the start line.
        EXPECT_EQ(std::regex_match(lines.front(), start_line), c.start_line) << lines.front();
        bool saw_initialize = false;
        bool saw_did_open = false;
        for (const std::string& line : lines) {
            EXPECT_TRUE(std::regex_match(line, line_format)) << line;
            saw_initialize |= line.ends_with(" INFO tavrik::server: initialize: client=transcript");
            saw_did_open |= line.ends_with("DEBUG tavrik::server: did_open uri=file:///x.py bytes=3");
        }
        EXPECT_TRUE(saw_initialize);
        // The did_open line is logged at DEBUG, so it must appear exactly in the cases whose
        // filter lets DEBUG of tavrik::server through.
        EXPECT_EQ(saw_did_open, c.debug);
        EXPECT_TRUE(client->output_is_only_frames());
    }
}

TEST(ServerProcess, ExitsWithStatusOneWhenExitComesWithoutShutdown) {
    const std::string binary = TAVRIK_BINARY;
    if (binary.empty()) GTEST_SKIP() << "the build has no executable";
    struct Case {
        const char* name;
        bool initialize;
        bool shutdown;
        bool exit;
        int status;
    };
    // Only shutdown followed by exit gives 0; exit without a shutdown before it gives 1, even
    // before initialize; and input that simply ends gives 0 whether or not shutdown came.
    const Case cases[] = {
        {"shutdown then exit", true, true, true, 0},
        {"exit without shutdown", true, false, true, 1},
        {"exit before initialize", false, false, true, 1},
        {"input ends after shutdown", true, true, false, 0},
        {"input ends without shutdown", true, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = LspClient::spawn(binary, {});
        if (c.initialize) client->initialize({{"capabilities", Json::object()}});
        if (c.shutdown) {
            EXPECT_TRUE(client->result("shutdown", nullptr).is_null());
        }
        if (c.exit) {
            client->notify("exit", nullptr);
        } else {
            // Ends the input stream without sending any exit message.
            client->close_input();
        }
        EXPECT_EQ(client->wait_exit(), std::optional<int>(c.status));
    }
}

TEST(ServerProcess, ReportsAFailedWatcherRegistrationAndScansAnyway) {
    const std::string binary = TAVRIK_BINARY;
    if (binary.empty()) GTEST_SKIP() << "the build has no executable";
    auto client = LspClient::spawn(binary, {});
    // Answers the registration request with error -32601, the JSON-RPC code for an unknown method,
    // and its message must show up in the WARN line checked below.
    client->answer_server_requests("client/registerCapability", {{"code", -32601}, {"message", "no watchers here"}},
                                   true);
    client->initialize({{"rootUri", "file://" TAVRIK_FIXTURES_DIR "/server/workspace"},
                        {"capabilities", {{"workspace", {{"didChangeWatchedFiles", {{"dynamicRegistration", true}}},
                                                         {"inlayHint", {{"refreshSupport", true}}}}}}}});
    // The scan still runs: the test waits for the server's first inlay-hint refresh request,
    // allowed by refreshSupport above, before it closes input and reads the scan's log lines.
    ASSERT_TRUE(client->wait_for_count("workspace/inlayHint/refresh", 1));
    client->close_input();
    ASSERT_EQ(client->wait_exit(), std::optional<int>(0));
    const std::string log = client->stderr_text();
    EXPECT_NE(log.find(" WARN tavrik::server: could not register file watcher: no watchers here\n"), std::string::npos);
    EXPECT_NE(log.find(" INFO tavrik::server: workspace scan starting: root=file://"), std::string::npos);
    EXPECT_NE(log.find(" INFO tavrik::server: workspace scan: processing files total_py=4\n"), std::string::npos);
    EXPECT_NE(log.find(" INFO tavrik::pipeline: pass2 relink sa_files=3 models=3\n"), std::string::npos);
}

// The scan starts as soon as `initialized` arrives and loads the
// configuration, lists the files and parses them on the blocking pool; an
// ordinary shutdown at that moment stops the runtime under those jobs. Each
// run must still end with status 0, whatever job the stop meets.
TEST(ServerProcess, ShutdownAndExitRightAfterInitializedEndCleanlyEveryTime) {
    const std::string binary = TAVRIK_BINARY;
    if (binary.empty()) GTEST_SKIP() << "the build has no executable";
    // Repeated because the job the stop lands on varies from run to run.
    constexpr int kRuns = 40;
    for (int run = 0; run < kRuns; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        auto client = LspClient::spawn(binary, {});
        // Not awaited, so initialized, shutdown and exit are all written at once while the scan
        // may just be starting.
        client->request_async("initialize", {{"rootUri", "file://" TAVRIK_FIXTURES_DIR "/server/workspace"},
                                             {"capabilities", Json::object()}});
        client->notify("initialized");
        const int64_t bye = client->request_async("shutdown", nullptr);
        client->notify("exit", nullptr);
        // The shutdown request must still get a result, not an error, before the process ends.
        EXPECT_TRUE(client->response(bye).contains("result"));
        ASSERT_EQ(client->wait_exit(), std::optional<int>(0)) << client->stderr_text();
    }
}

// `exit` ends the process while a large document's parse is under way: the
// parse is stopped, not waited for (it took seconds and gigabytes, for a
// document no one would see again).
TEST(ServerProcess, ExitStopsTheParseOfALargeDocumentUnderWay) {
    const std::string binary = TAVRIK_BINARY;
    if (binary.empty()) GTEST_SKIP() << "the build has no executable";
    // Pipeline events are logged at debug and everything else at info, so the parse started and
    // parse cancelled lines appear.
    auto client = LspClient::spawn(binary, {{"TAVRIK_LOG", "tavrik::pipeline=debug,info"}});
    client->initialize({{"capabilities", Json::object()}});
    std::string text = "from sqlalchemy.orm import DeclarativeBase\n\nclass Base(DeclarativeBase):\n    pass\n";
    const std::string model = "class Note{}(Base):\n    __tablename__ = 'notes{}'\n    id = 1\n";
    // Appends numbered copies of the model until the text passes 12,000,000 bytes; fmt::runtime is
    // needed because the format string is a runtime value, and each copy puts its index into both
    // the class name and the table name.
    for (int i = 0; text.size() < 12'000'000; ++i) text += fmt::format(fmt::runtime(model), i, i);
    client->notify("textDocument/didOpen",
                   {{"textDocument", {{"uri", "file:///nowhere/big.py"}, {"languageId", "python"}, {"version", 1}, {"text", text}}}});
    const std::string started = fmt::format("DEBUG tavrik::pipeline: parse started bytes={}\n", text.size());
    // Exit is sent only after the parse has begun, which is recognised by the exact byte count of
    // the text.
    ASSERT_TRUE(client->wait_for_log(started)) << client->stderr_text();
    client->notify("exit", nullptr);
    // Status 1, because exit came without a shutdown.
    ASSERT_EQ(client->wait_exit(), std::optional<int>(1));

    const std::string log = client->stderr_text();
    const std::size_t cancelled = log.find(fmt::format("DEBUG tavrik::pipeline: parse cancelled bytes={}\n", text.size()));
    EXPECT_NE(cancelled, std::string::npos) << log;
    EXPECT_LT(log.find(started), cancelled);
    // The parse never reached the end of its first pass.
    EXPECT_EQ(log.find("pass1 complete"), std::string::npos) << log;
}

}  // namespace
}  // namespace tavrik::server
