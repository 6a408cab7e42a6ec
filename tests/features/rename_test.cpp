/*
 * Checks the rename feature against small SQLAlchemy workspaces whose symbol spans are marked with
 * «» and named. `prepare_rename_target` must return the placeholder text and the marked range
 * under a cursor. `rename_symbol` must return, for each document URI, the exact ordered list of
 * edits. `check_new_name` must accept or reject Python identifiers with a specific message, and
 * `quote_char_at` must choose the quote that a rewritten literal keeps. The expected edits are
 * written as names of marked ranges and resolved through the same `NavWorkspace` as the code under
 * test.
 */
#include "features/rename.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "nav_workspace.hpp"

namespace tavrik::features {

// GoogleTest finds this printer by argument-dependent lookup because it sits in `RenameEdit`'s
// namespace, so failed comparisons show each edit as its range followed by `->` and the quoted new
// text.
void PrintTo(const RenameEdit& e, std::ostream* os) {
    tavrik::PrintTo(e.range, os);
    *os << " -> \"" << e.new_text << '"';
}

namespace {

using testing::NavCursor;
using testing::NavWorkspace;

// Forwards a cursor's URI, line and character to `rename_symbol` on the workspace's index; the
// tests use `nullopt` as "no symbol here".
std::optional<RenameEditMap> rename_at(NavWorkspace& ws, const NavCursor& at, std::string_view new_name) {
    return rename_symbol(ws.index(), at.uri, at.line, at.character, new_name);
}

TEST(PrepareRename, NamesTheSymbolUnderTheCursor) {
    NavWorkspace ws(testing::nav_files());
    struct Case {
        const char* name;
        NavCursor at;
        std::optional<std::string> symbol;  // its marked range is the answer's range
        std::string placeholder;
    };
    // A cursor built by hand rather than from a marked range; the test expects no rename target
    // for this URI.
    NavCursor unknown_document;
    unknown_document.uri = "file:///ws/unknown.py";
    unknown_document.line = 8;
    unknown_document.character = 7;
    const Case cases[] = {
        {"model", ws.inside("User"), "User", "User"},
        {"non-ASCII model", ws.inside("Käufer"), "Käufer", "Käufer"},
        {"non-ASCII column", ws.inside("User.straße"), "User.straße", "straße"},
        {"relationship", ws.inside("Post.author"), "Post.author", "author"},
        {"column call", ws.point("mapped_column"), std::nullopt, ""},
        {"end of a statement", ws.point("after straße"), std::nullopt, ""},
        {"foreign-key string", ws.inside("posts fk users.id"), std::nullopt, ""},
        {"migration", ws.inside("migration users"), std::nullopt, ""},
        {"unknown document", unknown_document, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto target = prepare_rename_target(ws.index(), c.at.uri, c.at.line, c.at.character);
        // `ASSERT_EQ` returns from the whole test, not just this case, so a mismatch here ends the
        // loop before `*c.symbol` could be dereferenced when empty.
        ASSERT_EQ(target.has_value(), c.symbol.has_value());
        if (!target) continue;
        // For a member the placeholder is only the part after the dot (for example "User.straße"
        // gives "straße"); for a model it is the class name.
        EXPECT_EQ(target->name, c.placeholder);
        EXPECT_EQ(target->range, ws.location(*c.symbol).range);
    }
}

// One expected edit: a marked range and its new text.
struct ExpectedEdit {
    // The name of a marked range in the workspace; it is turned into a real range only by
    // `edits_of`.
    std::string range;
    // The full replacement text, including any quotes that the literal ends up with.
    std::string new_text;
};

// Keeps the order of `expected`, because `RenameEditMap` values are compared as vectors and
// therefore order-sensitively.
std::vector<RenameEdit> edits_of(const NavWorkspace& ws, const std::vector<ExpectedEdit>& expected) {
    std::vector<RenameEdit> out;
    for (const ExpectedEdit& e : expected) out.push_back({ws.location(e.range).range, e.new_text});
    return out;
}

TEST(RenameSymbol, RewritesTheTextsThatNameTheSymbol) {
    NavWorkspace ws(testing::nav_files());
    struct Case {
        const char* name;
        std::string symbol;
        std::string new_name;
        std::vector<ExpectedEdit> users, posts, buyers;  // each in the order of the walk
    };
    // In the "column" case, a table-qualified literal such as "users.id" is replaced whole, quotes
    // included, by "\"users.uid\"". A class-qualified literal keeps its own apostrophes. The
    // "empty name" case shows that `rename_symbol` accepts an empty name itself and emits empty or
    // `""` texts, because name validation is left to `check_new_name`.
    const Case cases[] = {
        // Table names stay: the class is renamed, `__tablename__` is not.
        {"model",
         "User",
         "Account",
         {{"User", "Account"}},
         // The class named in an annotation's string is rewritten
         // inside its quotes, whichever they are.
         {{"posts fk 'User.id'", "'Account.id'"},
          {"posts fk User.id", "Account.id"},
          {"author annotation", "Account"},
          {"author target", "\"Account\""},
          {"editor annotation", "Account"},
          {"editor target", "\"Account\""},
          {"reviewer annotation", "Account"}},
         {{"nutzer annotation", "Account"}, {"nutzer target", "\"Account\""}}},
        {"non-ASCII model",
         "Käufer",
         "Kunde",
         {{"käufe annotation", "Kunde"}},
         {},
         {{"Käufer", "Kunde"}}},
        {"column",
         "User.id",
         "uid",
         {{"User.id", "uid"}, {"admin fk users.id", "\"users.uid\""}},
         {{"posts fk users.id", "\"users.uid\""},
          {"posts fk 'User.id'", "'User.uid'"},
          {"posts fk User.id", "User.uid"}},
         {{"buyers fk users.id", "\"users.uid\""}}},
        {"non-ASCII column",
         "User.straße",
         "strasse",
         {{"User.straße", "strasse"}},
         {{"posts fk users.straße", "\"users.strasse\""}},
         {}},
        {"relationship",
         "User.posts",
         "articles",
         {{"User.posts", "articles"}},
         {{"author back posts", "\"articles\""}},
         {}},
        {"relationship to a non-ASCII name",
         "User.käufe",
         "einkäufe",
         {{"User.käufe", "einkäufe"}},
         {},
         {{"nutzer back käufe", "\"einkäufe\""}}},
        {"empty name",
         "Post.author",
         "",
         {{"posts back author", "\"\""}},
         {{"Post.author", ""}},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // `inside` puts the cursor within the symbol's declaration range, so each rename starts
        // from the declaration rather than from a use.
        const auto edits = rename_at(ws, ws.inside(c.symbol), c.new_name);
        ASSERT_TRUE(edits);
        RenameEditMap expected;
        // The three lists map to their document URIs in a fixed order, so a case's `users`,
        // `posts` and `buyers` edits are checked against the right file.
        for (const auto& [uri, list] : {std::pair{testing::kUsersUri, &c.users}, std::pair{testing::kPostsUri, &c.posts},
                                        std::pair{testing::kBuyersUri, &c.buyers}}) {
            // Only non-empty lists are added, so a document with no edits must be absent from the
            // result, not present with an empty vector.
            if (!list->empty()) expected[uri] = edits_of(ws, *list);
        }
        // Map equality requires the same set of URIs and the same edits in the same order for each
        // one.
        EXPECT_EQ(*edits, expected);
    }
}

TEST(RenameSymbol, NothingOffASymbolName) {
    NavWorkspace ws(testing::nav_files());
    // A point on the `mapped_column` call and a point inside a foreign-key string are both off any
    // renamable name, so both give no edits.
    EXPECT_EQ(rename_at(ws, ws.point("mapped_column"), "x"), std::nullopt);
    EXPECT_EQ(rename_at(ws, ws.inside("posts fk users.id"), "x"), std::nullopt);
    // Aggregate initialisation fills the cursor's URI, line and character in that order.
    EXPECT_EQ(rename_at(ws, {"file:///ws/unknown.py", 8, 7}, "x"), std::nullopt);
}

// A foreign key inherited from a same-file base model is met under the base
// and under the subclass; one document's edits must not overlap.
TEST(RenameSymbol, InheritedForeignKeyIsEditedOnce) {
    // The three names label the three «» spans in order: the `User` class, its `id` column, and
    // the `ForeignKey` string in `Owned`.
    NavWorkspace ws({
        {testing::kUsersUri, R"py(from sqlalchemy import ForeignKey
from sqlalchemy.orm import DeclarativeBase, Mapped, mapped_column


class Base(DeclarativeBase):
    pass


class «User»(Base):
    __tablename__ = "users"
    «id»: Mapped[int] = mapped_column(primary_key=True)


class Owned(Base):
    owner_id: Mapped[int] = mapped_column(ForeignKey(«"users.id"»))


class Document(Owned):
    __tablename__ = "documents"
)py",
         {"User", "User.id", "owned fk"},
         {}},
    });
    // `Owned`'s foreign key is reached both through `Owned` and through `Document`, yet exactly
    // one edit for it is expected.
    const auto edits = rename_at(ws, ws.inside("User.id"), "uid");
    ASSERT_TRUE(edits);
    const RenameEditMap expected{
        {testing::kUsersUri, {{ws.location("User.id").range, "uid"}, {ws.location("owned fk").range, "\"users.uid\""}}}};
    EXPECT_EQ(*edits, expected);
}

// When the table is called like the class, a literal names the table, which
// keeps its name; an expression names the class and follows it.
TEST(RenameSymbol, TableNamedLikeTheClassKeepsItsLiterals) {
    // The names label the `User` class span and the `ForeignKey(User.id)` expression; the `"User"`
    // table name and the `"User.id"` literal are left unmarked and must not be edited.
    NavWorkspace ws({
        {testing::kUsersUri, R"py(from sqlalchemy import ForeignKey
from sqlalchemy.orm import Mapped, mapped_column


class «User»(Base):
    __tablename__ = "User"
    id: Mapped[int] = mapped_column(primary_key=True)


class Post(Base):
    __tablename__ = "posts"
    literal_id: Mapped[int] = mapped_column(ForeignKey("User.id"))
    expression_id: Mapped[int] = mapped_column(ForeignKey(«User.id»))
)py",
         {"User", "expression fk"},
         {}},
    });
    // Renaming the class rewrites only the class name and the expression `User.id`, giving two
    // edits; both string literals keep naming the table.
    const auto edits = rename_at(ws, ws.inside("User"), "Account");
    ASSERT_TRUE(edits);
    const RenameEditMap expected{
        {testing::kUsersUri, {{ws.location("User").range, "Account"}, {ws.location("expression fk").range, "Account.id"}}}};
    EXPECT_EQ(*edits, expected);
}

// Quotes come from the stored text; without it, or when it no longer fits
// the index, every rewritten literal gets double quotes and nothing fails.
TEST(RenameSymbol, StaleTextFallsBackToDoubleQuotes) {
    // An empty text, a one-line text shorter than the indexed positions, and a text with a lone
    // apostrophe after ten CRLF line breaks; none matches the recorded posts literals.
    const char* const texts[] = {"", "x = 1\r\n", "\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n'"};
    for (const char* text : texts) {
        SCOPED_TRACE(::testing::PrintToString(text));
        NavWorkspace ws(testing::nav_files());
        // Replaces only the stored text of the posts document and leaves its indexed ranges as
        // they were, so the quote lookup reads from text that no longer fits.
        ws.index().file_texts.insert(testing::kPostsUri, text);
        const auto edits = rename_at(ws, ws.inside("User.id"), "uid");
        ASSERT_TRUE(edits);
        // All three posts edits are expected in double quotes, including the unquoted `User.id`
        // expression, which here becomes "\"User.uid\"" instead of the plain `User.uid` that the
        // stored text normally gives.
        EXPECT_EQ(edits->at(testing::kPostsUri),
                  edits_of(ws, {{"posts fk users.id", "\"users.uid\""},
                                {"posts fk 'User.id'", "\"User.uid\""},
                                {"posts fk User.id", "\"User.uid\""}}));
    }
}

// `check_new_name` returns `nullopt` for an acceptable name and otherwise one message. Keywords
// are matched case-sensitively, and soft keywords (`match`, `case`, `type`) and `_` pass. In the
// messages, a visible offending character is quoted (with double quotes around an apostrophe),
// while spaces, controls, NUL and invisible characters are shown as U+XXXX.
TEST(CheckNewName, AcceptsPythonIdentifiersThatAreNotKeywords) {
    struct Case {
        const char* name;
        std::string new_name;
        std::optional<std::string> problem;
    };
    const Case cases[] = {
        {"plain", "user_account", std::nullopt},
        {"underscore first", "_private", std::nullopt},
        {"digits after the start", "v2", std::nullopt},
        {"non-ASCII letters", "Käufer_straße", std::nullopt},
        {"CJK", "名前", std::nullopt},
        {"other start character", "\u2118", std::nullopt},  // ℘
        {"middle dot continues a name", "a\u00b7b", std::nullopt},  // a·b
        {"connector punctuation continues a name", "a\u203fb", std::nullopt},  // a‿b
        {"soft keyword match", "match", std::nullopt},
        {"soft keyword case", "case", std::nullopt},
        {"soft keyword type", "type", std::nullopt},
        {"lone underscore", "_", std::nullopt},
        {"keyword in another case", "CLASS", std::nullopt},
        {"empty", "", "The new name is empty."},
        {"leading digit", "1abc", "The new name is not a Python identifier: it starts with '1'."},
        {"space", "new name", "The new name is not a Python identifier: it contains U+0020."},
        {"leading space", " name", "The new name is not a Python identifier: it starts with U+0020."},
        {"double quote", "x\"+__import__(\"os\").system(\"id\")+\"",
         "The new name is not a Python identifier: it contains '\"'."},
        {"apostrophe", "it's", "The new name is not a Python identifier: it contains \"'\"."},
        {"line break", "a\nb", "The new name is not a Python identifier: it contains U+000A."},
        {"NUL", std::string("a\0b", 3), "The new name is not a Python identifier: it contains U+0000."},
        {"dot", "users.id", "The new name is not a Python identifier: it contains '.'."},
        {"zero-width space", "a\u200bb", "The new name is not a Python identifier: it contains U+200B."},
        {"superscript digit", "a\u00b2", "The new name is not a Python identifier: it contains '\u00b2'."},
        {"middle dot first", "\u00b7a", "The new name is not a Python identifier: it starts with '\u00b7'."},
        {"keyword", "class", "The new name 'class' is a Python keyword."},
        {"keyword None", "None", "The new name 'None' is a Python keyword."},
        {"keyword await", "await", "The new name 'await' is a Python keyword."},
        {"keyword nonlocal", "nonlocal", "The new name 'nonlocal' is a Python keyword."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Comparing two optionals checks both that a problem is reported and the exact wording of
        // the message.
        EXPECT_EQ(check_new_name(c.new_name), c.problem);
    }
}

// `quote_char_at` returns an apostrophe only when the byte at the given line and column is one. In
// every other case it returns a double quote, including a `u` prefix, a column past the line or a
// very large column, a line past the text, and empty text. Lines are split at `\n`, so a `\r`
// before it does not shift later lines, and the `\n` itself counts as outside the line.
TEST(QuoteCharAt, ReadsTheByteWithinItsLine) {
    struct Case {
        const char* name;
        std::string_view text;
        uint32_t line;
        uint32_t column;
        char quote;
    };
    const Case cases[] = {
        {"apostrophe", "f('a')", 0, 2, '\''},
        {"double quote", "f(\"a\")", 0, 2, '"'},
        {"prefixed literal", "f(u'a')", 0, 2, '"'},
        {"later line", "x = 1\ny = 'a'", 1, 4, '\''},
        {"after CRLF", "x = 1\r\ny = 'a'\r\n", 1, 4, '\''},
        {"line feed is no part of the line", "x\n'", 0, 1, '"'},
        {"column past the line", "'a'", 0, 3, '"'},
        {"column far past the line", "'a'", 0, 4000000000u, '"'},
        {"line past the text", "'a'\n", 2, 0, '"'},
        {"empty text", "", 0, 0, '"'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(quote_char_at(c.text, c.line, c.column), c.quote);
    }
}

}  // namespace
}  // namespace tavrik::features
