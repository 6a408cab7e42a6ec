// Transcripts of document synchronisation through the built program: every
// request sees the changes sent before it, a second pass publishes each
// document once, the first pass after an edit publishes the findings of the
// edited text, and a buffer closed without saving goes back to what is on
// disk. Every wait is for one of the server's own messages, never for time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "../cli/e2e_support.hpp"
#include "../support/lsp_client.hpp"
#include "../support/concurrent_suite.hpp"

TAVRIK_CONCURRENT_SUITE(ServerSync);

namespace tavrik::server {
namespace {

using testing::Json;
using testing::LspClient;
using testing::ScratchFolder;

constexpr const char* kRefresh = "workspace/inlayHint/refresh";
constexpr const char* kPublish = "textDocument/publishDiagnostics";

// A scratch workspace and the built server, which has scanned it.
class Session {
public:
    // With `scanned` false the session begins right after `initialized`,
    // while the server scans the folder.
    explicit Session(const std::map<std::string, std::string>& files, const char* fixture = nullptr,
                     bool scanned = true) {
        if (fixture != nullptr) folder_.copy_fixture(fixture, ".");
        for (const auto& [name, text] : files) testing::write_whole_file(folder_.path(name), text);
        client_ = LspClient::spawn(testing::tavrik_binary().string(), {});
        client_->initialize({{"rootUri", "file://" + folder_.root().string()},
                             {"capabilities",
                              {{"workspace",
                                {{"inlayHint", {{"refreshSupport", true}}},
                                 {"diagnostics", {{"refreshSupport", true}}}}}}}});
        if (!scanned) {
            passes_ = 0;
            return;
        }
        settled_ = client_->wait_for_count(kRefresh, 1);
    }

    bool settled() const { return settled_; }
    LspClient& client() { return *client_; }
    std::string uri(std::string_view relative) const { return "file://" + folder_.path(relative).string(); }
    std::string text(std::string_view relative) const { return testing::read_whole_file(folder_.path(relative)); }
    void write(std::string_view relative, const std::string& text) {
        testing::write_whole_file(folder_.path(relative), text);
    }

    void open(const std::string& uri, const std::string& text) {
        client_->notify("textDocument/didOpen",
                        {{"textDocument", {{"uri", uri}, {"languageId", "python"}, {"version", 1}, {"text", text}}}});
    }
    void replace(const std::string& uri, const std::string& text) {
        client_->notify("textDocument/didChange", {{"textDocument", {{"uri", uri}, {"version", ++version_}}},
                                                   {"contentChanges", Json::array({{{"text", text}}})}});
    }
    void close(const std::string& uri) { client_->notify("textDocument/didClose", {{"textDocument", {{"uri", uri}}}}); }

    // Waits for the second pass that the notifications sent so far set off.
    bool next_second_pass() { return client_->wait_for_count(kRefresh, ++passes_); }

    // The lists published for `uri` so far, oldest first.
    std::vector<Json> published(const std::string& uri) {
        std::vector<Json> out;
        for (const Json& m : client_->received(kPublish)) {
            if (m["params"]["uri"] == uri) out.push_back(m["params"]["diagnostics"]);
        }
        return out;
    }

    // The schema as the editor's command shows it, in lower case.
    std::string schema() {
        std::string shown = client_->result("workspace/executeCommand",
                                            {{"command", "tavrik.showSchema"}, {"arguments", {"mermaid"}}})
                                .get<std::string>();
        std::transform(shown.begin(), shown.end(), shown.begin(), [](unsigned char c) { return std::tolower(c); });
        return shown;
    }
    bool schema_shows(std::string model) {
        std::transform(model.begin(), model.end(), model.begin(), [](unsigned char c) { return std::tolower(c); });
        return schema().find(model) != std::string::npos;
    }

private:
    ScratchFolder folder_;
    std::unique_ptr<LspClient> client_;
    bool settled_ = false;
    int version_ = 1;
    std::size_t passes_ = 1;
};

// "code line:start-end" for each diagnostic of a published list.
std::vector<std::string> summary(const Json& diagnostics) {
    std::vector<std::string> out;
    for (const Json& d : diagnostics) {
        const Json& r = d["range"];
        out.push_back(d["code"].get<std::string>() + " " + std::to_string(r["start"]["line"].get<int>()) + ":" +
                      std::to_string(r["start"]["character"].get<int>()) + "-" +
                      std::to_string(r["end"]["line"].get<int>()) + ":" +
                      std::to_string(r["end"]["character"].get<int>()));
    }
    return out;
}

// Lines 0 to 9; each change rewrites everything from line 10 on.
constexpr const char* kHead =
    "from sqlalchemy.orm import DeclarativeBase, Mapped, mapped_column, relationship\n"
    "\n"
    "\n"
    "class Base(DeclarativeBase):\n"
    "    pass\n"
    "\n"
    "\n"
    "class Note(Base):\n"
    "    __tablename__ = \"notes\"\n"
    "    id: Mapped[int] = mapped_column(primary_key=True)\n";
constexpr int kTailLine = 10;

// What an answer says, in the few words the pairs below compare.
std::string signature_answer(const Json& result) {
    if (!result.is_object()) return result.dump();
    return "active parameter " + result["activeParameter"].dump();
}

std::string completion_answer(const Json& result) {
    if (!result.is_array()) return result.dump();
    const auto has = [&](const char* label) {
        return std::any_of(result.begin(), result.end(), [&](const Json& item) { return item["label"] == label; });
    };
    if (has("joined")) return "lazy values";
    if (has("lazy")) return "relationship keywords";
    return result.dump();
}

std::string rename_answer(const Json& result) {
    if (!result.is_object()) return result.dump();
    return "placeholder " + result["placeholder"].get<std::string>();
}

// The answer of a request that a change sent after it overtook while it
// waited for its analysis.
bool overtaken(const Json& answer) {
    return answer.contains("error") && answer["error"]["code"] == -32801;
}

// Change-then-request pairs sent back to back, no answer awaited: each
// answer must be the one for the text its own change made, which the
// request before it did not have, or ContentModified when the next change
// came while it waited; never one of another text.
TEST(ServerSync, EveryRequestSeesTheChangesSentBeforeIt) {
    TAVRIK_REQUIRE_BINARY();
    Session s({});
    ASSERT_TRUE(s.settled());
    const std::string uri = s.uri("notes.py");
    s.open(uri, kHead);

    struct Pair {
        std::string tail;  // the text from line 10 on
        const char* method;
        int line;
        int character;
        std::string expected;
        std::string (*answer)(const Json&);
    };
    constexpr int kPairs = 300;
    std::vector<Pair> pairs;
    for (int i = 0; i < kPairs; ++i) {
        const int round = i / 3;
        switch (i % 3) {
            case 0: {  // a call opened with a growing number of arguments
                const int arguments = round % 4;
                std::string tail = "    value: Mapped[int] = mapped_column(";
                for (int a = 0; a < arguments; ++a) tail += "x, ";
                const int end = static_cast<int>(tail.size());
                pairs.push_back({tail, "textDocument/signatureHelp", kTailLine, end,
                                 "active parameter " + std::to_string(arguments), signature_answer});
                break;
            }
            case 1: {  // a string opened after `lazy=`, or no string yet
                const bool lazy = round % 2 == 0;
                std::string tail = "    owner: Mapped[\"Note\"] = relationship(\"Note\", ";
                if (lazy) tail += "lazy=\"";
                const int end = static_cast<int>(tail.size());
                pairs.push_back({tail, "textDocument/completion", kTailLine, end,
                                 lazy ? "lazy values" : "relationship keywords", completion_answer});
                break;
            }
            default: {  // a model renamed
                const std::string name = "Memo" + std::to_string(i);
                pairs.push_back({"class " + name + "(Base):\n    __tablename__ = \"memos\"\n",
                                 "textDocument/prepareRename", kTailLine, 7, "placeholder " + name, rename_answer});
                break;
            }
        }
    }

    std::vector<int64_t> ids;
    for (const Pair& p : pairs) {
        s.client().notify(
            "textDocument/didChange",
            {{"textDocument", {{"uri", uri}, {"version", 2}}},
             {"contentChanges",
              Json::array({{{"range", {{"start", {{"line", kTailLine}, {"character", 0}}},
                                       {"end", {{"line", kTailLine + 100}, {"character", 0}}}}},
                            {"text", p.tail}}})}});
        ids.push_back(s.client().request_async(
            p.method, {{"textDocument", {{"uri", uri}}}, {"position", {{"line", p.line}, {"character", p.character}}}}));
    }
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        SCOPED_TRACE("pair " + std::to_string(i) + ": " + pairs[i].method);
        const Json answer = s.client().response(ids[i]);
        // Overtaken by the next change while it waited: asked again, it
        // would be about another text. The last one nothing overtakes.
        if (i + 1 < pairs.size() && overtaken(answer)) continue;
        ASSERT_TRUE(answer.contains("result")) << answer.dump();
        EXPECT_EQ(pairs[i].answer(answer["result"]), pairs[i].expected);
    }
}

// Nearly every text typed has a syntax error. The first pass of such a text
// reads it from the tree of the text before it, and answers the requests
// sent after it; the same text is then parsed afresh, and what is left
// published is what a fresh open of that text gives.
TEST(ServerSync, TextsWithSyntaxErrorsAreAnsweredAndSettleToAFreshParse) {
    TAVRIK_REQUIRE_BINARY();
    std::string padding;
    for (int i = 0; i < 2000; ++i) padding += "padding_" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    const auto model = [&](const std::string& name, const std::string& tail) {
        return std::string(kHead) + "\n\nclass " + name + "(Base):\n    __tablename__ = \"memos\"\n" +
               "    id: Mapped[int] = mapped_column(primary_key=True)\n" + padding + tail;
    };
    constexpr int kClassLine = 12;
    struct Case {
        const char* name;
        std::string text;
        std::string expected;  // the placeholder of a rename of the class
    };
    const std::vector<Case> cases = {
        {"an open call at the end", model("MemoA", "value = mapped_column(\n"), "placeholder MemoA"},
        {"one more argument", model("MemoB", "value = mapped_column(String, \n"), "placeholder MemoB"},
        {"a stray operator", model("MemoC", "value = = 3\n"), "placeholder MemoC"},
        {"an unclosed string", model("MemoD", "value = \"open\n"), "placeholder MemoD"},
        {"an unclosed bracket in the class",
         std::string(kHead) + "\n\nclass MemoE(Base):\n    __tablename__ = \"memos\"\n    id: Mapped[int] = (\n" +
             padding,
         "placeholder MemoE"},
    };

    Session s({});
    ASSERT_TRUE(s.settled());
    const std::string uri = s.uri("memos.py");
    s.open(uri, model("Memo", ""));
    std::vector<int64_t> ids;
    for (const Case& c : cases) {
        s.replace(uri, c.text);
        ids.push_back(s.client().request_async(
            "textDocument/prepareRename",
            {{"textDocument", {{"uri", uri}}}, {"position", {{"line", kClassLine}, {"character", 7}}}}));
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const Json answer = s.client().response(ids[i]);
        if (i + 1 < cases.size() && overtaken(answer)) continue;
        ASSERT_TRUE(answer.contains("result")) << answer.dump();
        EXPECT_EQ(rename_answer(answer["result"]), cases[i].expected);
    }
    ASSERT_TRUE(s.next_second_pass());
    const std::vector<Json> edited = s.published(uri);
    ASSERT_FALSE(edited.empty());

    Session fresh({});
    ASSERT_TRUE(fresh.settled());
    const std::string fresh_uri = fresh.uri("memos.py");
    fresh.open(fresh_uri, cases.back().text);
    ASSERT_TRUE(fresh.next_second_pass());
    const std::vector<Json> opened = fresh.published(fresh_uri);
    ASSERT_FALSE(opened.empty());
    EXPECT_EQ(summary(edited.back()), summary(opened.back()));
}

// users.py of the two-file workspaces below: the base and the User model.
constexpr const char* kUsers =
    "from sqlalchemy.orm import DeclarativeBase, Mapped, mapped_column\n"
    "\n"
    "\n"
    "class Base(DeclarativeBase):\n"
    "    pass\n"
    "\n"
    "\n"
    "class User(Base):\n"
    "    __tablename__ = \"users\"\n"
    "    id: Mapped[int] = mapped_column(primary_key=True)\n";

// posts.py with a foreign key to users.id on line 8 and a relationship to
// User on line 9, then `padding` lines, which keep a first pass of it busy
// for a while.
std::string posts_with_tail(int padding) {
    std::string posts =
        "from sqlalchemy import ForeignKey\n"
        "from sqlalchemy.orm import Mapped, mapped_column, relationship\n"
        "from users import Base\n"
        "\n"
        "\n"
        "class Post(Base):\n"
        "    __tablename__ = \"posts\"\n"
        "    id: Mapped[int] = mapped_column(primary_key=True)\n"
        "    user_id: Mapped[int] = mapped_column(ForeignKey(\"users.id\"))\n"
        "    author: Mapped[\"User\"] = relationship(\"User\")\n";
    for (int i = 0; i < padding; ++i) posts += "padding_" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    return posts;
}

// A request about one document whose answer reaches into another waits for
// that document's analysis too: right after lines are inserted at the top of
// posts.py, renaming User in users.py edits the string that names it where
// it now is, and its references are found there.
TEST(ServerSync, CrossFileAnswersSeeTheEditsOfOtherDocumentsSentBeforeThem) {
    TAVRIK_REQUIRE_BINARY();
    const std::string users = kUsers;
    std::string posts = posts_with_tail(40000);
    constexpr int kForeignKeyLine = 8;
    constexpr int kRelationshipLine = 9;
    Session s({{"users.py", users}, {"posts.py", posts}});
    ASSERT_TRUE(s.settled());
    const std::string users_uri = s.uri("users.py");
    const std::string posts_uri = s.uri("posts.py");
    s.open(users_uri, users);
    s.open(posts_uri, posts);
    const Json at_user = {{"textDocument", {{"uri", users_uri}}}, {"position", {{"line", 7}, {"character", 7}}}};

    // Lines the edits of posts.py after each round leave above its relationship.
    for (int inserted = 3; inserted <= 12; inserted += 3) {
        SCOPED_TRACE(std::to_string(inserted) + " lines inserted");
        s.client().notify("textDocument/didChange",
                          {{"textDocument", {{"uri", posts_uri}, {"version", inserted}}},
                           {"contentChanges", Json::array({{{"range", {{"start", {{"line", 0}, {"character", 0}}},
                                                                       {"end", {{"line", 0}, {"character", 0}}}}},
                                                            {"text", "\n\n\n"}}})}});
        // Each round asks one question right after the edit, in turn.
        if (inserted % 6 != 0) {
            Json params = at_user;
            params["newName"] = "Member";
            const Json renamed = s.client().result("textDocument/rename", params);
            ASSERT_TRUE(renamed.is_object() && renamed.contains("changes")) << renamed.dump();
            std::set<int> lines;
            for (const Json& edit : renamed["changes"].value(posts_uri, Json::array())) {
                lines.insert(edit["range"]["start"]["line"].get<int>());
            }
            EXPECT_EQ(lines, std::set<int>{kRelationshipLine + inserted}) << renamed.dump();
        } else {
            Json params = at_user;
            params["context"] = {{"includeDeclaration", false}};
            const Json referenced = s.client().result("textDocument/references", params);
            ASSERT_TRUE(referenced.is_array()) << referenced.dump();
            std::set<int> lines;
            for (const Json& location : referenced) {
                if (location["uri"] == posts_uri) lines.insert(location["range"]["start"]["line"].get<int>());
            }
            EXPECT_EQ(lines, (std::set<int>{kForeignKeyLine + inserted, kRelationshipLine + inserted}))
                << referenced.dump();
        }
    }
}

// A migration document used to be published twice per second pass, first
// with its model findings alone: its W704 vanished and came back after
// every burst of keystrokes anywhere.
TEST(ServerSync, EachSecondPassPublishesEveryDocumentOnceWithItsWholeList) {
    TAVRIK_REQUIRE_BINARY();
    Session s({}, "server/workspace");
    ASSERT_TRUE(s.settled());
    const std::string models = s.uri("models.py");
    std::map<std::string, std::size_t> after_scan;
    for (const char* file : {"models.py", "quiet.py", "migrations/0001_init.py"}) {
        after_scan[file] = s.published(s.uri(file)).size();
    }
    // Opening a document runs its first pass, then a second pass over all.
    s.open(models, s.text("models.py"));
    ASSERT_TRUE(s.next_second_pass());

    struct Case {
        const char* file;
        std::size_t scan;     // the scan's first pass, then its second pass
        std::size_t reopen;   // in the burst of the didOpen
        std::vector<std::string> last;
    };
    const Case cases[] = {
        {"models.py", 2, 2, {"TVRK-W101 14:6-14:10", "TVRK-E301 16:56-16:67"}},
        {"quiet.py", 2, 1, {}},
        {"migrations/0001_init.py", 2, 1, {"TVRK-W701 3:16-3:22", "TVRK-W704 7:23-7:27"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::vector<Json> lists = s.published(s.uri(c.file));
        EXPECT_EQ(after_scan[c.file], c.scan);
        EXPECT_EQ(lists.size() - after_scan[c.file], c.reopen);
        ASSERT_FALSE(lists.empty());
        EXPECT_EQ(summary(lists.back()), c.last);
        // Every list a second pass published is the whole one.
        EXPECT_EQ(summary(lists[c.scan - 1]), c.last);
    }
}

// The first pass after an edit publishes what the rules find in the edited
// text, with the configured selection and "# noqa" applied, never the list
// kept for the text before; the second pass then agrees with it.
TEST(ServerSync, TheFirstPassPublishesTheFindingsOfTheEditedText) {
    TAVRIK_REQUIRE_BINARY();
    Session s({{"tavrik.toml", "[diagnostics]\nignore = [\"TVRK-E301\"]\n"}}, "server/workspace");
    ASSERT_TRUE(s.settled());
    const std::string uri = s.uri("models.py");
    s.open(uri, s.text("models.py"));
    ASSERT_TRUE(s.next_second_pass());
    ASSERT_EQ(summary(s.published(uri).back()), std::vector<std::string>{"TVRK-W101 14:6-14:10"});

    const std::string head =
        "from sqlalchemy import ForeignKey\n"
        "from sqlalchemy.orm import DeclarativeBase, Mapped, mapped_column\n"
        "class Base(DeclarativeBase):\n"
        "    pass\n";
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"a model on line 4", head + "class Memo(Base):\n    id: Mapped[int] = mapped_column(primary_key=True)\n",
         {"TVRK-W101 4:6-4:10"}},
        {"the same finding suppressed",
         head + "class Memo(Base):  # noqa: TVRK-W101\n    id: Mapped[int] = mapped_column(primary_key=True)\n", {}},
        {"an ignored code and a selected one",
         head + "class Memo(Base):\n    id: Mapped[int] = mapped_column(ForeignKey(\"nowhere.id\"), primary_key=True)\n",
         {"TVRK-W101 4:6-4:10"}},
        {"one line", "from sqlalchemy.orm import Mapped\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = s.published(uri).size();
        s.replace(uri, c.text);
        ASSERT_TRUE(s.client().wait_for_count(kPublish, s.client().count(kPublish) + 1));
        ASSERT_TRUE(s.next_second_pass());
        const std::vector<Json> lists = s.published(uri);
        ASSERT_EQ(lists.size(), before + 2);  // the first pass, then the second
        EXPECT_EQ(summary(lists[before]), c.expected);
        EXPECT_EQ(summary(lists[before + 1]), c.expected);
    }
}

std::string model_text(const std::string& name, const std::string& table) {
    return "from sqlalchemy.orm import Mapped, mapped_column\n"
           "from users import Base\n"
           "\n"
           "\n"
           "class " + name + "(Base):\n"
           "    __tablename__ = \"" + table + "\"\n"
           "    id: Mapped[int] = mapped_column(primary_key=True)\n";
}

constexpr const char* kPosts =
    "from sqlalchemy import ForeignKey\n"
    "from sqlalchemy.orm import Mapped, mapped_column, relationship\n"
    "from users import Base\n"
    "\n"
    "\n"
    "class Post(Base):\n"
    "    __tablename__ = \"posts\"\n"
    "    id: Mapped[int] = mapped_column(primary_key=True)\n"
    "    author_id: Mapped[int] = mapped_column(ForeignKey(\"users.id\"))\n"
    "    author: Mapped[\"User\"] = relationship()\n";

// A buffer closed without saving leaves nothing of its own behind: the
// document is what the disk holds again, or leaves the index when the disk
// has no model file under its name. What it shadowed while open, a model
// name or a table another file declares too, belongs to that file again.
TEST(ServerSync, ClosingAnUnsavedBufferRevertsItToWhatIsOnDisk) {
    TAVRIK_REQUIRE_BINARY();
    Session s({{"users.py", kUsers}, {"posts.py", kPosts}, {"helper.py", "def helper():\n    return 1\n"}});
    ASSERT_TRUE(s.settled());
    const std::string users = s.uri("users.py");
    const std::string posts = s.uri("posts.py");
    const auto last = [&](const std::string& uri) {
        const std::vector<Json> lists = s.published(uri);
        return lists.empty() ? std::vector<std::string>{"never published"} : summary(lists.back());
    };
    const auto pulled = [&](const std::string& uri) {
        return summary(s.client().result("textDocument/diagnostic", {{"textDocument", {{"uri", uri}}}})["items"]);
    };
    ASSERT_EQ(last(users), std::vector<std::string>{});
    const std::vector<std::string> posts_alone = last(posts);

    struct Case {
        const char* name;
        const char* file;
        std::string edited;    // the unsaved text, opened (or typed over the disk's)
        const char* shown;     // a model only the unsaved text declares
        const char* restored;  // a model the disk's text declares, or null
        std::vector<std::string> users_while_open;
    };
    const Case cases[] = {
        {"a new file never saved", "accounts.py", model_text("Account", "users"), "Account", nullptr,
         {"TVRK-E102 7:6-7:10"}},
        {"a model file edited", "users.py", std::string(kUsers).replace(std::string(kUsers).find("User("), 4, "Member"),
         "Member", "User", {}},
        {"a plain file given a model", "helper.py", model_text("Helper", "helpers"), "Helper", nullptr, {}},
        {"a copy of a model never saved", "copy.py", model_text("User", "users") + model_text("Copied", "copies"),
         "Copied", "User", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string uri = s.uri(c.file);
        const std::string on_disk = s.text(c.file);
        if (on_disk.empty()) {
            s.open(uri, c.edited);
        } else {
            s.open(uri, on_disk);
            s.replace(uri, c.edited);
        }
        ASSERT_TRUE(s.next_second_pass());
        EXPECT_TRUE(s.schema_shows(c.shown));
        EXPECT_EQ(last(users), c.users_while_open);

        s.close(uri);
        EXPECT_FALSE(s.schema_shows(c.shown));
        if (c.restored) {
            EXPECT_TRUE(s.schema_shows(c.restored));
        }
        ASSERT_TRUE(s.next_second_pass());
        EXPECT_EQ(last(users), std::vector<std::string>{});
        EXPECT_EQ(last(posts), posts_alone);
        EXPECT_EQ(last(uri), std::vector<std::string>{});
        EXPECT_EQ(pulled(uri), std::vector<std::string>{});
    }

    // However many buffers come and go, none leaves a model behind.
    constexpr int kBuffers = 3000;
    for (int i = 0; i < kBuffers; ++i) {
        const std::string uri = s.uri("scratch/phantom_" + std::to_string(i) + ".py");
        s.open(uri, model_text("Phantom" + std::to_string(i), "users"));
        s.close(uri);
    }
    EXPECT_FALSE(s.schema_shows("Phantom"));
}


// A text whose parse runs out of time yields no analysis, and the index keeps
// what it holds of the document from the text before, for the other
// documents' sake; its lines hold other names there. Nothing is answered
// from it: not the attribute that stood on a line before (an edit of its
// range would corrupt the new text), not a place in it that a rename from
// another document would edit.
TEST(ServerSync, ADocumentWhoseTextYieldsNoAnalysisAnswersNothingFromAnother) {
    TAVRIK_REQUIRE_BINARY();
    Session s({{"users.py", kUsers}, {"posts.py", kPosts}});
    ASSERT_TRUE(s.settled());
    const std::string users = s.uri("users.py");
    const std::string posts = s.uri("posts.py");
    s.open(posts, kPosts);
    // One line more on top: `author_id` stood on line 8, `id` stands there
    // now. The lone line continuations after it keep the parse busy past its
    // budget.
    std::string runaway = "\n" + std::string(kPosts) + "x = (1 \\\n";
    for (int i = 0; i < 70000; ++i) runaway += "\\\n";
    runaway += ")\n";
    s.replace(posts, runaway);

    const auto at = [](const std::string& uri, int line, int character) {
        return Json{{"textDocument", {{"uri", uri}}}, {"position", {{"line", line}, {"character", character}}}};
    };
    const auto with = [](Json params, const char* key, Json value) {
        params[key] = std::move(value);
        return params;
    };
    struct Case {
        const char* name;
        const char* method;
        Json params;
        std::string expected;  // the result, or the error's code
    };
    const Case cases[] = {
        {"prepare rename in the document", "textDocument/prepareRename", at(posts, 8, 5), "null"},
        {"rename in the document", "textDocument/rename", with(at(posts, 8, 5), "newName", "ident"), "null"},
        {"hover in the document", "textDocument/hover", at(posts, 8, 5), "null"},
        {"definition in the document", "textDocument/definition", at(posts, 9, 55), "null"},
        {"references from another document", "textDocument/references",
         with(at(users, 9, 5), "context", {{"includeDeclaration", false}}), "null"},
        {"a rename whose edits reach the document", "textDocument/rename", with(at(users, 9, 5), "newName", "key"),
         "error -32803"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Json answer = s.client().request(c.method, c.params);
        const std::string got = answer.contains("error") ? "error " + answer["error"]["code"].dump()
                                                         : answer.value("result", Json("no answer")).dump();
        EXPECT_EQ(got, c.expected) << answer.dump();
    }
}

// The codes of a list of diagnostics.
std::set<std::string> codes(const Json& diagnostics) {
    std::set<std::string> out;
    for (const Json& d : diagnostics) out.insert(d["code"].get<std::string>());
    return out;
}

// A pull is a request like the others and answers as of its moment: right
// after users.py's table is renamed, the pull of posts.py finds its foreign
// key's table gone, though the list stored for posts.py is from before. A
// client that pulls is asked to pull again after each run over the workspace.
TEST(ServerSync, APullAnswersAsOfItsMomentAndIsAskedAgainAfterEachRun) {
    TAVRIK_REQUIRE_BINARY();
    Session s({{"users.py", kUsers}, {"posts.py", kPosts}});
    ASSERT_TRUE(s.settled());
    constexpr const char* kPullAgain = "workspace/diagnostic/refresh";
    const std::size_t asked = s.client().count(kPullAgain);
    EXPECT_GE(asked, 1u);
    const std::string users = s.uri("users.py");
    const std::string posts = s.uri("posts.py");
    const auto pulled = [&](const std::string& uri) {
        return codes(s.client().result("textDocument/diagnostic", {{"textDocument", {{"uri", uri}}}})["items"]);
    };
    ASSERT_EQ(pulled(posts), std::set<std::string>{});
    s.open(users, kUsers);
    std::string renamed = kUsers;
    renamed.replace(renamed.find("\"users\""), 7, "\"people\"");
    s.replace(users, renamed);
    EXPECT_EQ(pulled(posts), std::set<std::string>{"TVRK-E301"});
    ASSERT_TRUE(s.next_second_pass());
    EXPECT_GT(s.client().count(kPullAgain), asked);

    // Without the capability the server never asks.
    auto plain = LspClient::in_process();
    plain->initialize({{"capabilities", {{"workspace", {{"inlayHint", {{"refreshSupport", true}}}}}}}});
    plain->notify("textDocument/didOpen", {{"textDocument", {{"uri", "file:///w/users.py"}, {"languageId", "python"},
                                                             {"version", 1}, {"text", kUsers}}}});
    ASSERT_TRUE(plain->wait_for_count(kRefresh, 1));
    EXPECT_EQ(plain->count(kPullAgain), 0u);
}


// The lines of `uri` a rename's answer edits.
std::set<int> edited_lines(const Json& renamed, const std::string& uri) {
    std::set<int> lines;
    if (!renamed.is_object() || !renamed.contains("changes")) return lines;
    for (const Json& edit : renamed["changes"].value(uri, Json::array())) {
        lines.insert(edit["range"]["start"]["line"].get<int>());
    }
    return lines;
}

// A request waits for the file changes announced before it as it waits for
// the editor's: right after posts.py, closed, gains lines on disk and the
// watcher says so, renaming User edits the relationship where it now is.
TEST(ServerSync, ARequestSeesTheDiskChangesAnnouncedBeforeIt) {
    TAVRIK_REQUIRE_BINARY();
    std::string posts = posts_with_tail(12000);
    constexpr int kRelationshipLine = 9;
    Session s({{"users.py", kUsers}, {"posts.py", posts}});
    ASSERT_TRUE(s.settled());
    const std::string users = s.uri("users.py");
    const std::string posts_uri = s.uri("posts.py");
    s.open(users, kUsers);
    for (int inserted = 3; inserted <= 9; inserted += 3) {
        SCOPED_TRACE(std::to_string(inserted) + " lines inserted");
        posts.insert(0, "\n\n\n");
        s.write("posts.py", posts);
        s.client().notify("workspace/didChangeWatchedFiles", {{"changes", {{{"uri", posts_uri}, {"type", 2}}}}});
        const Json renamed = s.client().result(
            "textDocument/rename",
            {{"textDocument", {{"uri", users}}}, {"position", {{"line", 7}, {"character", 7}}}, {"newName", "Member"}});
        EXPECT_EQ(edited_lines(renamed, posts_uri), std::set<int>{kRelationshipLine + inserted}) << renamed.dump();
    }
}

// Requests sent right after `initialized` come while the server scans the
// folder: a rename gathers the places of every file all the same, and a file
// opened then gets no finding about a table or class the scan had not yet
// reached (zz_users.py, the last file it reads).
TEST(ServerSync, RequestsAndOpensDuringTheScanSeeTheWholeWorkspace) {
    TAVRIK_REQUIRE_BINARY();
    constexpr int kModels = 300;
    std::map<std::string, std::string> files = {{"zz_users.py", kUsers}};
    for (int i = 0; i < kModels; ++i) {
        const std::string n = std::to_string(i);
        files["m_" + n + ".py"] =
            "from sqlalchemy import ForeignKey\n"
            "from sqlalchemy.orm import Mapped, mapped_column\n"
            "from zz_users import Base\n"
            "\n"
            "\n"
            "class Item" + n + "(Base):\n"
            "    __tablename__ = \"items_" + n + "\"\n"
            "    id: Mapped[int] = mapped_column(primary_key=True)\n"
            "    user_id: Mapped[int] = mapped_column(ForeignKey(\"users.id\"))\n";
    }
    Session s(files, nullptr, false);
    const std::string opened = s.uri("opened.py");
    s.open(opened, kPosts);
    const Json renamed = s.client().result("textDocument/rename", {{"textDocument", {{"uri", s.uri("zz_users.py")}}},
                                                                   {"position", {{"line", 9}, {"character", 5}}},
                                                                   {"newName", "key"}});
    ASSERT_TRUE(renamed.is_object() && renamed.contains("changes")) << renamed.dump();
    // The column itself, each model's foreign key and the opened file's.
    EXPECT_EQ(renamed["changes"].size(), static_cast<std::size_t>(kModels + 2));

    ASSERT_TRUE(s.next_second_pass());
    const std::vector<Json> lists = s.published(opened);
    ASSERT_FALSE(lists.empty());
    for (const Json& list : lists) {
        EXPECT_FALSE(codes(list).contains("TVRK-E301")) << list.dump();
        EXPECT_FALSE(codes(list).contains("TVRK-E401")) << list.dump();
    }
}

}  // namespace
}  // namespace tavrik::server
