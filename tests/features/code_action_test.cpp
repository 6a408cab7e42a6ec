/*
 * Tests the code actions offered for models and how they are resolved. Indexes are built either in
 * memory by index_of or from a scratch tree by build_workspace_index. list_code_actions turns
 * diagnostics and a range into offers whose ActionData names the action, model and relationship,
 * and find_back_populates_counterpart picks the relationship a back_populates edit would name.
 * resolve_code_action later turns an offer's data into a WorkspaceEdit; the edited texts are
 * applied with cli::apply_fix_edits and must all compile under python3.
 */
#include "features/code_action.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../support/scratch_folder.hpp"
#include "../support/snippet.hpp"
#include "cli/fix.hpp"
#include "parsing/extractor.hpp"
#include "parsing/python.hpp"
#include "pipeline/scan.hpp"
#include "server/to_proto.hpp"
#include "util/paths.hpp"

namespace tavrik::features {

// Found by GoogleTest through argument-dependent lookup, which is why it sits in the type's own
// namespace and not in the anonymous one. It prints "line:char-line:char" followed by the new text
// as a JSON string.
void PrintTo(const TextEdit& e, std::ostream* os) {
    *os << e.range.start.line << ':' << e.range.start.character << '-' << e.range.end.line << ':'
        << e.range.end.character << ' ' << nlohmann::json(e.new_text).dump();
}

// Prints the data in the same JSON form the server sends.
void PrintTo(const ActionData& d, std::ostream* os) {
    *os << server::to_proto::action_data(d).dump();
}

namespace {

using nlohmann::json;

// A document as index_of takes it: a URI and its full text.
struct Document {
    std::string uri;
    std::string text;
};

// An index of the documents' models and texts, as the first pass leaves it.
SharedIndex index_of(const std::vector<Document>& documents) {
    SharedIndex index = new_workspace_index();
    // Answers "no alias" for every pair of names it is asked about.
    const parsing::AliasLookup no_aliases = [](const std::string&, const std::string&) { return std::optional<AliasColumnArgs>{}; };
    for (const Document& d : documents) {
        const SyntaxTree tree = parsing::parse_python(d.text);
        // Each document is parsed and its models are indexed under its URI; its text is also
        // stored under that URI in file_texts.
        index_file_models(*index, d.uri, parsing::parse_python_file(d.text, tree, no_aliases));
        index->file_texts.insert(d.uri, d.text);
    }
    return index;
}

// Whether CPython accepts every one of `sources` (one interpreter start for
// all of them; a rejected text is named on standard error).
bool all_compile_as_python(const std::vector<std::string>& sources) {
    // The folder lives until the function returns, so every file still exists while the command
    // runs. std::system returns 0 only when py_compile accepted every file.
    const testing::ScratchFolder folder;
    std::string command = "python3 -m py_compile";
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const std::filesystem::path file = folder.file("fixed_" + std::to_string(i) + ".py", sources[i]);
        command += " '" + file.string() + "'";
    }
    return std::system(command.c_str()) == 0;
}

// All three URIs lie in one folder, /w, so a model in one file can target a model in another.
const std::string kModelsUri = "file:///w/models.py";
const std::string kCommentsUri = "file:///w/comments.py";
const std::string kExportsUri = "file:///w/exports.py";

// Row numbers are used by the offer cases below.
const std::string kModels =
    "from sqlalchemy import ForeignKey\n"                                                               // 0
    "from sqlalchemy.orm import DeclarativeBase, Mapped, mapped_column, relationship\n"                 // 1
    "\n"                                                                                                // 2
    "\n"                                                                                                // 3
    "class Base(DeclarativeBase):\n"                                                                    // 4
    "    pass\n"                                                                                        // 5
    "\n"                                                                                                // 6
    "\n"                                                                                                // 7
    "class UserAccount(Base):\n"                                                                        // 8
    "    id: Mapped[int] = mapped_column(primary_key=True)\n"                                           // 9
    "    posts: Mapped[list[\"Post\"]] = relationship(back_populates=\"writer\", cascade=\"delete-orphan\")\n"  // 10
    "    comments: Mapped[list[\"Comment\"]] = relationship()\n"                                        // 11
    "\n"                                                                                                // 12
    "\n"                                                                                                // 13
    "class Post(Base):\n"                                                                               // 14
    "    __tablename__ = \"posts\"\n"                                                                   // 15
    "    id: Mapped[int] = mapped_column(primary_key=True)\n"                                           // 16
    "    author: Mapped[\"UserAccount\"] = relationship(back_populates=\"posts\")\n"                    // 17
    "    tags: Mapped[list[\"Tag\"]] = relationship(back_populates=\"posts\")\n";                       // 18

// Comment.user targets UserAccount without back_populates; it is the counterpart of
// UserAccount.comments in kModels.
const std::string kComments =
    "from sqlalchemy.orm import Mapped, mapped_column, relationship\n"
    "from models import Base\n"
    "\n"
    "\n"
    "class Comment(Base):\n"
    "    __tablename__ = \"comments\"\n"
    "    id: Mapped[int] = mapped_column(primary_key=True)\n"
    "    user: Mapped[\"UserAccount\"] = relationship()\n";

// Relationships that may already pass back_populates.
const std::string kExports =
    "from sqlalchemy.orm import Mapped, mapped_column, relationship\n"                        // 0
    "from models import Base\n"                                                                // 1
    "\n"                                                                                       // 2
    "\n"                                                                                       // 3
    "class Export(Base):\n"                                                                    // 4
    "    __tablename__ = \"exports\"\n"                                                        // 5
    "    id: Mapped[int] = mapped_column(primary_key=True)\n"                                  // 6
    "    children: Mapped[list[\"Export\"]] = relationship(**common)\n"                        // 7
    "    parent: Mapped[\"Export\"] = relationship(back_populates=CHILDREN)\n";                // 8

// A diagnostic covering the first character of `line`, with its code sent as text (the second
// member of the pair).
ContextDiagnostic on_line(std::string code, uint32_t line) {
    Diagnostic d;
    d.range = {{line, 0}, {line, 1}};
    d.code = std::move(code);
    d.message = "m";
    return {d, true};
}

// The JSON the server writes for on_line's diagnostic inside an action, with members in name order
// plus severity 2 and source "tavrik".
std::string diagnostic_json(std::string_view code, uint32_t line) {
    return R"({"code":")" + std::string(code) + R"(","message":"m","range":{"end":{"character":1,"line":)" +
           std::to_string(line) + R"(},"start":{"character":0,"line":)" + std::to_string(line) +
           R"(}},"severity":2,"source":"tavrik"})";
}

// An underscore goes before every uppercase letter except a leading one, and every letter is
// lowered: "XMLNode" gives "x_m_l_node", and digits stay as they are. Letters beyond ASCII are
// handled too: "İx" lowers to a plain "ix".
TEST(SnakeCaseModelName, InsertsUnderscoresBeforeUppercaseLetters) {
    const std::pair<const char*, const char*> cases[] = {
        {"UserAccount", "user_account"}, {"XMLNode", "x_m_l_node"},     {"user", "user"},
        {"A", "a"},                       {"", ""},                       {"Http2Server", "http2_server"},
        {"ÄpfelÜber", "äpfel_über"},      {"ПостАвтор", "пост_автор"},   {"İx", "ix"},
    };
    for (const auto& [name, expected] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(snake_case_model_name(name), expected);
    }
}

// UserAccount.posts pairs with Post.author because author's back_populates names "posts", even
// though posts itself names "writer". Comment.user lies in the other file and still pairs with
// UserAccount.comments, in both directions.
TEST(FindBackPopulatesCounterpart, FollowsTheTargetAcrossFiles) {
    const SharedIndex index = index_of({{kModelsUri, kModels}, {kCommentsUri, kComments}});
    EXPECT_EQ(find_back_populates_counterpart("UserAccount", "posts", *index), "author");
    EXPECT_EQ(find_back_populates_counterpart("UserAccount", "comments", *index), "user");
    EXPECT_EQ(find_back_populates_counterpart("Comment", "user", *index), "comments");
    EXPECT_EQ(find_back_populates_counterpart("Post", "tags", *index), std::nullopt);  // no model Tag
    EXPECT_EQ(find_back_populates_counterpart("Post", "nothing", *index), std::nullopt);
    EXPECT_EQ(find_back_populates_counterpart("Nobody", "posts", *index), std::nullopt);
}

TEST(ListCodeActions, OffersByDiagnosticAndRange) {
    const SharedIndex index =
        index_of({{kModelsUri, kModels}, {kCommentsUri, kComments}, {kExportsUri, kExports}});
    // Row 30 lies past the end of kModels, so no refactoring is offered by range and only the
    // diagnostics count.
    const Range nowhere{{30, 0}, {30, 0}};
    // The same W101 on the class line, but with a numeric code: it must get no offer.
    ContextDiagnostic numbered = on_line("TVRK-W101", 8);
    numbered.code_is_text = false;

    // model_position points at the class name: "class " is 6 characters, so column 6 of row 8. The
    // table name is the snake case of the model name plus "s": user_accounts.
    const std::string add_tablename = R"({"data":{"action_id":"CA-03","model_name":"UserAccount",)"
                             R"("model_position":{"column":6,"line":8},"uri":"file:///w/models.py"},)"
                             R"("diagnostics":[)" + diagnostic_json("TVRK-W101", 8) +
                             R"(],"kind":"quickfix","title":"Add `__tablename__ = \"user_accounts\"`"})";
    // W403 on UserAccount.posts offers to rename its back_populates to "author", the counterpart
    // found above, and marks it preferred.
    const std::string fix_back_populates =
        R"({"data":{"action_id":"CA-04","model_name":"UserAccount","model_position":{"column":6,"line":8},)"
        R"("rel_name":"posts","uri":"file:///w/models.py"},)"
        R"("diagnostics":[)" + diagnostic_json("TVRK-W403", 10) +
        R"(],"isPreferred":true,"kind":"quickfix","title":"Fix `back_populates` to `author`"})";
    // cascade="delete-orphan" on row 10 is offered the rewrite to "all, delete-orphan".
    const std::string rewrite_cascade =
        R"({"data":{"action_id":"CA-09","model_name":"UserAccount","model_position":{"column":6,"line":8},)"
        R"("rel_name":"posts","uri":"file:///w/models.py"},)"
        R"("diagnostics":[)" + diagnostic_json("TVRK-W409", 10) +
        R"(],"kind":"quickfix","title":"Rewrite cascade to `all, delete-orphan`"})";
    // A refactoring carries no diagnostics member. Its counterpart "user" lies in comments.py.
    const std::string add_back_populates =
        R"({"data":{"action_id":"CA-06","model_name":"UserAccount","model_position":{"column":6,"line":8},)"
        R"("rel_name":"comments","uri":"file:///w/models.py"},)"
        R"("isPreferred":true,"kind":"refactor","title":"Add `back_populates=\"user\"`"})";

    struct Case {
        const char* name;
        std::string uri;
        Range range;
        std::vector<ContextDiagnostic> diagnostics;
        std::vector<std::string> expected;
    };
    // A code of the wrong length or one without a fix gets nothing, and so does a W402 whose
    // target model Tag is unknown or whose fix would write the value already there. Relationships
    // in kExports pass **common or a non-literal back_populates, so no refactoring is offered for
    // them. Offers keep the order of the diagnostics, and any refactoring comes after them.
    const Case cases[] = {
        {"W101 on the class name line", kModelsUri, nowhere, {on_line("TVRK-W101", 8)}, {add_tablename}},
        {"W101 below the class name line", kModelsUri, nowhere, {on_line("TVRK-W101", 9)}, {}},
        {"code sent as a number", kModelsUri, nowhere, {numbered}, {}},
        {"code of eight characters", kModelsUri, nowhere, {on_line("TVRK-W10", 8)}, {}},
        {"code without a fix", kModelsUri, nowhere, {on_line("TVRK-E102", 8)}, {}},
        {"W403 on back_populates", kModelsUri, nowhere, {on_line("TVRK-W403", 10)}, {fix_back_populates}},
        {"W402 whose target model is unknown", kModelsUri, nowhere, {on_line("TVRK-W402", 18)}, {}},
        // Post.author's value is already the name its fix would write.
        {"W402 whose fix changes nothing", kModelsUri, nowhere, {on_line("TVRK-W402", 17)}, {}},
        {"W409 on the cascade", kModelsUri, nowhere, {on_line("TVRK-W409", 10)}, {rewrite_cascade}},
        {"range over a relationship without back_populates", kModelsUri, {{11, 4}, {11, 4}}, {}, {add_back_populates}},
        {"range over a relationship that has back_populates", kModelsUri, {{17, 0}, {17, 0}}, {}, {}},
        {"range over calls that may pass back_populates", kExportsUri, {{7, 0}, {8, 0}}, {}, {}},
        {"diagnostics first, then the refactoring", kModelsUri, {{10, 0}, {11, 0}},
         {on_line("TVRK-W409", 10), on_line("TVRK-W403", 10)}, {rewrite_cascade, fix_back_populates, add_back_populates}},
        {"document not indexed", "file:///w/other.py", {{0, 0}, {40, 0}}, {on_line("TVRK-W101", 8)}, {}},
    };
    // Written as the server sends them, members sorted by name.
    server::DocumentLines lines(*index, util::PositionEncoding::utf16);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> got;
        // Each offer is serialized as the server would send it, with UTF-16 columns.
        // nlohmann::json keeps object members sorted by name, which fixes the order inside each
        // expected string.
        for (const CodeAction& a : list_code_actions(*index, {c.uri, c.range, c.diagnostics})) {
            got.push_back(json(server::to_proto::code_action(lines, c.uri, a)).dump());
        }
        // Compared as a sequence, so the order of the offers matters.
        EXPECT_EQ(got, c.expected);
    }
}

// A relationship a model takes from a base in another file lies, for the
// editor, at that base's name in the class header; its back_populates would
// go into the other file, so the header offers no refactoring that resolves
// to nothing. The same relationship declared in the class is offered one.
TEST(ListCodeActions, NoBackPopulatesOfferForARelationshipOfABaseInAnotherFile) {
    // The relationship posts lies in a mixin in another file; User takes it through its bases.
    testing::ScratchFolder tree;
    tree.file("app/mixins.py", R"py(from sqlalchemy.orm import Mapped, relationship


class Authored:
    posts: Mapped[list["Post"]] = relationship()
)py");
    const std::filesystem::path models_path = tree.file("app/models.py", R"py(from sqlalchemy import ForeignKey
from sqlalchemy.orm import DeclarativeBase, Mapped, mapped_column, relationship
from app.mixins import Authored


class Base(DeclarativeBase):
    pass


class User(Base, Authored):
    __tablename__ = "users"
    id: Mapped[int] = mapped_column(primary_key=True)


class Post(Base):
    __tablename__ = "posts"
    id: Mapped[int] = mapped_column(primary_key=True)
    user_id: Mapped[int] = mapped_column(ForeignKey("users.id"))
    user: Mapped["User"] = relationship()


class Member(Base):
    __tablename__ = "members"
    id: Mapped[int] = mapped_column(primary_key=True)
    notes: Mapped[list["Note"]] = relationship()


class Note(Base):
    __tablename__ = "notes"
    id: Mapped[int] = mapped_column(primary_key=True)
    member_id: Mapped[int] = mapped_column(ForeignKey("members.id"))
    member: Mapped["Member"] = relationship()
)py");
    // Unlike index_of, this scans the folder on disk with default scan options, so the import of
    // app.mixins is resolved through the files.
    const SharedIndex index = pipeline::build_workspace_index(tree.root(), pipeline::ScanOptions{});
    // value() assumes the path converts to a file URI.
    const std::string uri = util::path_to_file_uri(models_path).value();
    // Asks for offers with an empty range at column 0 of `line` and no diagnostics, and keeps only
    // the titles.
    auto titles_on_line = [&](uint32_t line) {
        std::vector<std::string> titles;
        for (const CodeAction& a : list_code_actions(*index, {uri, Range{{line, 0}, {line, 0}}, {}})) {
            titles.push_back(a.title);
        }
        return titles;
    };
    // Row 9 is `class User(Base, Authored):`, the place where the inherited posts lies for the
    // editor. Row 24 is Member.notes, whose counterpart is Note.member.
    EXPECT_EQ(titles_on_line(9), std::vector<std::string>{}) << "the header of User";
    EXPECT_EQ(titles_on_line(24), std::vector<std::string>{"Add `back_populates=\"member\"`"})
        << "Member.notes, declared in its class";
}

// Resolution cases: «...» marks where the edit goes (an empty pair marks an
// insertion); a case without a marker expects no edit.
const std::string kPreamble =
    "from sqlalchemy import ForeignKey\n"
    "from sqlalchemy.orm import DeclarativeBase, Mapped, mapped_column, relationship\n"
    "\n"
    "class Base(DeclarativeBase):\n"
    "    pass\n"
    "\n";

// Post.author names "posts" in its back_populates, so it is the counterpart of User.posts for
// CA-04 and CA-06. The leading newline keeps it apart from the class before it.
const std::string kPostModel =
    "\n"
    "class Post(Base):\n"
    "    __tablename__ = \"posts\"\n"
    "    id: Mapped[int] = mapped_column(primary_key=True)\n"
    "    author: Mapped[\"User\"] = relationship(back_populates=\"posts\")\n";

TEST(FindBackPopulatesCounterpart, NeverTheRelationshipItselfNorAGuess) {
    // Every case text starts with the preamble's imports and Base.
    auto models = [](const std::string& body) {
        return kPreamble + body;
    };
    struct Case {
        const char* name;
        std::string text;
        const char* model;
        const char* rel;
        std::optional<std::string> expected;
    };
    // Node has a foreign key to its own table, for the self-referential cases.
    const std::string node =
        "class Node(Base):\n"
        "    __tablename__ = \"nodes\"\n"
        "    id: Mapped[int] = mapped_column(primary_key=True)\n"
        "    parent_id: Mapped[int] = mapped_column(ForeignKey(\"nodes.id\"))\n";
    // Class headers alone; each case appends the relationships it needs.
    const std::string user = "class User(Base):\n    __tablename__ = \"users\"\n";
    const std::string post = "class Post(Base):\n    __tablename__ = \"posts\"\n";
    // A relationship is never its own counterpart. On the target, one that names the relationship
    // back wins, skipping any already claimed by another. Otherwise the single unpaired one is
    // taken, but only if no other relationship of the model could take it and it names no other
    // relationship. Two equal choices give no answer. In the "same name" case, Post.a is already
    // paired with User.c, which leaves Post.d.
    const Case cases[] = {
        {"self-referential pair, from the list side",
         models(node +
                "    children: Mapped[list[\"Node\"]] = relationship(back_populates=\"nope\")\n"
                "    parent: Mapped[\"Node\"] = relationship(back_populates=\"children\")\n"),
         "Node", "children", "parent"},
        {"self-referential pair, from the scalar side",
         models(node +
                "    children: Mapped[list[\"Node\"]] = relationship(back_populates=\"nope\")\n"
                "    parent: Mapped[\"Node\"] = relationship(back_populates=\"children\")\n"),
         "Node", "parent", "children"},
        {"a lone self reference has none", models(node + "    parent: Mapped[\"Node\"] = relationship()\n"), "Node",
         "parent", std::nullopt},
        {"the one that names it, of several",
         models(user + "    posts: Mapped[list[\"Post\"]] = relationship(back_populates=\"w\")\n" + post +
                "    author: Mapped[\"User\"] = relationship()\n"
                "    editor: Mapped[\"User\"] = relationship(back_populates=\"posts\")\n"),
         "User", "posts", "editor"},
        {"several and none names it",
         models(user + "    posts: Mapped[list[\"Post\"]] = relationship(back_populates=\"w\")\n" + post +
                "    author: Mapped[\"User\"] = relationship()\n"
                "    editor: Mapped[\"User\"] = relationship()\n"),
         "User", "posts", std::nullopt},
        {"the only one, already paired with another",
         models(user + "    posts: Mapped[list[\"Post\"]] = relationship(back_populates=\"w\")\n"
                "    drafts: Mapped[list[\"Post\"]] = relationship(back_populates=\"author\")\n" + post +
                "    author: Mapped[\"User\"] = relationship(back_populates=\"drafts\")\n"),
         "User", "posts", std::nullopt},
        {"two of the model could take the only one: neither gets it",
         models(user + "    posts: Mapped[list[\"Post\"]] = relationship(back_populates=\"w\")\n"
                "    drafts: Mapped[list[\"Post\"]] = relationship(back_populates=\"v\")\n" + post +
                "    author: Mapped[\"User\"] = relationship(back_populates=\"nothing\")\n"),
         "User", "posts", std::nullopt},
        {"the only one left beside a pair already made",
         models(user + "    posts: Mapped[list[\"Post\"]] = relationship(back_populates=\"w\")\n"
                "    drafts: Mapped[list[\"Post\"]] = relationship(back_populates=\"editor\")\n" + post +
                "    author: Mapped[\"User\"] = relationship()\n"
                "    editor: Mapped[\"User\"] = relationship(back_populates=\"drafts\")\n"),
         "User", "posts", "author"},
        {"the only one left, where the target's pair uses the same name",
         models(user + "    a: Mapped[list[\"Post\"]] = relationship(back_populates=\"w\")\n"
                "    c: Mapped[list[\"Post\"]] = relationship(back_populates=\"a\")\n" + post +
                "    a: Mapped[\"User\"] = relationship(back_populates=\"c\")\n"
                "    d: Mapped[\"User\"] = relationship()\n"),
         "User", "a", "d"},
        {"the only one left names another relationship of the model",
         models(user + "    posts: Mapped[list[\"Post\"]] = relationship(back_populates=\"w\")\n"
                "    tags: Mapped[list[\"Tag\"]] = relationship()\n" + post +
                "    author: Mapped[\"User\"] = relationship(back_populates=\"tags\")\n"),
         "User", "posts", std::nullopt},
        {"naming it but claimed by another: the next that names it",
         models(user + "    posts: Mapped[list[\"Post\"]] = relationship(back_populates=\"w\")\n"
                "    drafts: Mapped[list[\"Post\"]] = relationship(back_populates=\"a\")\n" + post +
                "    a: Mapped[\"User\"] = relationship(back_populates=\"posts\")\n"
                "    b: Mapped[\"User\"] = relationship(back_populates=\"posts\")\n"),
         "User", "posts", "b"},
        {"two naming it, neither paired: no guess",
         models(user + "    posts: Mapped[list[\"Post\"]] = relationship()\n" + post +
                "    a: Mapped[\"User\"] = relationship(back_populates=\"posts\")\n"
                "    b: Mapped[\"User\"] = relationship(back_populates=\"posts\")\n"),
         "User", "posts", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own index holding only its one file.
        const SharedIndex index = index_of({{"file:///w/m.py", c.text}});
        EXPECT_EQ(find_back_populates_counterpart(c.model, c.rel, *index), c.expected);
    }
}

TEST(ResolveCodeAction, ComputesEditsThatLeaveValidPython) {
    struct Case {
        const char* name;
        // marked is appended to kPreamble. Its markers are removed and their range is where the
        // one expected edit must go.
        std::string marked;  // appended to the preamble
        ActionData data;
        std::string new_text;
        bool crlf = false;
    };
    const std::string uri = "file:///w/m.py";
    // Builds the action data for the single test URI. rel and position stay empty unless given,
    // and position picks among classes of the same name.
    auto act = [&](const char* id, const char* model, std::optional<std::string> rel = std::nullopt,
                   std::optional<Position> position = std::nullopt) {
        return ActionData{id, uri, model, std::move(rel), position};
    };
    // Inserted at the start of the first body line, indented like the body and ending in a
    // newline.
    const std::string users = "    __tablename__ = \"users\"\n";
    // A table name goes before the first body line, including a docstring or a column-0 comment,
    // using the body's own indent and line ending. A one-line class gets no edit. Rewrites keep
    // the quote style of the literal they replace. An added back_populates follows the last
    // argument with the right comma, and it is not added where **common may already pass one or
    // the call already has one. Position {10, 6} selects the second User; an unknown id gets no
    // edit.
    const Case cases[] = {
        {"table name below the header",
         "class User(Base):\n«»    id: Mapped[int] = mapped_column(primary_key=True)\n", act("CA-03", "User"),
         users},
        {"header over three lines, trailing spaces after the colon",
         "class User(\n    Base,\n):   \n«»    id: Mapped[int] = mapped_column(primary_key=True)\n",
         act("CA-03", "User"), users},
        {"comment after the colon",
         "class User(Base):  # people: all of them\n«»    id: Mapped[int] = mapped_column(primary_key=True)\n",
         act("CA-03", "User"), users},
        {"body indented by two spaces",
         "class User(Base):\n«»  id: Mapped[int] = mapped_column(primary_key=True)\n\n  def f(self):\n    return 1\n",
         act("CA-03", "User"), "  __tablename__ = \"users\"\n"},
        {"body indented by a tab", "class User(Base):\n«»\tid: Mapped[int] = mapped_column(primary_key=True)\n",
         act("CA-03", "User"), "\t__tablename__ = \"users\"\n"},
        {"comment at column 0 before the body",
         "class User(Base):\n«»# the id\n    id: Mapped[int] = mapped_column(primary_key=True)\n",
         act("CA-03", "User"), users},
        {"docstring first",
         "class User(Base):\n«»    \"\"\"People.\"\"\"\n    id: Mapped[int] = mapped_column(primary_key=True)\n",
         act("CA-03", "User"), users},
        {"CR LF line ends", "class User(Base):\n«»    id: Mapped[int] = mapped_column(primary_key=True)\n",
         act("CA-03", "User"), "    __tablename__ = \"users\"\r\n", true},
        {"two-word model name",
         "class UserAccount(Base):\n«»    id: Mapped[int] = mapped_column(primary_key=True)\n",
         act("CA-03", "UserAccount"), "    __tablename__ = \"user_accounts\"\n"},
        {"one-line class", "class User(Base): id: Mapped[int] = mapped_column(primary_key=True)\n",
         act("CA-03", "User"), ""},
        {"one-line class followed by a method-holding class",
         "class User(Base): pass\n\nclass Other(Base):\n    def f(self):\n        return 1\n", act("CA-03", "User"),
         ""},
        {"back_populates in single quotes",
         "class User(Base):\n    __tablename__ = \"users\"\n    id: Mapped[int] = mapped_column(primary_key=True)\n"
         "    posts: Mapped[list[\"Post\"]] = relationship(back_populates=«'writer'»)\n" + kPostModel,
         act("CA-04", "User", "posts"), "'author'"},
        {"back_populates in double quotes",
         "class User(Base):\n    __tablename__ = \"users\"\n"
         "    posts: Mapped[list[\"Post\"]] = relationship(\"Post\", back_populates=«\"writer\"»)\n" + kPostModel,
         act("CA-04", "User", "posts"), "\"author\""},
        {"add back_populates to a one-line call",
         "class User(Base):\n    __tablename__ = \"users\"\n"
         "    posts: Mapped[list[\"Post\"]] = relationship(\"Post\"«»)  # (see Post)\n" + kPostModel,
         act("CA-06", "User", "posts"), ", back_populates=\"author\""},
        {"add back_populates to a call without arguments",
         "class User(Base):\n    __tablename__ = \"users\"\n"
         "    posts: Mapped[list[\"Post\"]] = relationship(«»)\n" + kPostModel,
         act("CA-06", "User", "posts"), "back_populates=\"author\""},
        {"add back_populates after a trailing comma",
         "class User(Base):\n    __tablename__ = \"users\"\n"
         "    posts: Mapped[list[\"Post\"]] = relationship(\n        \"Post\",«»  # many\n    )\n" + kPostModel,
         act("CA-06", "User", "posts"), " back_populates=\"author\","},
        {"add back_populates after a trailing comma before the parenthesis",
         "class User(Base):\n    __tablename__ = \"users\"\n"
         "    posts: Mapped[list[\"Post\"]] = relationship(\"Post\",«»)\n" + kPostModel,
         act("CA-06", "User", "posts"), " back_populates=\"author\","},
        {"add back_populates before a parenthesis on its own line",
         "class User(Base):\n    __tablename__ = \"users\"\n"
         "    posts: Mapped[list[\"Post\"]] = relationship(\n        \"Post\"\n    «»)\n" + kPostModel,
         act("CA-06", "User", "posts"), ", back_populates=\"author\""},
        {"add back_populates where a ** argument may pass it",
         "class User(Base):\n    __tablename__ = \"users\"\n"
         "    posts: Mapped[list[\"Post\"]] = relationship(\"Post\", **common)\n" + kPostModel,
         act("CA-06", "User", "posts"), ""},
        {"add back_populates where the call already has one",
         "class User(Base):\n    __tablename__ = \"users\"\n"
         "    posts: Mapped[list[\"Post\"]] = relationship(\"Post\", back_populates=\"x\")\n" + kPostModel,
         act("CA-06", "User", "posts"), ""},
        {"cascade in double quotes",
         "class User(Base):\n    __tablename__ = \"users\"\n"
         "    posts: Mapped[list[\"Post\"]] = relationship(cascade=«\"delete-orphan\"»)\n",
         act("CA-09", "User", "posts"), "\"all, delete-orphan\""},
        {"cascade in single quotes",
         "class User(Base):\n    __tablename__ = \"users\"\n"
         "    posts: Mapped[list[\"Post\"]] = relationship(cascade=«'delete-orphan'»)\n",
         act("CA-09", "User", "posts"), "'all, delete-orphan'"},
        {"model no longer in the file", "class Person(Base):\n    __tablename__ = \"people\"\n",
         act("CA-03", "User"), ""},
        // The preamble takes rows 0 to 5: the second class User is on row 10.
        {"second of two classes of one name",
         "class User(Base):\n    __tablename__ = \"users\"\n    id: Mapped[int] = mapped_column(primary_key=True)\n\n"
         "class User(Base):\n«»    id: Mapped[int] = mapped_column(primary_key=True)\n",
         act("CA-03", "User", std::nullopt, Position{10, 6}), users},
        {"position of no class of that name",
         "class User(Base):\n    id: Mapped[int] = mapped_column(primary_key=True)\n",
         act("CA-03", "User", std::nullopt, Position{3, 6}), ""},
        {"relationship no longer on the model",
         "class User(Base):\n    __tablename__ = \"users\"\n    id: Mapped[int] = mapped_column(primary_key=True)\n",
         act("CA-09", "User", "posts"), ""},
        {"unknown action id",
         "class User(Base):\n    id: Mapped[int] = mapped_column(primary_key=True)\n", act("CA-05", "User"), ""},
    };
    std::vector<std::string> fixed_texts;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The preamble takes rows 0 to 5, so a marked text starts on row 6.
        testing::Snippet snippet = testing::parse_snippet(kPreamble + c.marked);
        // Only "\r" is added before each "\n", so the rows and columns of the markers, which lie
        // before their line ends, stay valid in the converted text.
        if (c.crlf) {
            std::string converted;
            for (char ch : snippet.text) converted += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
            snippet.text = converted;
        }
        const SharedIndex index = index_of({{uri, snippet.text}});
        CodeAction offered;
        offered.title = "t";
        offered.data = c.data;
        const CodeAction resolved = resolve_code_action(*index, offered);
        // Without a marker, resolving must return the offer exactly, with no edit added.
        if (snippet.ranges.empty()) {
            EXPECT_EQ(resolved, offered);
            continue;
        }
        const TextEdit expected{Range::from(snippet.ranges.front()), c.new_text};
        ASSERT_TRUE(resolved.edit.has_value());
        // Exactly one file and one edit are expected.
        EXPECT_EQ(resolved.edit->changes, (std::map<std::string, std::vector<TextEdit>>{{uri, {expected}}}));
        // The edited texts are gathered and checked together at the end, with one interpreter
        // start for all of them.
        fixed_texts.push_back(cli::apply_fix_edits(snippet.text, resolved.edit->changes.begin()->second).text);
    }
    EXPECT_TRUE(all_compile_as_python(fixed_texts));
}

// Data that is missing, a URI that is not a URI, or a document not in the index all leave the
// action as it came in.
TEST(ResolveCodeAction, ReturnsTheActionUnchangedWhenTheDataCannotBeUsed) {
    const SharedIndex index =
        index_of({{"file:///w/m.py", kPreamble + "class User(Base):\n    id: Mapped[int] = mapped_column(primary_key=True)\n"}});
    CodeAction without_data;
    without_data.title = "t";
    const ActionData not_a_uri{"CA-03", "not a uri", "User", std::nullopt};
    const ActionData elsewhere{"CA-03", "file:///w/other.py", "User", std::nullopt};
    for (const std::optional<ActionData>& data :
         {std::optional<ActionData>{}, std::optional(not_a_uri), std::optional(elsewhere)}) {
        // Traces each case by its data as JSON, or "no data".
        SCOPED_TRACE(data ? server::to_proto::action_data(*data).dump() : "no data");
        CodeAction action = without_data;
        action.data = data;
        EXPECT_EQ(resolve_code_action(*index, action), action);
    }
}

// An edit already on the action, here for stale.py, is replaced and not merged: after resolving,
// only the edit for m.py remains.
TEST(ResolveCodeAction, ReplacesAnEarlierEdit) {
    const std::string uri = "file:///w/m.py";
    const SharedIndex index =
        index_of({{uri, kPreamble + "class User(Base):\n    id: Mapped[int] = mapped_column(primary_key=True)\n"}});
    CodeAction action;
    action.title = "t";
    action.data = ActionData{"CA-03", uri, "User", std::nullopt};
    action.edit = WorkspaceEdit{{{"file:///w/stale.py", {TextEdit{{{0, 0}, {0, 0}}, "x"}}}}};
    const CodeAction resolved = resolve_code_action(*index, action);
    ASSERT_TRUE(resolved.edit.has_value());
    ASSERT_EQ(resolved.edit->changes.size(), 1u);
    EXPECT_EQ(resolved.edit->changes.begin()->first, uri);
}

}  // namespace
}  // namespace tavrik::features
