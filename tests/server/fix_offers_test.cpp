// The editor is offered exactly the fixes `check` counts: over the fix
// fixtures, in files with line feeds and with lone CRs, the real binary as a
// language server offers one quick fix per finding that `check` labels
// fixable, each resolves to an edit that changes a text, and nothing else
// is offered as a quick fix.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "../cli/e2e_support.hpp"
#include "../support/lsp_client.hpp"
#include "../support/concurrent_suite.hpp"

TAVRIK_CONCURRENT_SUITE(ServerFixOffers);

namespace tavrik::server {
namespace {

using testing::Json;
using testing::LspClient;

// The lines of `text` as the protocol counts them (CR LF, LF, lone CR).
std::vector<std::string> protocol_lines(const std::string& text) {
    std::vector<std::string> lines(1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            lines.emplace_back();
        } else {
            lines.back() += text[i];
        }
    }
    return lines;
}

// The text `edit` leaves when applied to `text`; the fixtures are ASCII, so
// UTF-16 characters are bytes.
std::string applied(const std::string& text, const Json& edit) {
    const std::vector<std::string> lines = protocol_lines(text);
    auto offset = [&](const Json& position) {
        const std::size_t line = position["line"];
        std::size_t at = 0;
        for (std::size_t l = 0; l < line && l < lines.size(); ++l) {
            at += lines[l].size();
            at += text.compare(at, 2, "\r\n") == 0 ? 2 : 1;
        }
        const std::size_t character = position["character"];
        return at + std::min(character, line < lines.size() ? lines[line].size() : 0);
    };
    const std::size_t start = offset(edit["range"]["start"]);
    const std::size_t end = offset(edit["range"]["end"]);
    return text.substr(0, start) + edit["newText"].get<std::string>() + text.substr(end);
}

int promised_fixes(const std::filesystem::path& root) {
    const std::string report = testing::run_tavrik({"check", root.string()}).standard_output;
    int total = 0;
    std::smatch match;
    for (const char* pattern : {R"(\[\*\] (\d+) fixable with the `--fix` option\.)",
                                R"(\[\*\] (\d+) fixable with `--fix --unsafe`\.)"}) {
        if (std::regex_search(report, match, std::regex(pattern))) total += std::stoi(match[1]);
    }
    return total;
}

TEST(ServerFixOffers, OneQuickFixPerFindingCheckCountsFixable) {
    TAVRIK_REQUIRE_BINARY();
    for (const char* fixture : testing::kFixProjects) {
        for (const std::string line_end : {"\n", "\r"}) {
            SCOPED_TRACE(std::string(fixture) + (line_end == "\r" ? ", lone CR" : ""));
            testing::ScratchFolder folder;
            const std::filesystem::path root = folder.copy_fixture(fixture, "project");
            for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
                if (item.path().extension() != ".py") continue;
                std::string text = testing::read_whole_file(item.path());
                for (char& c : text) {
                    if (c == '\n') c = line_end.front();
                }
                testing::write_whole_file(item.path(), text);
            }

            auto client = LspClient::spawn(testing::tavrik_binary().string(), {});
            client->initialize({{"rootUri", "file://" + root.string()},
                                {"capabilities", {{"workspace", {{"inlayHint", {{"refreshSupport", true}}}}}}}});
            ASSERT_TRUE(client->wait_for_count("workspace/inlayHint/refresh", 1));

            int offered = 0;
            for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
                if (item.path().extension() != ".py") continue;
                const std::string uri = "file://" + item.path().string();
                const std::string text = testing::read_whole_file(item.path());
                const Json diagnostics =
                    client->result("textDocument/diagnostic", {{"textDocument", {{"uri", uri}}}})["items"];
                const Json whole = {{"start", {{"line", 0}, {"character", 0}}},
                                    {"end", {{"line", protocol_lines(text).size()}, {"character", 0}}}};
                const Json offers = client->result(
                    "textDocument/codeAction",
                    {{"textDocument", {{"uri", uri}}}, {"range", whole}, {"context", {{"diagnostics", diagnostics}}}});
                for (const Json& offer : offers) {
                    if (offer["kind"] != "quickfix") continue;
                    ++offered;
                    SCOPED_TRACE(offer["title"].get<std::string>());
                    const Json resolved = client->result("codeAction/resolve", offer);
                    ASSERT_TRUE(resolved.contains("edit"));
                    // One edit, in this document or, when the finding's
                    // counterpart lacks back_populates, in the counterpart's.
                    const Json& changes = resolved["edit"]["changes"];
                    ASSERT_EQ(changes.size(), 1u);
                    const std::string changed = changes.begin().key();
                    const Json& edits = changes.begin().value();
                    ASSERT_EQ(edits.size(), 1u);
                    ASSERT_TRUE(changed.starts_with("file://"));
                    const std::string before =
                        changed == uri ? text : testing::read_whole_file(changed.substr(std::string("file://").size()));
                    EXPECT_NE(applied(before, edits[0]), before);
                }
            }
            EXPECT_EQ(offered, promised_fixes(root));
        }
    }
}

}  // namespace
}  // namespace tavrik::server
