// A client that spells its documents' URIs otherwise than tavrik does, as
// Neovim 0.7 does: a reserved character as it is ("+") and escapes in lower
// case ("%c3%a9"). Each document is the file it names, whatever the
// spelling, and the answers about an open document name it the client's way.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "../cli/e2e_support.hpp"
#include "../support/lsp_client.hpp"
#include "../support/concurrent_suite.hpp"

TAVRIK_CONCURRENT_SUITE(ServerUriSpelling);

namespace tavrik::server {
namespace {

using testing::Json;
using testing::LspClient;

constexpr const char* kRefresh = "workspace/inlayHint/refresh";
constexpr const char* kPublish = "textDocument/publishDiagnostics";

constexpr const char* kUsers = R"py(from sqlalchemy.orm import DeclarativeBase, Mapped, mapped_column


class Base(DeclarativeBase):
    pass


class User(Base):
    __tablename__ = "users"
    id: Mapped[int] = mapped_column(primary_key=True)


class Note(Base):
    id: Mapped[int] = mapped_column(primary_key=True)
)py";

constexpr const char* kPosts = R"py(from sqlalchemy import ForeignKey
from sqlalchemy.orm import Mapped, mapped_column

from app.users import Base


class Post(Base):
    __tablename__ = "posts"
    id: Mapped[int] = mapped_column(primary_key=True)
    author_id: Mapped[int] = mapped_column(ForeignKey("users.id"))
)py";

// A path's URI as Neovim 0.7 writes it: every byte but the unreserved and
// the reserved characters escaped, in lower-case hex.
std::string client_spelling(const std::filesystem::path& path) {
    static const std::string kKept = "-._~!$&'()*+,;=:@/";
    std::string uri = "file://";
    for (const unsigned char c : path.native()) {
        if (std::isalnum(c) != 0 && c < 0x80) {
            uri.push_back(static_cast<char>(c));
        } else if (kKept.find(static_cast<char>(c)) != std::string::npos) {
            uri.push_back(static_cast<char>(c));
        } else {
            static const char* hex = "0123456789abcdef";
            uri += {'%', hex[c >> 4], hex[c & 0xF]};
        }
    }
    return uri;
}

std::vector<std::string> codes(const Json& diagnostics) {
    std::vector<std::string> out;
    for (const Json& d : diagnostics) out.push_back(d["code"].get<std::string>());
    return out;
}

// Waits until the last list published under `uri` holds the codes `expected`.
bool published_codes_become(LspClient& client, const std::string& uri, const std::vector<std::string>& expected) {
    for (std::size_t seen = client.count(kPublish);; ++seen) {
        const std::optional<Json> last = client.last_published(uri);
        if (last && codes(*last) == expected) return true;
        if (!client.wait_for_count(kPublish, seen + 1)) return false;
    }
}

std::set<std::string> changed_documents(const Json& edit) {
    std::set<std::string> out;
    if (!edit.is_object() || !edit.contains("changes")) return out;
    for (const auto& [uri, edits] : edit["changes"].items()) out.insert(uri);
    return out;
}

TEST(ServerUriSpelling, AnOpenDocumentIsAnsweredUnderTheUriItWasOpenedWith) {
    TAVRIK_REQUIRE_BINARY();
    testing::ScratchFolder folder;
    const std::filesystem::path root = folder.dir("proj+é");
    folder.file("proj+é/pyproject.toml", "");
    folder.file("proj+é/app/users.py", kUsers);
    folder.file("proj+é/app/posts.py", kPosts);
    const std::string users = client_spelling(root / "app/users.py");
    const std::string posts = client_spelling(root / "app/posts.py");
    ASSERT_NE(users.find("proj+%c3%a9"), std::string::npos);

    auto client = LspClient::spawn(testing::tavrik_binary().string(), {});
    client->initialize({{"rootUri", client_spelling(root)},
                        {"capabilities", {{"workspace", {{"inlayHint", {{"refreshSupport", true}}}}}}}});
    ASSERT_TRUE(client->wait_for_count(kRefresh, 1));
    for (const auto& [uri, text] : {std::pair{users, kUsers}, std::pair{posts, kPosts}}) {
        client->notify("textDocument/didOpen",
                       {{"textDocument", {{"uri", uri}, {"languageId", "python"}, {"version", 1}, {"text", text}}}});
    }
    // The class without a table name, line 13 of users.py, is the one finding.
    ASSERT_TRUE(published_codes_become(*client, users, {"TVRK-W101"})) << Json(client->received(kPublish)).dump();

    // Locations and edits name the open documents as the client does.
    const Json at_fk = {{"textDocument", {{"uri", posts}}}, {"position", {{"line", 9}, {"character", 55}}}};
    EXPECT_EQ(client->result("textDocument/definition", at_fk)["uri"], users);
    const Json renamed = client->result(
        "textDocument/rename",
        {{"textDocument", {{"uri", users}}}, {"position", {{"line", 9}, {"character", 5}}}, {"newName", "uid"}});
    EXPECT_EQ(changed_documents(renamed), (std::set<std::string>{users, posts}));

    const Json published = client->last_published(users).value_or(Json::array());
    ASSERT_EQ(published.size(), 1u);
    const Json offers = client->result("textDocument/codeAction", {{"textDocument", {{"uri", users}}},
                                                                   {"range", published[0]["range"]},
                                                                   {"context", {{"diagnostics", published}}}});
    ASSERT_EQ(offers.size(), 1u);
    EXPECT_EQ(changed_documents(client->result("codeAction/resolve", offers[0])["edit"]),
              std::set<std::string>{users});

    // An unsaved fix, then the buffer closed: the findings of the text on
    // disk come back, under the same URI.
    client->notify("textDocument/didChange",
                   {{"textDocument", {{"uri", users}, {"version", 2}}},
                    {"contentChanges", Json::array({{{"range", {{"start", {{"line", 13}, {"character", 0}}},
                                                                {"end", {{"line", 13}, {"character", 0}}}}},
                                                     {"text", "    __tablename__ = \"notes\"\n"}}})}});
    ASSERT_TRUE(published_codes_become(*client, users, {}));
    client->notify("textDocument/didClose", {{"textDocument", {{"uri", users}}}});
    EXPECT_TRUE(published_codes_become(*client, users, {"TVRK-W101"}));
}

}  // namespace
}  // namespace tavrik::server
