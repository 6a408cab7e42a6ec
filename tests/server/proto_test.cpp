/*
 * Checks how the server converts between byte columns and the client's position units. Conversions
 * through DocumentLines are compared with the util functions that convert one position against a
 * document's text. A code-action request is read into byte ranges, an action is written back in
 * UTF-16 units, and that written action is then read again. The JSON form of ActionData is written
 * with sorted members and read from either an object or an array, with the exact error message for
 * each shape it refuses.
 */
#include "server/from_proto.hpp"
#include "server/to_proto.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "util/positions.hpp"

namespace tavrik::features {
// Defined beside the feature's own tests.
void PrintTo(const ActionData& d, std::ostream* os);
}  // namespace tavrik::features

namespace tavrik::server {

namespace from_proto {
// Lets googletest print a failed read by its message when two ActionDataResult values differ.
void PrintTo(const ActionDataError& e, std::ostream* os) { *os << "error: " << e.message; }
}  // namespace from_proto

namespace {

using from_proto::ActionDataError;
using from_proto::ActionDataResult;
using util::PositionEncoding;

// One reading of the stored texts gives every range of every document what
// converting that one range against the document's text gives, in either
// direction and either encoding, and leaves the ranges of a document it has
// no text for as they are.
TEST(DocumentLines, ConvertsAsOneRangeAtATimeDoes) {
    auto index = new_workspace_index();
    // Holds non-ASCII characters, a "\r\n" line end and an empty line, so byte and UTF-16 columns
    // differ and both kinds of line break are crossed.
    const std::string models = "class Caf\xC3\xA9(Base):\r\n    n\xC3\xA4me = \"\xF0\x9F\x98\x80\"\n\n"
                               "x = '\xE4\xB8\xAD\xE4\xB8\xAD'\n";
    const std::string plain = "a\nbc\n";
    index->file_texts.insert("file:///p/models.py", models);
    index->file_texts.insert("file:///p/plain.py", plain);

    // none.py has no stored text, so its ranges must come back unchanged in both directions.
    const std::vector<std::string> uris = {"file:///p/models.py", "file:///p/plain.py", "file:///p/none.py"};
    std::vector<Range> ranges;
    // Six start columns (0, 3, ..., 15) on each of six lines make 36 ranges, each ending one line
    // and one column later; many of them reach past the end of a line or of the text, so such
    // positions are compared too.
    for (uint32_t line = 0; line < 6; ++line) {
        for (uint32_t column = 0; column < 16; column += 3) ranges.push_back({{line, column}, {line + 1, column + 1}});
    }
    for (const PositionEncoding encoding : {PositionEncoding::utf8, PositionEncoding::utf16}) {
        DocumentLines lines(*index, encoding);
        for (const std::string& uri : uris) {
            const std::optional<std::string> text = index->file_texts.get(uri);
            // The expected client column is the util conversion against the text, or the byte
            // column itself when there is no text.
            const auto character = [&](const Position& p) {
                return text ? util::byte_column_to_character(*text, p.line, p.character, encoding) : p.character;
            };
            for (const Range& range : ranges) {
                SCOPED_TRACE(std::string(util::position_encoding_name(encoding)) + " " + uri + " " +
                             std::to_string(range.start.line) + ":" + std::to_string(range.start.character));
                const ClientRange client{{range.start.line, character(range.start)},
                                         {range.end.line, character(range.end)}};
                EXPECT_EQ(to_proto::client_range(lines, uri, range), client);
                // The same numbers read as client positions.
                const ClientPosition start{range.start.line, range.start.character};
                const ClientPosition end{range.end.line, range.end.character};
                // The reverse direction: the same numbers are taken as client units and turned
                // into byte columns, again unchanged when there is no text.
                const auto byte_position = [&](const ClientPosition& p) {
                    if (!text) return Position{p.line, p.character};
                    return Position{p.line, util::position_to_byte_column(*text, p.line, p.character, encoding)};
                };
                const Range bytes{byte_position(start), byte_position(end)};
                EXPECT_EQ(from_proto::byte_range(lines, uri, {start, end}), bytes);
            }
        }
    }
}

// A code-action request arrives in the client's units and is read as byte
// columns of its document; an action goes out with its diagnostics and edits
// in the client's units again.
TEST(ProtoCodeActions, ReadsRequestsAsByteColumnsAndWritesActionsInTheClientsUnits) {
    const std::string uri = "file:///w/m.py";
    const std::string e_acute = "\xC3\xA9";  // 2 bytes, 1 UTF-16 unit
    auto index = new_workspace_index();
    // Lines are 0 "x", 1 é"abc", 2 empty, 3 éé"cd" and 4 é"=1", so each é before a position puts
    // its byte column one ahead of its UTF-16 column.
    index->file_texts.insert(uri, "x\n" + e_acute + "abc\n\n" + e_acute + e_acute + "cd\n" + e_acute + "=1\n");
    // Client positions are read and written in UTF-16 units.
    DocumentLines lines(*index, PositionEncoding::utf16);

    const Json params = Json::parse(R"({
        "textDocument": {"uri": "file:///w/m.py"},
        "range": {"start": {"line": 1, "character": 2}, "end": {"line": 3, "character": 4}},
        "context": {"diagnostics": [
            {"range": {"start": {"line": 1, "character": 1}, "end": {"line": 1, "character": 4}},
             "code": "TVRK-W101", "source": "tavrik", "message": "m", "severity": 2},
            {"range": {"start": {"line": 0, "character": 0}, "end": {"line": 0, "character": 1}},
             "code": 101, "message": "n"},
            {"range": {"start": {"line": 0, "character": 0}, "end": {"line": 0, "character": 1}}, "message": "o"}
        ]}
    })");
    const std::optional<features::CodeActionParams> read = from_proto::code_action_params(params, lines);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->uri, uri);
    EXPECT_EQ(read->range, (Range{{1, 3}, {3, 6}}));
    ASSERT_EQ(read->diagnostics.size(), 3u);
    // A string code counts as text, while the numeric code 101 and the missing code do not;
    // severity 2 reads as Warning, and the diagnostic's range 1:1–1:4 becomes bytes 1:2–1:5.
    EXPECT_TRUE(read->diagnostics[0].code_is_text);
    EXPECT_EQ(read->diagnostics[0].diagnostic.code, "TVRK-W101");
    EXPECT_EQ(read->diagnostics[0].diagnostic.range, (Range{{1, 2}, {1, 5}}));
    EXPECT_EQ(read->diagnostics[0].diagnostic.severity, Severity::Warning);
    EXPECT_FALSE(read->diagnostics[1].code_is_text);
    EXPECT_FALSE(read->diagnostics[2].code_is_text);

    const Json sent = Json::parse(R"({"title":"t","kind":"quickfix","isPreferred":true,
        "data":{"action_id":"CA-03","uri":"file:///w/m.py","model_name":"User"}})");
    std::optional<features::CodeAction> action = from_proto::code_action(sent);
    ASSERT_TRUE(action.has_value());
    // Kept as read, before diagnostics and an edit are added, to compare with what reading the
    // written action gives below.
    const std::optional<features::CodeAction> as_sent = action;
    action->diagnostics = std::vector<Diagnostic>{read->diagnostics[0].diagnostic};
    action->edit = features::WorkspaceEdit{{{uri, {features::TextEdit{{{4, 2}, {4, 2}}, "x"}}}}};
    const Json written = to_proto::code_action(lines, uri, *action);
    // Members appear sorted in the dump, and the diagnostic's range goes back to characters 1–4.
    EXPECT_EQ(nlohmann::json(written).dump(),
              R"({"data":{"action_id":"CA-03","model_name":"User","uri":"file:///w/m.py"},)"
              R"("diagnostics":[{"code":"TVRK-W101","message":"m","range":{"end":{"character":4,"line":1},)"
              R"("start":{"character":1,"line":1}},"severity":2,"source":"tavrik"}],)"
              R"("edit":{"changes":{"file:///w/m.py":[{"newText":"x","range":{"end":{"character":1,"line":4},)"
              R"("start":{"character":1,"line":4}}}]}},"isPreferred":true,"kind":"quickfix","title":"t"})");
    // What resolution reads of an action it is sent back.
    EXPECT_EQ(from_proto::code_action(written), as_sent);

    // Data that cannot be read is left out, so the action resolves to no edit.
    const std::optional<features::CodeAction> unreadable =
        from_proto::code_action(Json::parse(R"({"title":"t","data":["CA-03"]})"));
    // An action whose data is a one-element array is still read; only its data is dropped.
    ASSERT_TRUE(unreadable.has_value());
    EXPECT_EQ(unreadable->data, std::nullopt);

    // Params without a textDocument cannot be read, and neither can an action without a title.
    EXPECT_EQ(from_proto::code_action_params(Json::parse(R"({"range":{}})"), lines), std::nullopt);
    EXPECT_EQ(from_proto::code_action(Json::parse(R"({"kind":"quickfix"})")), std::nullopt);
}


// The action data as a request's `data` member carries it: parsed from the
// message's text first, where a repeated member keeps its last value.
ActionDataResult read_action_data(std::string_view text) {
    // nlohmann::json::parse throws on malformed text, and every text used below is well-formed
    // JSON.
    return from_proto::action_data(nlohmann::json::parse(text));
}

TEST(ActionData, WritesSortedMembersAndLeavesOutAMissingRelationship) {
    // Members come out sorted by name, whatever order ActionData holds them in.
    EXPECT_EQ(to_proto::action_data({"CA-04", "file:///a.py", "User", "posts"}).dump(),
              R"({"action_id":"CA-04","model_name":"User","rel_name":"posts","uri":"file:///a.py"})");
    EXPECT_EQ(to_proto::action_data({"CA-03", "file:///a.py", "User", std::nullopt}).dump(),
              R"({"action_id":"CA-03","model_name":"User","uri":"file:///a.py"})");
}

TEST(ActionData, ReadsBothFormsAndFailsOnEveryOtherShape) {
    const features::ActionData three{"CA-03", "file:///a.py", "User", std::nullopt};
    const features::ActionData four{"CA-04", "file:///a.py", "User", "posts"};
    struct Case {
        const char* name;
        const char* text;
        ActionDataResult expected;
    };
    // Objects may carry extra members and a null rel_name. Arrays are read by position and take
    // three or four elements, with a null fourth meaning no relationship. Any other shape fails
    // with the message given: five elements fails with "fewer elements", and two fails naming the
    // expected length 4.
    const Case cases[] = {
        {"object, null relationship, other member",
         R"({"action_id":"CA-03","uri":"file:///a.py","model_name":"User","rel_name":null,"extra":[1]})", three},
        {"object with relationship",
         R"({"action_id":"CA-04","uri":"file:///a.py","model_name":"User","rel_name":"posts"})", four},
        {"array of three", R"(["CA-03","file:///a.py","User"])", three},
        {"array of four, null last", R"(["CA-03","file:///a.py","User",null])", three},
        {"array of four", R"(["CA-04","file:///a.py","User","posts"])", four},
        {"repeated unknown member", R"({"action_id":"CA-03","uri":"file:///a.py","model_name":"User","x":1,"x":2})",
         three},
        {"only the action id", R"({"action_id":"CA-03"})", ActionDataError{"missing field `uri`"}},
        {"array of five", R"(["CA-04","file:///a.py","User","posts","more"])",
         ActionDataError{"invalid length 5, expected fewer elements in array"}},
        {"array of two", R"(["CA-04","file:///a.py"])",
         ActionDataError{"invalid length 2, expected struct ActionData with 4 elements"}},
        {"a string", R"("CA-03")", ActionDataError{R"(invalid type: string "CA-03", expected struct ActionData)"}},
        {"null", "null", ActionDataError{"invalid type: null, expected struct ActionData"}},
        {"number member", R"({"action_id":"CA-03","uri":5,"model_name":"User"})",
         ActionDataError{"invalid type: integer `5`, expected a string"}},
        {"number relationship", R"(["CA-04","file:///a.py","User",1.5])",
         ActionDataError{"invalid type: floating point `1.5`, expected a string"}},
        {"repeated member, the last one counts",
         R"({"action_id":"CA-03","uri":"file:///a.py","uri":"file:///b.py","model_name":"U"})",
         features::ActionData{"CA-03", "file:///b.py", "U", std::nullopt}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_action_data(c.text), c.expected);
    }
}

TEST(ActionData, RoundTripsThroughItsJsonForm) {
    // A percent-escaped URI and a non-ASCII model name must come back unchanged.
    const features::ActionData data{"CA-06", "file:///w/a%20b.py", "Ünïcode", "posts"};
    EXPECT_EQ(from_proto::action_data(to_proto::action_data(data)), ActionDataResult(data));
    // The fifth member, a position, must round-trip as well.
    const features::ActionData placed{"CA-03", "file:///w/a.py", "User", std::nullopt, Position{12, 6}};
    EXPECT_EQ(from_proto::action_data(to_proto::action_data(placed)), ActionDataResult(placed));
}

TEST(ActionData, CarriesWhereTheModelsClassNameStarts) {
    const features::ActionData placed{"CA-09", "file:///a.py", "User", "posts", Position{12, 6}};
    // The position is written as an object of column and line, sorted like the other members.
    EXPECT_EQ(to_proto::action_data(placed).dump(),
              R"({"action_id":"CA-09","model_name":"User","model_position":{"column":6,"line":12},)"
              R"("rel_name":"posts","uri":"file:///a.py"})");
    const std::string head = R"({"action_id":"CA-03","uri":"file:///a.py","model_name":"User","model_position":)";
    struct Case {
        const char* name;
        std::string text;
        ActionDataResult expected;
    };
    // A position is an object with both fields, or null for none. A string fails with a message
    // naming the string. A missing column, a negative line or a line of 4294967296 (one past the
    // largest 32-bit unsigned value) all fail with the same message about the map as a whole.
    const Case cases[] = {
        {"position", head + R"({"line":12,"column":6}})",
         features::ActionData{"CA-03", "file:///a.py", "User", std::nullopt, Position{12, 6}}},
        {"null", head + "null}", features::ActionData{"CA-03", "file:///a.py", "User", std::nullopt}},
        {"a string", head + R"("12:6"})", ActionDataError{R"(invalid type: string "12:6", expected a position)"}},
        {"a column missing", head + R"({"line":12}})", ActionDataError{"invalid type: map, expected a position"}},
        {"a negative line", head + R"({"line":-1,"column":6}})",
         ActionDataError{"invalid type: map, expected a position"}},
        {"a line past 32 bits", head + R"({"line":4294967296,"column":6}})",
         ActionDataError{"invalid type: map, expected a position"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_action_data(c.text), c.expected);
    }
}

}  // namespace
}  // namespace tavrik::server
