// Transcripts of the feature requests: what each handler answers over an
// open document whose lines hold characters beyond ASCII, so that every
// position in an answer shows its conversion into the negotiated encoding.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "../support/lsp_client.hpp"
#include "../support/concurrent_suite.hpp"

TAVRIK_CONCURRENT_SUITE(ServerHandlers);

namespace tavrik::server {
namespace {

using testing::Json;
using testing::LspClient;

// The document is only ever opened in memory through didOpen under this URI; its text comes from
// the fixture path, not from this one.
constexpr const char* kUri = "file:///work/features/models.py";

std::string fixture_text() {
    // Binary mode keeps line endings and non-ASCII bytes exactly as stored, so the expected
    // positions match the bytes the server receives.
    std::ifstream in(TAVRIK_FIXTURES_DIR "/server/features/models.py", std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Builds position params for kUri.
Json at(int line, int character) {
    return {{"textDocument", {{"uri", kUri}}}, {"position", {{"line", line}, {"character", character}}}};
}

// Only one position encoding is offered, so the server has nothing else to pick. The client
// advertises refreshSupport and waits for the first workspace/inlayHint/refresh before returning,
// so later requests see the document after its analysis.
std::unique_ptr<LspClient> open_fixture(bool utf8) {
    auto client = LspClient::in_process();
    client->initialize({{"capabilities",
                         {{"workspace", {{"inlayHint", {{"refreshSupport", true}}}}},
                          {"general", {{"positionEncodings", {utf8 ? "utf-8" : "utf-16"}}}}}}});
    client->notify("textDocument/didOpen",
                   {{"textDocument", {{"uri", kUri}, {"languageId", "python"}, {"version", 1}, {"text", fixture_text()}}}});
    // EXPECT rather than ASSERT, so the client is still returned when the wait fails.
    EXPECT_TRUE(client->wait_for_count("workspace/inlayHint/refresh", 1));
    return client;
}

TEST(ServerHandlers, AnswerFromTheFeaturesWithPositionsInTheClientsEncoding) {
    struct Case {
        const char* name;
        const char* method;
        Json params;
        const char* expected;
    };
    const Json whole_file = {{"textDocument", {{"uri", kUri}}},
                             {"range", {{"start", {{"line", 0}, {"character", 0}}}, {"end", {{"line", 30}, {"character", 0}}}}}};
    // Answers are compared as dumped strings, so key order matters as well as values. All columns
    // here are in UTF-16 code units.
    const Case cases[] = {
        {"definition", "textDocument/definition", at(17, 62), R"j({"uri":"file:///work/features/models.py","range":{"start":{"line":10,"character":4},"end":{"line":10,"character":6}}})j"},
        {"references without uses", "textDocument/references", at(16, 5), "null"},
        {"hover", "textDocument/hover", at(8, 7), R"j({"contents":{"kind":"markdown","value":"**class User(Base)** *(model)*\n\n---\n| | |\n|---|---|\n| table | `users` |\n| columns | 1  ·  pk id  —  id |\n| relations | 1  ·  `notes` list[Note] |\n"},"range":{"start":{"line":8,"character":6},"end":{"line":8,"character":10}}})j"},
        {"completion with nothing", "textDocument/completion", at(5, 4), "null"},
        {"signature help with nothing", "textDocument/signatureHelp", at(5, 4), "null"},
        {"inlay hints", "textDocument/inlayHint", whole_file, R"j([{"position":{"line":11,"character":77},"label":"list[Note]","kind":1,"tooltip":"Relationship to Note (collection)","paddingLeft":true},{"position":{"line":17,"character":72},"label":"→ User.id","kind":1,"tooltip":"Foreign key to User.id","paddingLeft":true},{"position":{"line":18,"character":71},"label":"→ User","kind":1,"tooltip":"Relationship to User (scalar)","paddingLeft":true}])j"},
        {"prepare rename", "textDocument/prepareRename", at(18, 6), R"j({"range":{"start":{"line":18,"character":4},"end":{"line":18,"character":16}},"placeholder":"ünïcode_user"})j"},
        {"rename", "textDocument/rename", [] { Json p = at(18, 6); p["newName"] = "owner"; return p; }(), R"j({"changes":{"file:///work/features/models.py":[{"range":{"start":{"line":18,"character":4},"end":{"line":18,"character":16}},"newText":"owner"},{"range":{"start":{"line":11,"character":62},"end":{"line":11,"character":76}},"newText":"\"owner\""}]}})j"},
        {"workspace symbols", "workspace/symbol", {{"query", ""}}, "[]"},
        {"code actions", "textDocument/codeAction",
         {{"textDocument", {{"uri", kUri}}}, {"range", whole_file["range"]}, {"context", {{"diagnostics", Json::array()}}}},
         "[]"},
    };
    // One session serves every case in order.
    auto client = open_fixture(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(client->result(c.method, c.params).dump(), c.expected);
    }
}

TEST(ServerHandlers, LeaveByteColumnsAsTheyAreWithUtf8) {
    auto client = open_fixture(true);
    const Json hints = client->result(
        "textDocument/inlayHint",
        {{"textDocument", {{"uri", kUri}}}, {"range", {{"start", {{"line", 0}, {"character", 0}}}, {"end", {{"line", 30}, {"character", 0}}}}}});
    // Guards the hints[1] access below.
    ASSERT_EQ(hints.size(), 3u);
    EXPECT_EQ(hints[1]["position"].dump(), R"({"line":17,"character":74})");
    // The same point of the foreign-key string, counted in bytes.
    EXPECT_EQ(client->result("textDocument/definition", at(17, 64))["range"]["start"].dump(),
              R"({"line":10,"character":4})");
}

}  // namespace
}  // namespace tavrik::server
