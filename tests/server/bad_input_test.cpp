// Transcripts of the real binary fed what no well-behaved editor sends:
// oversized and broken frames, bodies that are not JSON or nest absurdly
// deep, params of the wrong shape for every served method, URIs that are
// not files, and workspaces full of files that cannot be read, are not
// text or do not parse. The server must answer and keep serving.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <iterator>
#include <vector>

#include "../support/scratch_folder.hpp"
#include "../support/process.hpp"
#include "../support/lsp_client.hpp"
#include "../support/concurrent_suite.hpp"

TAVRIK_CONCURRENT_SUITE(ServerBadInput);

namespace tavrik::server {
namespace {

using testing::Json;
using testing::LspClient;

constexpr const char* kRefresh = "workspace/inlayHint/refresh";

const char* const kModels =
    "from sqlalchemy.orm import DeclarativeBase, Mapped, mapped_column\n"
    "\n"
    "class Base(DeclarativeBase):\n"
    "    pass\n"
    "\n"
    "class Note(Base):\n"
    "    id: Mapped[int] = mapped_column(primary_key=True)\n";

Json init_params(const std::string& root_uri) {
    Json params = {{"capabilities", {{"workspace", {{"inlayHint", {{"refreshSupport", true}}}}}}}};
    if (!root_uri.empty()) params["rootUri"] = root_uri;
    return params;
}

Json open_params(const std::string& uri, const std::string& text) {
    return {{"textDocument", {{"uri", uri}, {"languageId", "python"}, {"version", 1}, {"text", text}}}};
}

// The server answers a plain request at once: it is alive and reading.
void expect_serving(LspClient& client) {
    const Json answer = client.request("workspace/symbol", {{"query", ""}});
    EXPECT_EQ(answer.value("result", Json()).dump(), "[]") << answer.dump();
}

std::unique_ptr<LspClient> start(const std::string& root_uri = "") {
    auto client = LspClient::spawn(TAVRIK_BINARY, {});
    client->initialize(init_params(root_uri));
    return client;
}

void stop(LspClient& client) {
    EXPECT_TRUE(client.result("shutdown", nullptr).is_null());
    client.notify("exit", nullptr);
    EXPECT_EQ(client.wait_exit(), std::optional<int>(0));
}

TEST(ServerBadInput, BrokenFramesAndBodiesAreRefusedAndServingGoesOn) {
    if (std::string(TAVRIK_BINARY).empty()) GTEST_SKIP() << "the build has no executable";
    auto client = start();

    // A body one byte above the limit is read past, whole.
    const std::size_t over = kMaxContentLength + 1;
    client->send_raw("Content-Length: " + std::to_string(over) + "\r\n\r\n");
    client->send_raw(std::string(over, '['));
    expect_serving(*client);

    // A length no number type holds, then bodies that are not JSON or nest
    // far deeper than any real message.
    client->send_raw("Content-Length: 99999999999999999999999\r\n\r\n");
    client->send_raw(frame_message("{\"jsonrpc\": \"2.0\", \"id\": 7, \"method\""));
    client->send_raw(frame_message(std::string(100000, '[')));
    client->send_raw(frame_message(std::string(100000, '{')));
    expect_serving(*client);
    EXPECT_EQ(client->count("textDocument/publishDiagnostics"), 0u);

    // Deep but well formed: refused with an error that carries its id.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    client->send_raw(frame_message(R"({"jsonrpc":"2.0","id":"deep","method":"workspace/symbol","params":{"query":"",)"
                                   R"("extra":)" +
                                   deep + "}}"));
    EXPECT_EQ(client->response("deep").value("error", Json()).value("code", 0), rpc_error::kInvalidRequest);
    expect_serving(*client);
    stop(*client);

    const std::string log = client->stderr_text();
    EXPECT_NE(log.find("message too large, skipped length=" + std::to_string(over)), std::string::npos);
    EXPECT_NE(log.find("message header without a usable Content-Length"), std::string::npos);
    EXPECT_NE(log.find("message body is not JSON"), std::string::npos);
}

// `levels` arrays and objects, in turn, one inside the other: a JSON text
// of a few hundred kilobytes that no value of this process may hold, since
// copying or printing one recurses once per level.
std::string deeply_nested(std::size_t levels) {
    std::string open;
    std::string close;
    for (std::size_t i = 0; i < levels; ++i) {
        open += i % 2 ? R"({"k":)" : "[";
        close += i % 2 ? '}' : ']';
    }
    return open + "1" + std::string(close.rbegin(), close.rend());
}

TEST(ServerBadInput, MessagesNestedTooDeeplyAreRefusedBeforeAnyHandlerSeesThem) {
    if (std::string(TAVRIK_BINARY).empty()) GTEST_SKIP() << "the build has no executable";
    const std::string deep = deeply_nested(100000);
    const std::string uri = "file:///nowhere/models.py";
    const std::string document = R"({"textDocument":{"uri":")" + uri + R"("},)";
    const std::string range = R"("range":{"start":{"line":5,"character":0},"end":{"line":5,"character":9}},)";
    struct Case {
        const char* name;
        const char* method;
        std::string params;
    };
    const Case cases[] = {
        {"workspace symbol query", "workspace/symbol", R"({"query":)" + deep + "}"},
        {"references context", "textDocument/references",
         document + R"("position":{"line":5,"character":7},"context":)" + deep + "}"},
        {"code action context", "textDocument/codeAction", document + range + R"("context":)" + deep + "}"},
        {"code action resolve data", "codeAction/resolve", R"({"title":"Add","kind":"quickfix","data":)" + deep + "}"},
    };

    // The client answers the watcher registration with a deep result.
    tavrik::testing::ScratchFolder tree;
    tree.file("models.py", kModels);
    auto client = LspClient::spawn(TAVRIK_BINARY, {});
    client->answer_server_requests_raw("client/registerCapability", deep);
    Json params = init_params("file://" + tree.root().string());
    params["capabilities"]["workspace"]["didChangeWatchedFiles"] = {{"dynamicRegistration", true}};
    client->initialize(params);
    // The refused answer fails the registration, and the scan starts anyway.
    ASSERT_TRUE(client->wait_for_count(kRefresh, 1)) << client->stderr_text();
    client->notify("textDocument/didOpen", open_params(uri, kModels));

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = std::string("deep ") + c.name;
        client->send_raw(frame_message(R"({"jsonrpc":"2.0","id":")" + id + R"(","method":")" + c.method +
                                       R"(","params":)" + c.params + "}"));
        const Json answer = client->response(id);
        ASSERT_TRUE(answer.contains("error")) << answer.dump();
        EXPECT_EQ(answer["error"]["code"], rpc_error::kInvalidRequest);
        EXPECT_NE(answer["error"]["message"].get<std::string>().find("nested deeper than"), std::string::npos);
        expect_serving(*client);
    }

    // A notification is dropped unanswered: the document keeps its text.
    client->send_raw(frame_message(R"({"jsonrpc":"2.0","method":"textDocument/didChange","params":)" + document +
                                   R"("contentChanges":[{"text":"x = 1\n"}],"extra":)" + deep + "}}"));
    const Json hover = client->result(
        "textDocument/hover", {{"textDocument", {{"uri", uri}}}, {"position", {{"line", 5}, {"character", 7}}}});
    EXPECT_TRUE(hover.is_object()) << hover.dump();
    expect_serving(*client);
    stop(*client);

    const std::string log = client->stderr_text();
    EXPECT_NE(log.find("could not register file watcher"), std::string::npos) << log;
    EXPECT_NE(log.find("notification nested too deeply, dropped"), std::string::npos) << log;
    EXPECT_NE(log.find("response nested too deeply, refused"), std::string::npos) << log;
}

TEST(ServerBadInput, ParamsOfTheWrongShapeGetAnErrorOrAnEmptyAnswer) {
    if (std::string(TAVRIK_BINARY).empty()) GTEST_SKIP() << "the build has no executable";
    auto client = start();
    const std::string uri = "file:///nowhere/models.py";
    client->notify("textDocument/didOpen", open_params(uri, kModels));

    const char* const methods[] = {
        "textDocument/definition", "textDocument/references",   "textDocument/hover",
        "textDocument/completion", "textDocument/signatureHelp", "textDocument/codeAction",
        "codeAction/resolve",      "textDocument/inlayHint",     "textDocument/prepareRename",
        "textDocument/rename",     "workspace/symbol",           "textDocument/diagnostic",
        "workspace/executeCommand",
    };
    const Json point = {{"line", 5}, {"character", 7}};
    const Json shapes[] = {
        Json::array(),
        {{"textDocument", 5}},
        {{"textDocument", {{"uri", 5}}}},
        {{"textDocument", {{"uri", uri}}}, {"position", {{"line", "a"}, {"character", 0}}}},
        {{"textDocument", {{"uri", uri}}}, {"position", {{"line", -1}, {"character", -5}}}},
        {{"textDocument", {{"uri", uri}}}, {"position", {{"line", 4000000000u}, {"character", 4000000000u}}}},
        {{"textDocument", {{"uri", uri}}}, {"position", point}, {"context", 5}, {"newName", 5}, {"range", "x"}},
        {{"textDocument", {{"uri", uri}}}, {"range", {{"start", point}, {"end", 5}}}, {"context", {{"diagnostics", 5}}}},
        {{"textDocument", {{"uri", uri}}},
         {"range", {{"start", point}, {"end", point}}},
         {"context", {{"diagnostics", Json::array({{{"range", 5}, {"code", Json::array()}, {"data", {{"x", 1}}}}})}}}},
        {{"title", 5}, {"data", "zz"}, {"kind", Json::array()}},
        {{"title", "x"}, {"data", {{"action", 5}, {"uri", Json::array()}, {"code", Json::object()}}}},
        {{"query", 5}, {"command", 5}, {"arguments", 5}},
        {{"command", "tavrik.showSchema"}, {"arguments", {{"a", 1}}}},
        {{"textDocument", {{"uri", uri}}}, {"position", point}, {"context", {{"includeDeclaration", "yes"}}},
         {"newName", nullptr}},
    };
    for (const char* method : methods) {
        for (const Json& params : shapes) {
            SCOPED_TRACE(std::string(method) + " " + params.dump());
            const Json answer = client->request(method, params);
            ASSERT_TRUE(answer.is_object()) << "no answer";
            if (answer.contains("error")) {
                EXPECT_EQ(answer["error"]["code"], rpc_error::kInvalidParams);
            } else {
                EXPECT_TRUE(answer.contains("result"));
            }
        }
    }

    // Notifications of the wrong shape are dropped; the document keeps its text.
    const char* const notifications[] = {"textDocument/didOpen", "textDocument/didChange", "textDocument/didSave",
                                         "textDocument/didClose", "workspace/didChangeWatchedFiles"};
    const auto closes_the_document = [&](std::string_view method, const Json& params) {
        // Any close naming the document is well formed, whatever else it
        // carries, and discards the document: no wrong shape.
        return method == "textDocument/didClose" && params.is_object() && params.contains("textDocument") &&
               params["textDocument"].is_object() && params["textDocument"].value("uri", Json()) == uri;
    };
    std::vector<Json> wrong(std::begin(shapes), std::end(shapes));
    wrong.push_back({{"textDocument", {{"uri", uri}}}, {"contentChanges", Json::array({{{"text", 5}}})}});
    wrong.push_back({{"changes", Json::array({{{"uri", 5}, {"type", "x"}}})}});
    for (const char* method : notifications) {
        for (const Json& params : wrong) {
            if (!closes_the_document(method, params)) client->notify(method, params);
        }
    }
    const Json hover = client->result("textDocument/hover", {{"textDocument", {{"uri", uri}}}, {"position", point}});
    EXPECT_TRUE(hover.is_object()) << hover.dump();
    expect_serving(*client);
    stop(*client);
}

TEST(ServerBadInput, UrisThatAreNotFilesAreServedWithoutAScan) {
    if (std::string(TAVRIK_BINARY).empty()) GTEST_SKIP() << "the build has no executable";
    const char* const roots[] = {"http://example.com/project", "untitled:Untitled-1", "file://", "not a uri at all"};
    for (const char* root : roots) {
        SCOPED_TRACE(root);
        auto client = start(root);
        const char* const uris[] = {"untitled:Untitled-1", "http://example.com/models.py", "%%%"};
        for (const char* uri : uris) {
            client->notify("textDocument/didOpen", open_params(uri, kModels));
            const Json pulled = client->result("textDocument/diagnostic", {{"textDocument", {{"uri", uri}}}});
            EXPECT_EQ(pulled.value("kind", ""), "full") << pulled.dump();
            const Json hover =
                client->request("textDocument/hover",
                                {{"textDocument", {{"uri", uri}}}, {"position", {{"line", 5}, {"character", 7}}}});
            EXPECT_TRUE(hover.contains("result")) << hover.dump();
        }
        // The second pass over the opened documents still runs.
        EXPECT_TRUE(client->wait_for_count(kRefresh, 1));
        expect_serving(*client);
        stop(*client);
    }
}

// Bytes from a fixed seed: not UTF-8 when `text` is false, otherwise UTF-8
// full of NULs, controls and characters from every plane.
std::string garbage(std::size_t size, bool text, uint32_t seed) {
    std::mt19937 random(seed);
    std::string out;
    while (out.size() < size) {
        if (!text) {
            out.push_back(static_cast<char>(random() & 0xFF));
            continue;
        }
        static const char* const kPieces[] = {"",  // a NUL, added apart
                                              "\x01", "\x1b[", "\x7f", "\r",
                                              "\xef\xbb\xbf", "\xe2\x80\xa8", "\xf4\x8f\xbf\xbf", "\xf0\x9f\x98\x80",
                                              "class ", "(Base", ":", "\n", "    ", "\"\"\"", "'"};
        const std::size_t pick = random() % (sizeof kPieces / sizeof kPieces[0]);
        if (pick == 0) {
            out.push_back('\0');
        } else {
            out += kPieces[pick];
        }
    }
    return out;
}

TEST(ServerBadInput, WorkspacesOfUnreadableBinaryAndBrokenFilesAreScanned) {
    if (std::string(TAVRIK_BINARY).empty()) GTEST_SKIP() << "the build has no executable";
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        bool dangling_link;    // a .py name whose file is gone when it is read
        bool folder_named_py;  // a folder with a .py name
        std::size_t model_diagnostics;  // of models.py, when it is there
    };
    const std::string broken_base =
        "from sqlalchemy.orm import DeclarativeBase\nclass Base(DeclarativeBase:\n    pass\n";
    const Case cases[] = {
        {"gone and folders", {{"models.py", kModels}}, true, true, 1},
        {"binary garbage",
         {{"models.py", kModels}, {"junk.py", garbage(200000, false, 1)}, {"noise.py", garbage(50000, true, 2)}},
         false,
         false,
         1},
        {"every file broken",
         {{"a.py", broken_base + "class A(Base):\n  id = mapped_column(\n"},
          {"b.py", "def (:\n\tclass X(Base)\n  )))\n"},
          {"c.py", "class C(Base):\n    __tablename__ = 'c'\n   x: Mapped[int] = mapped_column(ForeignKey('zz.id'\n"},
          {"d.py", std::string(5000, '(')},
          {"e.py", "\"\"\"" + std::string(100, 'x')}},
         false,
         false,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tavrik::testing::ScratchFolder tree;
        for (const auto& [name, text] : c.files) tree.file(name, text);
        if (c.dangling_link) tree.link("gone.py", tree.path("deleted/elsewhere.py"));
        if (c.folder_named_py) tree.dir("package.py");
        auto client = start("file://" + tree.root().string());
        ASSERT_TRUE(client->wait_for_count(kRefresh, 1));
        for (const auto& [name, text] : c.files) {
            const std::string uri = "file://" + tree.path(name).string();
            const Json pulled = client->result("textDocument/diagnostic", {{"textDocument", {{"uri", uri}}}});
            ASSERT_EQ(pulled.value("kind", ""), "full") << pulled.dump();
            if (name == "models.py") {
                EXPECT_EQ(pulled["items"].size(), c.model_diagnostics) << pulled.dump();
            }
        }
        expect_serving(*client);
        stop(*client);
    }
}

// Configuration files that are a FIFO (which would block a reader until
// someone writes), a link to an endless device, not UTF-8, or nested deep
// enough to overflow the TOML library's stack are skipped with a warning in the log:
// the scan goes on with the defaults, and the server answers and exits as
// usual.
TEST(ServerBadInput, HostileConfigurationFilesAreSkippedWithAWarning) {
    if (std::string(TAVRIK_BINARY).empty()) GTEST_SKIP() << "the build has no executable";
    std::string dotted = "a";
    for (int i = 1; i < 50000; ++i) dotted += ".a";
    struct Case {
        const char* name;
        std::function<void(tavrik::testing::ScratchFolder&)> make;
        std::vector<std::string> warnings;
    };
    const Case cases[] = {
        {"a FIFO and a link to an endless device",
         [](tavrik::testing::ScratchFolder& tree) {
             tree.fifo("tavrik.toml");
             tree.link("pyproject.toml", "/dev/zero");
         },
         {"pyproject.toml skipped: not a regular file", "tavrik.toml skipped: not a regular file"}},
        {"a header and a key of 50,000 dotted parts",
         [&](tavrik::testing::ScratchFolder& tree) {
             tree.file("tavrik.toml", "[" + dotted + "]\n");
             tree.file("pyproject.toml", "[tool.tavrik]\n" + dotted + " = 1\n");
         },
         {"pyproject.toml TOML parse error: nested deeper than 128 levels at line 2, column 252",
          "tavrik.toml parse error: nested deeper than 128 levels at line 1, column 257"}},
        {"a tavrik.toml saved as UTF-16",
         [](tavrik::testing::ScratchFolder& tree) {
             tree.file("tavrik.toml", std::string("\xff\xfe[\0d\0]\0\n\0", 10));
         },
         {"tavrik.toml skipped: not valid UTF-8"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tavrik::testing::ScratchFolder tree;
        tree.file("models.py", kModels);
        c.make(tree);

        auto client = start("file://" + tree.root().string());
        ASSERT_TRUE(client->wait_for_count(kRefresh, 1));
        const std::optional<Json> published = client->last_published("file://" + tree.path("models.py").string());
        ASSERT_TRUE(published.has_value());
        EXPECT_EQ(published->size(), 1u) << published->dump();
        expect_serving(*client);
        stop(*client);
        const std::string log = client->stderr_text();
        for (const std::string& warning : c.warnings) EXPECT_NE(log.find(warning), std::string::npos) << log;
    }
}

TEST(ServerBadInput, AFiftyMegabyteFileIsAnalysedWhileRequestsAreAnswered) {
    if (std::string(TAVRIK_BINARY).empty()) GTEST_SKIP() << "the build has no executable";
    auto client = start();
    std::string text =
        "from sqlalchemy.orm import DeclarativeBase\n\nclass Base(DeclarativeBase):\n    pass\n\nclass Note(Base):\n"
        "    id = 1\n";
    std::string block;
    for (int i = 0; i < 99; ++i) block += "# filler line: naïve café 😀 to bring the file up to fifty megabytes...\n";
    block += "value = \"naïve café 😀\"\n";
    while (text.size() < 50'000'000) text += block;
    text += "class Tail(Base):\n    id = 2\n";
    const std::string uri = "file:///nowhere/big.py";
    client->notify("textDocument/didOpen", open_params(uri, text));
    text.clear();

    const Json at_end = {{"textDocument", {{"uri", uri}}}, {"position", {{"line", 700000}, {"character", 10}}}};
    EXPECT_TRUE(client->request("textDocument/hover", at_end).contains("result"));
    EXPECT_TRUE(client->request("textDocument/completion", at_end).contains("result"));
    expect_serving(*client);

    // Both models' findings arrive once the analysis is done.
    ASSERT_TRUE(client->wait_for_count(kRefresh, 1));
    const Json pulled = client->result("textDocument/diagnostic", {{"textDocument", {{"uri", uri}}}});
    EXPECT_EQ(pulled["items"].size(), 2u) << pulled.dump();
    stop(*client);
}

// Long runs of comment lines, alone or broken up by lines the tokenizer
// reads as nothing (a lone line continuation, zero-width and byte-order
// characters, a vertical tab), once made the parsing library corrupt its
// heap. They are parsed like any other text, in the editor and on the command
// line alike: the model after them is found.
TEST(ServerBadInput, LongRunsOfCommentsAreParsedLikeAnyText) {
    if (std::string(TAVRIK_BINARY).empty()) GTEST_SKIP() << "the build has no executable";
    struct Case {
        const char* name;
        std::string unit;  // repeated to make the run
        int repeats;
    };
    const Case cases[] = {
        {"70,000 comment lines", "# note\n", 70000},
        {"comments and blank or indented ones", "# note\n\n  # indented note\n", 25000},
        {"comments between lone line continuations", "#\n\\\n", 32768},
        {"comments between zero-width spaces", "#\n\u200b\n", 32768},
        {"comments between byte-order marks", "#\n\ufeff\n", 32768},
        {"comments between word joiners", "#\n\u2060\n", 32768},
        {"comments between vertical tabs", "#\n\v\n", 32768},
        {"a short run", "# note\n", 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = kModels;
        for (int i = 0; i < c.repeats; ++i) text += c.unit;
        text += "x = 1\n";

        auto client = start();
        const std::string uri = "file:///nowhere/comments.py";
        client->notify("textDocument/didOpen", open_params(uri, text));
        ASSERT_TRUE(client->wait_for_count(kRefresh, 1));
        const Json pulled = client->result("textDocument/diagnostic", {{"textDocument", {{"uri", uri}}}});
        EXPECT_EQ(pulled["items"].size(), 1u) << pulled.dump();
        expect_serving(*client);
        stop(*client);

        tavrik::testing::ScratchFolder tree;
        tree.file("comments.py", text);
        tavrik::testing::ProcessOptions options;
        options.args = {"check"};
        options.working_directory = tree.root();
        const tavrik::testing::ProcessResult result = tavrik::testing::run_process(TAVRIK_BINARY, options);
        EXPECT_EQ(result.status, 1) << result.standard_error;
        EXPECT_EQ(result.standard_output,
                  "comments.py:6:7: TVRK-W101 Model `Note` has no __tablename__\n"
                  "[*] 1 fixable with `--fix --unsafe`.\n"
                  "Found 1 problem (1 warnings) in 1 files (checked 1 files).\n");
        EXPECT_EQ(result.standard_error, "");
    }
}

// `x = (1 \` followed by a long run of lines holding a lone line continuation
// drives the grammar into work growing with the square of the run: 70,000
// lines would take minutes. The parse is abandoned when its time budget runs
// out, which takes seconds: the server logs why, publishes an empty list for
// the document and goes on serving; `check` leaves the file out of the files
// it checked and says so.
TEST(ServerBadInput, ARunawayParseIsAbandonedAndTheFileLeftOut) {
    if (std::string(TAVRIK_BINARY).empty()) GTEST_SKIP() << "the build has no executable";
    std::string text = "from sqlalchemy.orm import DeclarativeBase\nx = (1 \\\n";
    for (int i = 0; i < 70000; ++i) text += "\\\n";
    text += ")\n";

    auto client = start();
    const std::string uri = "file:///nowhere/continued.py";
    client->notify("textDocument/didOpen", open_params(uri, text));
    ASSERT_TRUE(client->wait_for_count("textDocument/publishDiagnostics", 1));
    const std::optional<Json> published = client->last_published(uri);
    ASSERT_TRUE(published.has_value());
    EXPECT_EQ(published->dump(), "[]");
    expect_serving(*client);
    stop(*client);
    EXPECT_NE(client->stderr_text().find("parse abandoned: over its time budget"), std::string::npos)
        << client->stderr_text();

    // `check` says which files it left out, whether the walk found them or
    // they were named, and does not pass. A file that may define `Annotated`
    // aliases is parsed once, like any other.
    tavrik::testing::ScratchFolder tree;
    tree.file("continued.py", text);
    tree.file("sub/annotated.py", "from typing import Annotated\n" + text);
    struct Case {
        std::vector<std::string> args;
        std::string out;
        std::string err;
    } cases[] = {
        {{"check"},
         "No problems found in the files checked, but 2 paths could not be checked (checked 0 files).\n",
         "error: continued.py: skipped: parse over its time budget\n"
         "error: sub/annotated.py: skipped: parse over its time budget\n"},
        // No project marker: the named file's folder is the root.
        {{"check", "sub/./annotated.py"},
         "No problems found in the files checked, but 1 path could not be checked (checked 0 files).\n",
         "error: sub/./annotated.py: skipped: parse over its time budget\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        tavrik::testing::ProcessOptions options;
        options.args = c.args;
        options.working_directory = tree.root();
        const tavrik::testing::ProcessResult result = tavrik::testing::run_process(TAVRIK_BINARY, options);
        EXPECT_EQ(result.status, 2) << result.standard_error;
        EXPECT_EQ(result.standard_output, c.out);
        EXPECT_EQ(result.standard_error, c.err);
    }
}

}  // namespace
}  // namespace tavrik::server
