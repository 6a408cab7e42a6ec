// Transcripts of the editor features through the built program, over a
// small two-file shop with migrations whose names hold letters beyond
// ASCII ("käufer", "straße"). Every position is given in UTF-16 units and
// in bytes, so each request shows its conversion both ways. Renames are
// applied to a copy of the files and the copy checked again.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "../cli/e2e_support.hpp"
#include "../support/lsp_client.hpp"
#include "../support/concurrent_suite.hpp"

TAVRIK_CONCURRENT_SUITE(FeatureTranscripts);

namespace tavrik::server {
namespace {

using testing::Json;
using testing::LspClient;
using testing::ScratchFolder;

// The server sends this request when its scan's second pass ends; each Session waits for the first
// one, so no test asks anything of a half-scanned workspace.
constexpr const char* kRefresh = "workspace/inlayHint/refresh";
// Paths relative to the copied fixture root; Session::uri turns them into the URIs that requests
// send and expected locations hold.
constexpr const char* kUsers = "shop/users.py";
constexpr const char* kOrders = "shop/orders.py";

// A place of the fixture, its character counted both ways.
struct Spot {
    const char* file;
    int line;
    int utf16;
    int utf8;
};

// A copy of the fixture workspace and a server that has scanned it.
class Session {
public:
    // The order matters: refreshSupport must be declared at initialize or no refresh would arrive
    // to wait for. Only the one chosen encoding is offered, so the server has to answer in it.
    explicit Session(bool utf8) : utf8_(utf8) {
        root_ = folder_.copy_fixture("transcripts", "shop");
        client_ = LspClient::spawn(testing::tavrik_binary().string(), {});
        client_->initialize({{"rootUri", "file://" + root_.string()},
                             {"capabilities",
                              {{"workspace", {{"inlayHint", {{"refreshSupport", true}}}}},
                               {"general", {{"positionEncodings", {utf8 ? "utf-8" : "utf-16"}}}}}}});
        // A failed wait is kept rather than thrown, so each test can ASSERT on settled() and stop
        // with a readable message.
        settled_ = client_->wait_for_count(kRefresh, 1);
    }

    bool settled() const { return settled_; }
    LspClient& client() { return *client_; }
    const std::filesystem::path& root() const { return root_; }
    std::string uri(std::string_view relative) const { return "file://" + (root_ / relative).string(); }
    // Every request and expected answer takes its column from here, so one table of Spots serves
    // both encodings.
    int character(const Spot& s) const { return utf8_ ? s.utf8 : s.utf16; }

    Json at(const Spot& s) const {
        return {{"textDocument", {{"uri", uri(s.file)}}}, {"position", {{"line", s.line}, {"character", character(s)}}}};
    }

    // A range from `from` to `to` on the same file, in the session's encoding.
    Json range(const Spot& from, const Spot& to) const {
        // Only the lines and columns of `from` and `to` are read; `to.file` plays no part, which
        // lets callers pass an empty file name.
        return {{"start", {{"line", from.line}, {"character", character(from)}}},
                {"end", {{"line", to.line}, {"character", character(to)}}}};
    }

    // The URI comes from `from`; the range must lie in that same file.
    Json location(const Spot& from, const Spot& to) const { return {{"uri", uri(from.file)}, {"range", range(from, to)}}; }

private:
    bool utf8_;
    // Members are destroyed in reverse order, so client_ goes before folder_ and root_ is set only
    // after folder_ exists.
    ScratchFolder folder_;
    std::filesystem::path root_;
    std::unique_ptr<LspClient> client_;
    bool settled_ = false;
};

// Compared without regard to the order of object members.
nlohmann::json plain(const Json& value) { return nlohmann::json::parse(value.dump()); }

// Both sides are compared as whole dumped texts, so a failure prints both JSON documents. Member
// order is normalised by `plain`, but array order still counts.
#define EXPECT_JSON_EQ(actual, expected) EXPECT_EQ(plain(actual).dump(), plain(expected).dump())

struct Encoding {
    const char* name;
    bool utf8;
};
// Each test that loops over these builds a fresh Session per entry, since the encoding is fixed
// once at initialize.
const Encoding kEncodings[] = {{"utf-16", false}, {"utf-8", true}};

TEST(FeatureTranscripts, HoverCompletionAndSignatureHelpConvertTheCursorPosition) {
    TAVRIK_REQUIRE_BINARY();
    // On `käufer: Mapped["User"] = relationship('User', back_populates="orders")`
    // every place after the "ä" is one byte further right than its UTF-16
    // count; a position taken as bytes by mistake lands one to the left,
    // where each answer below would be different.
    const Spot open_quote{kOrders, 12, 65, 66};
    // Every column here is after the one "ä" of `käufer` on its row, hence each byte count exceeds
    // the UTF-16 count by exactly one.
    const Spot after_value{kOrders, 12, 73, 74};
    const Spot in_empty_value{kOrders, 12, 66, 67};
    const Spot after_paren{kOrders, 12, 42, 43};
    // On the `straße` row the columns after the "ß" differ by one, as with column_paren and
    // type_paren below.
    const Spot strasse{kUsers, 13, 4, 4};
    const Spot strasse_e{kUsers, 13, 9, 10};
    const Spot strasse_end{kUsers, 13, 10, 11};
    const Spot column_paren{kUsers, 13, 26 + 14, 27 + 14};
    const Spot type_paren{kUsers, 13, 40 + 7, 41 + 7};
    const Spot blank{kUsers, 4, 0, 0};

    // Without a per-encoding session, a server converting only one way would pass half the checks.
    for (const Encoding& e : kEncodings) {
        SCOPED_TRACE(e.name);
        Session s(e.utf8);
        ASSERT_TRUE(s.settled());
        LspClient& c = s.client();

        // The hover range runs from 65 to 73 in UTF-16: eight units, exactly `"orders"` with both
        // quotes.
        EXPECT_JSON_EQ(c.result("textDocument/hover", s.at(open_quote)),
                       Json({{"contents",
                              {{"kind", "markdown"},
                               {"value",
                                "**back_populates** `\"orders\"` → **User.orders**\n\n---\n| | |\n|---|---|\n"
                                "| target | list[Order] |\n"}}},
                             {"range", s.range(open_quote, after_value)}}));
        // Hovering the "e" still yields the range of the whole name: 4 to 10 in UTF-16, or 4 to 11
        // in bytes because of the "ß".
        EXPECT_JSON_EQ(c.result("textDocument/hover", s.at(strasse_e)),
                       Json({{"contents",
                              {{"kind", "markdown"},
                               {"value",
                                "**User.straße** *(column)*\n\n---\n| | |\n|---|---|\n"
                                "| table | `users` |\n"
                                "| type | `Mapped[str]` |\n"
                                "| nullable | false &nbsp;&nbsp; unique &nbsp; true &nbsp;&nbsp; primary key &nbsp; false |\n"
                                "| default | — |\n"
                                "| used by | — *(no relationship references this column)* |\n"}}},
                             {"range", s.range(strasse, strasse_end)}}));
        // The cursor sits one place after the opening quote of the back_populates value.
        EXPECT_JSON_EQ(c.result("textDocument/completion", s.at(in_empty_value)),
                       Json::array({{{"label", "orders"}, {"kind", 5}, {"detail", "User.orders"}}}));

        // At the first argument the active parameter is 0. The label lists ten entries, but the
        // bare `*` is not a parameter, which leaves nine.
        const Json help = c.result("textDocument/signatureHelp", s.at(after_paren));
        ASSERT_TRUE(help.is_object());
        EXPECT_EQ(help["activeSignature"], 0);
        EXPECT_EQ(help["activeParameter"], 0);
        ASSERT_EQ(help["signatures"].size(), 1u);
        EXPECT_EQ(help["signatures"][0]["label"],
                  "relationship(target, *, back_populates=, lazy=, uselist=, secondary=, cascade=, order_by=, "
                  "foreign_keys=, viewonly=)");
        EXPECT_EQ(help["signatures"][0]["parameters"].size(), 9u);
        // Only the label is checked for the mapped_column call on the `straße` row.
        EXPECT_EQ(c.result("textDocument/signatureHelp", s.at(column_paren))["signatures"][0]["label"],
                  "mapped_column(type_=, *, primary_key=, nullable=, unique=, index=, default=, server_default=, "
                  "name=, ForeignKey())");

        struct Null {
            const char* name;
            const char* method;
            Spot spot;
        };
        // Each of these must answer JSON null: an empty object or array fails the equality with
        // Json(nullptr).
        const Null nulls[] = {
            {"hover after the closing quote", "textDocument/hover", after_value},
            {"hover on a blank line", "textDocument/hover", blank},
            {"completion on a blank line", "textDocument/completion", blank},
            {"signature help in a call of no model", "textDocument/signatureHelp", type_paren},
            {"signature help at the line start", "textDocument/signatureHelp", blank},
        };
        for (const Null& n : nulls) {
            SCOPED_TRACE(n.name);
            EXPECT_EQ(c.result(n.method, s.at(n.spot)), Json(nullptr));
        }
    }
}

TEST(FeatureTranscripts, DefinitionFollowsForeignKeysTargetsAndBackPopulates) {
    TAVRIK_REQUIRE_BINARY();
    struct Case {
        const char* name;
        Spot cursor;
        Spot from;  // of the expected location
        Spot to;
    };
    // Each case expects the range of the declared name. The last ends at 10 in UTF-16 but 11 in
    // bytes, since it covers `käufer`.
    const Case cases[] = {
        {"foreign-key string", {kOrders, 10, 22, 22}, {kUsers, 12, 4, 4}, {kUsers, 12, 6, 6}},
        {"relationship target", {kOrders, 12, 44, 45}, {kUsers, 10, 6, 6}, {kUsers, 10, 10, 10}},
        {"back-populates value", {kOrders, 12, 67, 68}, {kUsers, 15, 4, 4}, {kUsers, 15, 10, 10}},
        {"back-populates value naming käufer", {kUsers, 15, 67, 68}, {kOrders, 12, 4, 4}, {kOrders, 12, 10, 11}},
    };
    for (const Encoding& e : kEncodings) {
        SCOPED_TRACE(e.name);
        Session s(e.utf8);
        ASSERT_TRUE(s.settled());
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_JSON_EQ(s.client().result("textDocument/definition", s.at(c.cursor)), s.location(c.from, c.to));
        }
        // Definition on a blank row must answer null, not an empty array.
        EXPECT_EQ(s.client().result("textDocument/definition", s.at({kUsers, 4, 0, 0})), Json(nullptr));
    }
}

// Locations grouped by document, each document's list in answer order.
std::map<std::string, std::vector<std::string>> by_document(const Json& locations) {
    std::map<std::string, std::vector<std::string>> out;
    for (const Json& l : locations) out[l["uri"].get<std::string>()].push_back(l["range"].dump());
    return out;
}

TEST(FeatureTranscripts, ReferencesListEveryUseAndTheDeclarationFirstWhenAsked) {
    TAVRIK_REQUIRE_BINARY();
    Session s(false);
    ASSERT_TRUE(s.settled());
    // Both columns of each Spot get the same value; that is enough only because this session is
    // UTF-16, so the utf8 field is never read.
    const auto loc = [&](const char* file, int line, int from, int to) {
        return s.location({file, line, from, from}, {file, line, to, to});
    };
    struct Case {
        const char* name;
        Spot cursor;
        bool declaration;
        Json expected;  // null: the answer is null
    };
    // An expected value of nullptr means the whole answer must be null, not an empty array.
    const Case cases[] = {
        {"model", {kUsers, 10, 7, 7}, true,
         Json::array({loc(kUsers, 10, 6, 10),
                      // The order's columns by name, then its relationship:
                      // the class its annotation names, then its target.
                      loc(kOrders, 13, 56, 66), loc(kOrders, 10, 19, 29), loc(kOrders, 12, 20, 24),
                      loc(kOrders, 12, 42, 48),
                      loc(kUsers, 21, 53, 62)})},
        {"column", {kUsers, 12, 5, 5}, false,
         Json::array({loc(kOrders, 13, 56, 66), loc(kOrders, 10, 19, 29), loc(kUsers, 21, 53, 62)})},
        {"relationship with a non-ASCII name", {kOrders, 12, 6, 7}, true,
         Json::array({loc(kOrders, 12, 4, 10), loc(kUsers, 15, 64, 72)})},
        {"relationship without its declaration", {kUsers, 15, 4, 4}, false, Json::array({loc(kOrders, 12, 65, 73)})},
        {"unused column without its declaration", {kUsers, 19, 5, 5}, false, nullptr},
        {"unused column with its declaration", {kUsers, 19, 5, 5}, true, Json::array({loc(kUsers, 19, 4, 8)})},
        {"white space", {kUsers, 12, 1, 1}, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json params = s.at(c.cursor);
        params["context"] = {{"includeDeclaration", c.declaration}};
        const Json answer = s.client().result("textDocument/references", params);
        // A null case stops here, so the array checks below only run when a list is expected.
        if (c.expected.is_null()) {
            EXPECT_EQ(answer, Json(nullptr));
            continue;
        }
        ASSERT_TRUE(answer.is_array());
        ASSERT_FALSE(answer.empty());
        // With includeDeclaration set, only the declaration's place is fixed, as the first
        // element; the rest is compared per document via by_document.
        if (c.declaration) {
            EXPECT_JSON_EQ(answer[0], c.expected[0]);
        }
        EXPECT_EQ(by_document(answer), by_document(c.expected));
    }
}

std::string slurp(const std::filesystem::path& path) { return testing::read_whole_file(path); }

// The byte offset of a UTF-16 position in `text`.
std::size_t byte_offset(const std::string& text, int line, int character) {
    // Rows are skipped by finding each '\n'. Within the row, the UTF-8 lead byte gives the
    // sequence length, and a four-byte sequence counts two UTF-16 units. For `straße`, UTF-16
    // column 5 passes four one-byte letters and "ß" (lead 0xC3, two bytes), landing on byte 6.
    std::size_t at = 0;
    for (int l = 0; l < line; ++l) at = text.find('\n', at) + 1;
    // The walk also stops at the end of the text or at the row's line feed, so a column past the
    // row's end yields the offset of that '\n'.
    for (int units = 0; units < character && at < text.size() && text[at] != '\n';) {
        const auto lead = static_cast<unsigned char>(text[at]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        units += length == 4 ? 2 : 1;
        at += length;
    }
    return at;
}

// Applies a workspace edit, given in UTF-16 positions, to the files of `root`.
void apply(const Json& edit, const std::filesystem::path& root, const Session& s) {
    // The apply step only understands the "changes" form of a workspace edit; each key is a URI
    // whose edits all refer to that file's text before any of them is made.
    for (const auto& [uri, edits] : edit["changes"].items()) {
        const std::filesystem::path path = uri.substr(std::string("file://").size());
        // Checking that the URI round-trips through Session::uri ties the server's URI spelling to
        // the one the expected edits use. On failure, ASSERT returns from apply only.
        ASSERT_EQ(uri, s.uri(std::filesystem::relative(path, root).string()));
        std::string text = slurp(path);
        // Every offset is taken against the unmodified text, as the protocol gives all edits of a
        // file relative to the original.
        std::vector<std::tuple<std::size_t, std::size_t, std::string>> replacements;
        for (const Json& e : edits) {
            const Json& r = e["range"];
            replacements.emplace_back(byte_offset(text, r["start"]["line"], r["start"]["character"]),
                                      byte_offset(text, r["end"]["line"], r["end"]["character"]),
                                      e["newText"].get<std::string>());
        }
        // Tuples sort by start offset first, so reverse order makes the edit nearest the end go
        // first. Each replacement then leaves the offsets of edits starting earlier untouched.
        std::sort(replacements.rbegin(), replacements.rend());
        for (const auto& [from, to, with] : replacements) text.replace(from, to - from, with);
        testing::write_whole_file(path, text);
    }
}

// What `check` finds in the whole project: file, line and code of each finding.
std::multiset<std::string> check_findings(const std::filesystem::path& root) {
    // Rows here count from 1 as check reports them; only file, row and code are kept, so a
    // message's wording may change without breaking the comparison.
    const testing::ProcessResult r = testing::run_tavrik({"check", root.string(), "--select", "all", "--reporter", "json"});
    std::multiset<std::string> out;
    const nlohmann::json report = nlohmann::json::parse(r.standard_output, nullptr, false);
    // An unreadable report becomes a one-element set holding the output, so the later EXPECT_EQ
    // shows what check wrote.
    if (!report.is_array()) return {"unreadable report: " + r.standard_output + r.standard_error};
    for (const auto& f : report) {
        out.insert(f["filename"].get<std::string>() + ":" + std::to_string(f["location"]["row"].get<int>()) + " " +
                   f["code"].get<std::string>());
    }
    return out;
}

// The hover card's foreign-key list and the references answer must come from the same knowledge:
// there is one "FK" entry per reference, declaration excluded.
TEST(FeatureTranscripts, HoverListsAsUsersOfAColumnTheForeignKeysReferencesFind) {
    TAVRIK_REQUIRE_BINARY();
    Session s(false);
    ASSERT_TRUE(s.settled());
    const Spot user_id{kUsers, 12, 5, 5};
    Json params = s.at(user_id);
    params["context"] = {{"includeDeclaration", false}};
    const Json references = s.client().result("textDocument/references", params);
    ASSERT_TRUE(references.is_array());
    const Json hover = s.client().result("textDocument/hover", s.at(user_id));
    ASSERT_TRUE(hover.is_object());
    const std::string card = hover["contents"]["value"].get<std::string>();
    // `Coupon.owner_id` names the column through its class ("User.id").
    for (const char* user : {"FK  `orders.user_id` → `users.id`", "FK  `orders.gift_for_id` → `users.id`",
                             "FK  `Coupon.owner_id` → `users.id`"}) {
        EXPECT_NE(card.find(user), std::string::npos) << user << " in\n" << card;
    }
    std::size_t foreign_keys = 0;
    // Searching again from at + 1 counts each occurrence of the marker once.
    for (std::size_t at = card.find("FK  `"); at != std::string::npos; at = card.find("FK  `", at + 1)) ++foreign_keys;
    EXPECT_EQ(foreign_keys, references.size());
}

TEST(FeatureTranscripts, RenameRewritesEveryReferenceKeepingEachLiteralsQuote) {
    TAVRIK_REQUIRE_BINARY();
    // Both columns of each Spot get the same value, which suffices in the UTF-16 sessions this
    // test opens.
    const auto edit = [](const Session& s, const char* file, int line, int from, int to, const char* text) {
        return Json{{"range", s.range({file, line, from, from}, {file, line, to, to})}, {"newText", text}};
    };
    struct Case {
        const char* name;
        Spot cursor;
        const char* placeholder;
        std::pair<int, int> name_columns;  // of the declaration, UTF-16
        const char* new_name;
        // Edits of each file in answer order: the declaration first, then
        // columns by name before relationships, model by model.
        std::vector<std::tuple<const char*, int, int, int, const char*>> edits;
        // What `check` finds afterwards that it did not find before.
        std::multiset<std::string> new_findings;
    };
    // The new texts keep the quote each literal had: single quotes stay single and double quotes
    // stay double.
    const Case cases[] = {
        // `__tablename__` is not renamed, so a foreign key naming the table
        // stays; one naming the class follows it, and so does the class
        // name in the string of `Mapped["User"]`, which stays in its quotes.
        {"model", {kUsers, 10, 8, 8}, "User", {6, 10}, "ShopCustomer",
         {{kUsers, 10, 6, 10, "ShopCustomer"},
          {kUsers, 21, 53, 62, "\"ShopCustomer.id\""},
          {kOrders, 12, 20, 24, "ShopCustomer"},
          {kOrders, 12, 42, 48, "'ShopCustomer'"}},
         {}},
        {"column", {kUsers, 12, 4, 4}, "id", {4, 6}, "uid",
         {{kUsers, 12, 4, 6, "uid"},
          {kUsers, 21, 53, 62, "\"User.uid\""},
          {kOrders, 13, 56, 66, "\"users.uid\""},
          {kOrders, 10, 19, 29, "'users.uid'"}},
         {}},
        {"relationship", {kOrders, 12, 9, 10}, "käufer", {4, 10}, "buyer",
         {{kOrders, 12, 4, 10, "buyer"}, {kUsers, 15, 64, 72, "\"buyer\""}},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case renames in its own copy, since the rename is written to disk and checked
        // afterwards.
        Session s(false);
        ASSERT_TRUE(s.settled());
        LspClient& client = s.client();

        // The utf8 columns are passed as 0, which is harmless because this session counts in
        // UTF-16.
        EXPECT_JSON_EQ(client.result("textDocument/prepareRename", s.at(c.cursor)),
                       Json({{"range", s.range({c.cursor.file, c.cursor.line, c.name_columns.first, 0},
                                               {c.cursor.file, c.cursor.line, c.name_columns.second, 0})},
                             {"placeholder", c.placeholder}}));

        Json params = s.at(c.cursor);
        params["newName"] = c.new_name;
        const Json answer = client.result("textDocument/rename", params);
        // Starting from an empty "changes" object keeps the key in the expectation even before any
        // edit is added. push_back turns each missing file entry into an array.
        Json expected = {{"changes", Json::object()}};
        for (const auto& [file, line, from, to, text] : c.edits) {
            expected["changes"][s.uri(file)].push_back(edit(s, file, line, from, to, text));
        }
        EXPECT_JSON_EQ(answer, expected);

        // Findings are taken before the edit is applied. Every case lists no new findings, so
        // check must find exactly the same afterwards: a half-done rename would surface as an
        // unresolved reference.
        std::multiset<std::string> expected_findings = check_findings(s.root());
        expected_findings.insert(c.new_findings.begin(), c.new_findings.end());
        apply(answer, s.root(), s);
        EXPECT_EQ(check_findings(s.root()), expected_findings);
    }

    Session s(false);
    ASSERT_TRUE(s.settled());
    // One place is inside the indentation-free body of a row with no name under it, the other a
    // blank row; both prepareRename and rename must answer null.
    for (const Spot& nowhere : {Spot{kUsers, 12, 9, 9}, Spot{kUsers, 4, 0, 0}}) {
        EXPECT_EQ(s.client().result("textDocument/prepareRename", s.at(nowhere)), Json(nullptr));
        Json params = s.at(nowhere);
        params["newName"] = "x";
        EXPECT_EQ(s.client().result("textDocument/rename", params), Json(nullptr));
    }
}

TEST(FeatureTranscripts, RenameRefusesANewNameThatIsNotAPythonIdentifierOrIsAKeyword) {
    TAVRIK_REQUIRE_BINARY();
    const Spot column{kUsers, 12, 4, 4};  // `id` of User
    struct Case {
        const char* name;
        std::string new_name;
        const char* reason;  // in the error's message; none: the rename is made
    };
    // The NUL case passes an explicit length so the string keeps its NUL and the "id" after it.
    const Case cases[] = {
        {"empty", "", "is empty"},
        {"space", "user id", "contains U+0020"},
        {"quotes", "x\"+__import__(\"os\").system(\"id\")+\"", "contains '\"'"},
        {"line break", "uid\n", "contains U+000A"},
        {"NUL", std::string("u\0id", 4), "contains U+0000"},
        {"keyword", "class", "is a Python keyword"},
        {"leading digit", "1abc", "starts with '1'"},
        {"non-ASCII", "schlüssel_ß", nullptr},
        {"soft keyword", "match", nullptr},
    };
    Session s(false);
    ASSERT_TRUE(s.settled());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json params = s.at(column);
        params["newName"] = c.new_name;
        // request rather than result is used so the whole response, with its error member, can be
        // inspected.
        const Json answer = s.client().request("textDocument/rename", params);
        ASSERT_TRUE(answer.is_object()) << "no answer";
        if (!c.reason) {
            ASSERT_TRUE(answer.contains("result")) << answer.dump();
            // The first edit of users.py is the declaration, as the rename answer lists it first.
            EXPECT_EQ(answer["result"]["changes"][s.uri(kUsers)][0]["newText"], c.new_name);
            continue;
        }
        EXPECT_FALSE(answer.contains("result")) << answer.dump();
        ASSERT_TRUE(answer.contains("error")) << answer.dump();
        EXPECT_EQ(answer["error"]["code"], rpc_error::kInvalidParams);
        EXPECT_NE(answer["error"]["message"].get<std::string>().find(c.reason), std::string::npos)
            << answer["error"]["message"];
    }
}

TEST(FeatureTranscripts, WorkspaceSymbolsFindMigrationsByRevisionOrMessageInAnyCase) {
    TAVRIK_REQUIRE_BINARY();
    Session s(false);
    ASSERT_TRUE(s.settled());
    const std::string first = "migrations/versions/a1b2c3_create_users.py";
    const std::string second = "migrations/versions/d4e5f6_add_orders.py";
    const Json create_users = {{"name", "a1b2c3 · Create users table"},
                               {"kind", 24},
                               {"location", {{"uri", s.uri(first)}, {"range", s.range({"", 8, 11, 0}, {"", 8, 19, 0})}}}};
    const Json add_orders = {{"name", "d4e5f6 · Add Orders for Käufer"},
                             {"kind", 24},
                             {"location", {{"uri", s.uri(second)}, {"range", s.range({"", 8, 11, 0}, {"", 8, 19, 0})}}},
                             {"containerName", "a1b2c3"}};
    struct Case {
        const char* query;
        std::vector<Json> expected;  // in any order
    };
    // Matching ignores case, including for "Ä" against "ä", and looks at both the revision and the
    // message; the empty query returns every migration.
    const Case cases[] = {
        {"A1B", {create_users}},
        {"d4E5", {add_orders}},
        {"USERS TABLE", {create_users}},
        {"KÄUFER", {add_orders}},
        {"add orders", {add_orders}},
        {"", {create_users, add_orders}},
        {"User", {create_users}},  // models are never symbols
        {"zzz", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const Json answer = s.client().result("workspace/symbol", {{"query", c.query}});
        ASSERT_TRUE(answer.is_array());
        std::multiset<std::string> got;
        std::multiset<std::string> want;
        // Normalised dumps in multisets make the comparison ignore answer order while still
        // counting duplicates.
        for (const Json& symbol : answer) got.insert(plain(symbol).dump());
        for (const Json& symbol : c.expected) want.insert(plain(symbol).dump());
        EXPECT_EQ(got, want);
    }
}

TEST(FeatureTranscripts, InlayHintsCoverTheStatementsThatStartInTheRange) {
    TAVRIK_REQUIRE_BINARY();
    // The empty Spot file is unused: character() reads only the two columns.
    const auto hint = [](const Session& s, int line, int utf16, int utf8, const char* label, const char* tooltip) {
        return Json{{"position", {{"line", line}, {"character", s.character({"", line, utf16, utf8})}}},
                    {"label", label},
                    {"kind", 1},
                    {"tooltip", tooltip},
                    {"paddingLeft", true}};
    };
    for (const Encoding& e : kEncodings) {
        SCOPED_TRACE(e.name);
        Session s(e.utf8);
        ASSERT_TRUE(s.settled());
        // The byte column exceeds the UTF-16 one only where an "ä" stands before the hint on its
        // row, as for order_buyer and user_orders.
        const Json order_user = hint(s, 11, 5, 5, "→ User.id", "Foreign key to User.id");
        const Json order_gift = hint(s, 13, 83, 83, "→ User.id", "Foreign key to User.id");
        const Json order_buyer = hint(s, 12, 74, 75, "→ User", "Relationship to User (scalar)");
        const Json user_orders = hint(s, 15, 103, 104, "list[Order]", "Relationship to Order (collection)");
        const Json coupon_order = hint(s, 20, 81, 81, "→ Order.id", "Foreign key to Order.id");
        struct Case {
            const char* name;
            const char* file;
            int first_line;
            int last_line;
            Json expected;
        };
        // Arrays are compared in order, so the server's hint order is part of what is tested. The
        // end-before-start case must answer an empty array, not null.
        const Case cases[] = {
            {"whole orders file", kOrders, 0, 40, Json::array({order_gift, order_user, order_buyer})},
            // The user_id statement starts on line 9 and ends within the range.
            {"range after a statement's start", kOrders, 10, 13, Json::array({order_gift, order_buyer})},
            {"whole users file", kUsers, 0, 30, Json::array({user_orders, coupon_order})},
            {"one line", kUsers, 20, 20, Json::array({coupon_order})},
            {"end before start", kUsers, 20, 10, Json::array()},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // Every range starts at column 3 of its first row, so a statement that begins on that
            // row before column 3 still counts as starting in the range only if the server goes by
            // rows.
            const Json params = {{"textDocument", {{"uri", s.uri(c.file)}}},
                                 {"range",
                                  {{"start", {{"line", c.first_line}, {"character", 3}}},
                                   {"end", {{"line", c.last_line}, {"character", 0}}}}}};
            EXPECT_JSON_EQ(s.client().result("textDocument/inlayHint", params), c.expected);
        }
    }
}

}  // namespace
}  // namespace tavrik::server
