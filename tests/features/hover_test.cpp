/*
 * Exercises compute_hover over small SQLAlchemy workspaces: each case indexes a marked Python
 * document plus unmarked files, hovers at the marked cursor and compares the Markdown card and its
 * range exactly. Tables of Case values run through check, which prepends the shared imports and
 * Base class to every file, so marker rows count the header's lines too. Cards cover columns,
 * relationships, the string arguments of back_populates, cascade and ForeignKey, and model names
 * found anywhere in a text. Later tests replace the stored document text after indexing and expect
 * either a card or nothing, never a read out of bounds.
 */
#include "features/hover.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../support/printers.hpp"
#include "../support/snippet.hpp"
#include "hover_workspace.hpp"

namespace tavrik::features {
namespace {

using testing::add_python_file;
using testing::parse_snippet;

// Prepended to every file so the names the snippets use resolve and each model derives from Base;
// its lines shift every marked row below it.
constexpr std::string_view kHeader = R"py(from typing import List, Optional
from sqlalchemy import Column, ForeignKey, Index, Integer, String, UniqueConstraint
from sqlalchemy.orm import DeclarativeBase, Mapped, mapped_column, relationship


class Base(DeclarativeBase):
    pass

)py";

// check always indexes this document before any of the further files.
const std::string kDocUri = "file:///ws/doc.py";

std::string other_uri(size_t i) { return "file:///ws/other" + std::to_string(i + 1) + ".py"; }

// Files of the workspace besides the document under the cursor.
constexpr std::string_view kUsers = R"py(
class User(Base):
    __tablename__ = "users"
    id: Mapped[int] = mapped_column(primary_key=True)
    posts: Mapped[List["Post"]] = relationship(back_populates="author", lazy="selectin")
    profile: Mapped["Profile"] = relationship(back_populates="user")
)py";

// Tag uses the plain Column form without a Mapped annotation; it only has to exist so that
// Post.tags resolves to list[Tag].
constexpr std::string_view kTags = R"py(
class Tag(Base):
    __tablename__ = "tags"
    id = Column(Integer, primary_key=True)
)py";

// Post.editor has no back_populates, which cards show as User.?; Comment adds a second model whose
// foreign key names users.id.
constexpr std::string_view kPostsAndComments = R"py(
class Post(Base):
    __tablename__ = "posts"
    id: Mapped[int] = mapped_column(primary_key=True)
    author_id: Mapped[int] = mapped_column(ForeignKey("users.id"))
    author: Mapped["User"] = relationship(back_populates="posts")
    editor: Mapped["User"] = relationship()


class Comment(Base):
    __tablename__ = "comments"
    id: Mapped[int] = mapped_column(primary_key=True)
    user_id: Mapped[int] = mapped_column(ForeignKey("users.id"))
)py";

// Three foreign keys to users.id, each followed by two relationships back.
constexpr std::string_view kReviews = R"py(
class Review(Base):
    __tablename__ = "reviews"
    id: Mapped[int] = mapped_column(primary_key=True)
    a_id: Mapped[int] = mapped_column(ForeignKey("users.id"))
    b_id: Mapped[int] = mapped_column(ForeignKey("users.id"))
    c_id: Mapped[int] = mapped_column(ForeignKey("users.id"))
    reviewer: Mapped["User"] = relationship(back_populates="reviews")
    subject: Mapped["User"] = relationship()
)py";

// The card for User as kUsers defines it when no file defines Post or Profile, hence both
// relations marked unresolved; the model tests and the replaced-text tests all expect exactly this
// text.
constexpr std::string_view kUserCard =
    "**class User(Base)** *(model)*\n\n---\n| | |\n|---|---|\n| table | `users` |\n"
    "| columns | 1  \u00b7  pk id  \u2014  id |\n"
    "| relations | 2  \u00b7  `posts` list[Post *(unresolved)*]  \u00b7  `profile` \u2192 Profile *(unresolved)* |\n";

// One hover scenario: the document text carries the markers that parse_snippet turns into a cursor
// point and an expected range.
struct Case {
    const char* name;
    std::string_view doc;                  // one ‸ for the cursor, «» around the expected range
    std::vector<std::string_view> others;  // further files, unmarked
    std::optional<std::string_view> card;  // none: no hover
};

// Runs one Case: indexes the document and the further files, hovers at the cursor and compares;
// when no card is expected it only checks that no hover came back and never looks at ranges.
void check(const Case& c) {
    SCOPED_TRACE(c.name);
    // Header and body are parsed as one text, so the cursor and range rows are counted from the
    // top of the header.
    const testing::Snippet doc = parse_snippet(std::string(kHeader) + std::string(c.doc));
    ASSERT_EQ(doc.points.size(), 1u);
    WorkspaceIndex index;
    add_python_file(index, kDocUri, doc.text);
    for (size_t i = 0; i < c.others.size(); ++i) {
        // Each further file gets its own header and a URI from its index in others, so passing
        // kUsers twice yields two files that both define User.
        add_python_file(index, other_uri(i), std::string(kHeader) + std::string(c.others[i]));
    }

    const auto hover = compute_hover(index, kDocUri, Position{doc.points[0].row, doc.points[0].column});
    if (!c.card) {
        // The streamed message is only evaluated when the expectation fails, that is when a hover
        // came back, so hover holds a value whenever it is dereferenced here.
        EXPECT_FALSE(hover.has_value()) << hover->markdown;
        return;
    }
    ASSERT_TRUE(hover.has_value());
    EXPECT_EQ(hover->markdown, *c.card);
    // A card needs exactly one «» range in the document; the cursor marker alone is not enough.
    ASSERT_EQ(doc.ranges.size(), 1u);
    EXPECT_EQ(hover->range, Range::from(doc.ranges[0]));
}

TEST(Hover, ColumnCards) {
    // In the first and third cases each foreign key is followed by its model's relationships back
    // to User, with User.? where no back_populates is given. In the third, kReviews gives 3 keys
    // times (1 key + 2 relationships) = 9 entries: six are shown and the rest counted as +3 more.
    // The unique-column case lists only named table arguments, taking name= over the positional
    // index name, and the last case puts the cursor right after id, which gives no hover.
    const Case cases[] = {
        {"primary key on its first character, used by two models of another file",
         R"py(
class User(Base):
    __tablename__ = "users"
    «‸id»: Mapped[int] = mapped_column(primary_key=True)
    posts: Mapped[List["Post"]] = relationship(back_populates="author")
)py",
         {kPostsAndComments},
         "**User.id** *(column, pk)*\n\n---\n| | |\n|---|---|\n| table | `users` |\n| type | `Mapped[int]` |\n"
         "| nullable | false &nbsp;&nbsp; unique &nbsp; false &nbsp;&nbsp; primary key &nbsp; true |\n"
         "| default | \u2014 |\n"
         "| used by | FK  `posts.author_id` \u2192 `users.id`<br>rel `Post.author` \u2194 `User.posts`<br>"
         "rel `Post.editor` \u2194 `User.?`<br>FK  `comments.user_id` \u2192 `users.id` |\n"},
        // The places references lists for the column: by table name, by
        // class name in a string or an expression, and the model's own.
        {"used by lists every foreign key that names the column",
         R"py(
class User(Base):
    __tablename__ = "users"
    «‸id»: Mapped[int] = mapped_column(primary_key=True)
    parent_id: Mapped[Optional[int]] = mapped_column(ForeignKey("users.id"))
)py",
         {R"py(
class Note(Base):
    __tablename__ = "notes"
    id: Mapped[int] = mapped_column(primary_key=True)
    by_table: Mapped[int] = mapped_column(ForeignKey("users.id"))
    by_class: Mapped[int] = mapped_column(ForeignKey("User.id"))
    by_expression: Mapped[int] = mapped_column(ForeignKey(User.id))
    other_column: Mapped[int] = mapped_column(ForeignKey("users.parent_id"))


class Archive(Base):
    __tablename__ = "archived_users"
    id: Mapped[int] = mapped_column(primary_key=True)
    origin_id: Mapped[int] = mapped_column(ForeignKey("archived_users.id"))
)py"},
         "**User.id** *(column, pk)*\n\n---\n| | |\n|---|---|\n| table | `users` |\n| type | `Mapped[int]` |\n"
         "| nullable | false &nbsp;&nbsp; unique &nbsp; false &nbsp;&nbsp; primary key &nbsp; true |\n"
         "| default | \u2014 |\n"
         "| used by | FK  `notes.by_class` \u2192 `users.id`<br>FK  `notes.by_expression` \u2192 `users.id`<br>"
         "FK  `notes.by_table` \u2192 `users.id`<br>FK  `users.parent_id` \u2192 `users.id` |\n"},
        {"more than six users are cut after six",
         R"py(
class User(Base):
    __tablename__ = "users"
    «i‸d»: Mapped[int] = mapped_column(primary_key=True)
)py",
         {kReviews},
         "**User.id** *(column, pk)*\n\n---\n| | |\n|---|---|\n| table | `users` |\n| type | `Mapped[int]` |\n"
         "| nullable | false &nbsp;&nbsp; unique &nbsp; false &nbsp;&nbsp; primary key &nbsp; true |\n"
         "| default | \u2014 |\n"
         "| used by | FK  `reviews.a_id` \u2192 `users.id`<br>rel `Review.reviewer` \u2194 `User.reviews`<br>"
         "rel `Review.subject` \u2194 `User.?`<br>FK  `reviews.b_id` \u2192 `users.id`<br>"
         "rel `Review.reviewer` \u2194 `User.reviews`<br>rel `Review.subject` \u2194 `User.?` \u2026 +3 more |\n"},
        {"unique column with a default, named table arguments and no users",
         R"py(
class User(Base):
    __tablename__ = "users"
    __table_args__ = (Index("ix_users_email", "email", name="ix_email"), UniqueConstraint("email", name="uq_email"), UniqueConstraint("email"))
    «em‸ail»: Mapped[Optional[str]] = mapped_column(String(120), unique=True, default="a@b")
)py",
         {},
         "**User.email** *(column)*\n\n---\n| | |\n|---|---|\n| table | `users` |\n"
         "| type | `Mapped[Optional[str]]` |\n"
         "| nullable | true &nbsp;&nbsp; unique &nbsp; true &nbsp;&nbsp; primary key &nbsp; false |\n"
         "| default | `\"a@b\"` |\n| index | `ix_email, uq_email` |\n"
         "| used by | \u2014 *(no relationship references this column)* |\n"},
        {"foreign key column with the relationships it backs",
         R"py(
class Post(Base):
    __tablename__ = "posts"
    «author_i‸d»: Mapped[int] = mapped_column(ForeignKey("users.id"))
    author: Mapped["User"] = relationship(back_populates="posts")
    editor: Mapped["User"] = relationship()
    tags: Mapped[List["Tag"]] = relationship()
)py",
         {kUsers},
         "**Post.author_id** *(column, FK)*\n\n---\n| | |\n|---|---|\n| table | `posts` |\n| type | `Mapped[int]` |\n"
         "| nullable | false &nbsp;&nbsp; unique &nbsp; false &nbsp;&nbsp; primary key &nbsp; false |\n"
         "| default | \u2014 |\n| foreign | \u2192 `users.id` (User.id) |\n"
         "| backs | `Post.author` \u2194 `User.posts`, `Post.editor` \u2194 `User.?` |\n"},
        {"foreign key to a table nobody maps",
         R"py(
class Post(Base):
    __tablename__ = "posts"
    «ghost_i‸d»: Mapped[Optional[int]] = mapped_column(ForeignKey("ghosts.id"))
)py",
         {},
         "**Post.ghost_id** *(column, FK)*\n\n---\n| | |\n|---|---|\n| table | `posts` |\n"
         "| type | `Mapped[Optional[int]]` |\n"
         "| nullable | true &nbsp;&nbsp; unique &nbsp; false &nbsp;&nbsp; primary key &nbsp; false |\n"
         "| default | \u2014 |\n| foreign | \u2192 `ghosts.id` *(target not in workspace)* |\n"},
        {"a Column call shows Column as its type; a model without a table name shows a dash",
         R"py(
class Note(Base):
    id = Column(Integer, primary_key=True)
    «bo‸dy» = Column(String(30), nullable=False)
)py",
         {},
         "**Note.body** *(column)*\n\n---\n| | |\n|---|---|\n| table | `\u2014` |\n| type | `Mapped[Column]` |\n"
         "| nullable | false &nbsp;&nbsp; unique &nbsp; false &nbsp;&nbsp; primary key &nbsp; false |\n"
         "| default | \u2014 |\n"},
        {"a base class column shows the first model that inherits it",
         R"py(
class Stamped:
    «cre‸ated»: Mapped[int] = mapped_column()


class Alpha(Stamped, Base):
    __tablename__ = "alphas"
    id: Mapped[int] = mapped_column(primary_key=True)


class Beta(Stamped, Base):
    __tablename__ = "betas"
    id: Mapped[int] = mapped_column(primary_key=True)
)py",
         {},
         "**Alpha.created** *(column)*\n\n---\n| | |\n|---|---|\n| table | `alphas` |\n| type | `Mapped[int]` |\n"
         "| nullable | false &nbsp;&nbsp; unique &nbsp; false &nbsp;&nbsp; primary key &nbsp; false |\n"
         "| default | \u2014 |\n"},
        {"the end of a column name is outside it",
         R"py(
class User(Base):
    __tablename__ = "users"
    id‸: Mapped[int] = mapped_column(primary_key=True)
)py",
         {},
         std::nullopt},
    };
    for (const Case& c : cases) check(c);
}

TEST(Hover, RelationshipCards) {
    // Rows for back_populates, lazy, cascade and viewonly appear only when the call passes them. A
    // resolved target shows list[...] for a List annotation and an arrow for a scalar, with the
    // secondary table noted; an unresolved target shows the bare class name without list or m2m,
    // as the last case expects.
    const Case cases[] = {
        {"list relationship with every optional row",
         R"py(
class User(Base):
    __tablename__ = "users"
    id: Mapped[int] = mapped_column(primary_key=True)
    «pos‸ts»: Mapped[List["Post"]] = relationship(back_populates="author", lazy="selectin", cascade="all")
)py",
         {kPostsAndComments},
         "**User.posts** *(relationship)*\n\n---\n| | |\n|---|---|\n| target | list[Post] |\n"
         "| back_populates | `author` |\n| lazy | `selectin` |\n| cascade | `all` |\n"},
        {"scalar relationship",
         R"py(
class Profile(Base):
    __tablename__ = "profiles"
    id: Mapped[int] = mapped_column(primary_key=True)
    «u‸ser»: Mapped["User"] = relationship()
)py",
         {kUsers},
         "**Profile.user** *(relationship)*\n\n---\n| | |\n|---|---|\n| target | \u2192 User |\n"},
        {"many-to-many through a secondary table",
         R"py(
class Post(Base):
    __tablename__ = "posts"
    id: Mapped[int] = mapped_column(primary_key=True)
    «‸tags»: Mapped[List["Tag"]] = relationship(secondary="post_tags")
)py",
         {kTags},
         "**Post.tags** *(relationship)*\n\n---\n| | |\n|---|---|\n| target | list[Tag] (m2m via `post_tags`) |\n"},
        {"unresolved target shows the bare name; viewonly",
         R"py(
class Post(Base):
    __tablename__ = "posts"
    id: Mapped[int] = mapped_column(primary_key=True)
    «tag‸s»: Mapped[List["Tag"]] = relationship(secondary="post_tags", viewonly=True)
)py",
         {},
         "**Post.tags** *(relationship)*\n\n---\n| | |\n|---|---|\n| target | Tag *(unresolved)* |\n"
         "| viewonly | true |\n"},
    };
    for (const Case& c : cases) check(c);
}

TEST(Hover, RelationshipStringCards) {
    // Here the cursor sits inside a string argument and the expected range includes its quotes. A
    // back_populates card describes the counterpart on the target model, so its target and lazy
    // rows come from kUsers; a missing, duplicated or attribute-less target gives a one-line
    // message instead of a table. Cascade strings split at commas with surrounding blanks dropped,
    // tokens match case-sensitively, and a trailing comma yields an empty token reported as
    // unknown.
    const Case cases[] = {
        {"back_populates to a list counterpart with lazy",
         R"py(
class Post(Base):
    __tablename__ = "posts"
    id: Mapped[int] = mapped_column(primary_key=True)
    author: Mapped["User"] = relationship(back_populates=«"po‸sts"»)
)py",
         {kUsers},
         "**back_populates** `\"posts\"` \u2192 **User.posts**\n\n---\n| | |\n|---|---|\n| target | list[Post] |\n"
         "| lazy | `selectin` |\n"},
        {"back_populates to a scalar counterpart",
         R"py(
class Profile(Base):
    __tablename__ = "profiles"
    id: Mapped[int] = mapped_column(primary_key=True)
    user: Mapped["User"] = relationship(back_populates=«‸"profile"»)
)py",
         {kUsers},
         "**back_populates** `\"profile\"` \u2192 **User.profile**\n\n---\n| | |\n|---|---|\n"
         "| target | \u2192 Profile |\n"},
        {"back_populates naming nothing on the target",
         R"py(
class Post(Base):
    __tablename__ = "posts"
    id: Mapped[int] = mapped_column(primary_key=True)
    author: Mapped["User"] = relationship(back_populates=«"writings‸"»)
)py",
         {kUsers},
         "**back_populates** `\"writings\"`\n\n*Counterpart `User.writings` not found on target model.*"},
        {"back_populates of a target outside the workspace",
         R"py(
class Post(Base):
    __tablename__ = "posts"
    id: Mapped[int] = mapped_column(primary_key=True)
    author: Mapped["Ghost"] = relationship(back_populates=«"po‸sts"»)
)py",
         {kUsers},
         "**back_populates** `\"posts\"`\n\n*Target model `Ghost` not found in workspace.*"},
        {"back_populates of a target whose name two models share",
         R"py(
class Post(Base):
    __tablename__ = "posts"
    id: Mapped[int] = mapped_column(primary_key=True)
    author: Mapped["User"] = relationship(back_populates=«"po‸sts"»)
)py",
         {kUsers, kUsers},
         "**back_populates** `\"posts\"`\n\n*Several models are named `User`.*"},
        {"cascade with blanks and an unknown last token",
         R"py(
class User(Base):
    __tablename__ = "users"
    id: Mapped[int] = mapped_column(primary_key=True)
    posts: Mapped[List["Post"]] = relationship(cascade=«"all,  delete-orphan , Delete‸"»)
)py",
         {},
         "**cascade** `\"all,  delete-orphan , Delete\"`\n\n---\n| Token | Meaning |\n|---|---|\n"
         "| `all` | `save-update` + `merge` + `refresh-expire` + `expunge` + `delete`. |\n"
         "| `delete-orphan` | Delete related objects when they are de-associated from the parent. |\n"
         "| `Delete` | \u26a0 unknown cascade token |\n"},
        {"cascade ending in a comma has an empty last token",
         R"py(
class User(Base):
    __tablename__ = "users"
    id: Mapped[int] = mapped_column(primary_key=True)
    posts: Mapped[List["Post"]] = relationship(cascade=«"save-update, merge, expunge, delete, refresh-expire,‸"»)
)py",
         {},
         "**cascade** `\"save-update, merge, expunge, delete, refresh-expire,\"`\n\n---\n"
         "| Token | Meaning |\n|---|---|\n"
         "| `save-update` | Cascade session `add()` to related objects when the parent is added. |\n"
         "| `merge` | Cascade `session.merge()` to related objects. |\n"
         "| `expunge` | Cascade `session.expunge()` to related objects. |\n"
         "| `delete` | Delete related objects when the parent is deleted. |\n"
         "| `refresh-expire` | Cascade `session.refresh()` and `session.expire()` to related objects. |\n"
         "| `` | \u26a0 unknown cascade token |\n"},
        {"foreign key target of a mapped table",
         R"py(
class Post(Base):
    __tablename__ = "posts"
    author_id: Mapped[int] = mapped_column(ForeignKey(«"users.‸id"»))
)py",
         {kUsers},
         "**ForeignKey(`\"users.id\"`)**\n\n---\n\u2192 `users.id` (User. id)\n\nDefined in `file:///ws/other1.py`"},
        {"foreign key target of an unknown table",
         R"py(
class Post(Base):
    __tablename__ = "posts"
    ghost_id = Column(Integer, ForeignKey(«‸"ghosts.id"»))
)py",
         {},
         "**ForeignKey(`\"ghosts.id\"`)**\n\n---\n\u2192 `ghosts.id` *(target table not in workspace)*\n"},
    };
    for (const Case& c : cases) check(c);
}

TEST(Hover, ModelCards) {
    // A model name hovers wherever it appears as a word, even in comments and strings of another
    // file, and unlike a column name it still hovers with the cursor right after its last
    // character. A multi-byte mark such as an em dash ends a word while a multi-byte letter joins
    // it, so éUser names no model; words may not start with a digit, and column names are not
    // models.
    const Case cases[] = {
        {"class name in its own file",
         R"py(
class «Us‸er»(Base):
    __tablename__ = "users"
    id: Mapped[int] = mapped_column(primary_key=True)
    posts: Mapped[List["Post"]] = relationship(back_populates="author", lazy="selectin")
    profile: Mapped["Profile"] = relationship(back_populates="user")
)py",
         {},
         kUserCard},
        {"model name in a comment of another file", "# see «Us‸er».\n", {kUsers}, kUserCard},
        {"model name in a string, cursor just after it", "x = \"«User‸»\"\n", {kUsers}, kUserCard},
        {"word right after an em dash", "# \u2014«‸User»\n", {kUsers}, kUserCard},
        {"word right after a multi-byte letter belongs to it", "# \u00e9User‸\n", {kUsers}, std::nullopt},
        {"a word starting with a digit", "# 9User‸\n", {kUsers}, std::nullopt},
        {"a blank between blanks", "# User  ‸ x\n", {kUsers}, std::nullopt},
        {"a word that names no model", "# Nobody‸\n", {kUsers}, std::nullopt},
        {"a column name of another file is no model", "# posts‸\n", {kUsers}, std::nullopt},
    };
    for (const Case& c : cases) check(c);
}

// Texts the snippet markers cannot express, and texts that disagree with the
// stored models: the answer is a card or nothing, never a read out of bounds.
TEST(Hover, UnreliableTexts) {
    // Takes a raw Position instead of markers, so a cursor can land on a carriage return, past the
    // text or inside a multi-byte sequence.
    struct RawCase {
        const char* name;
        std::string text;  // stored for the document after its models were indexed
        Position pos;
        std::optional<Range> word;  // the range of the summary card, or no hover
    };
    // Columns count bytes here: after the two invalid bytes, User spans columns 2 to 6. A cursor
    // inside the em dash after User still finds the word, while one inside the em dash before it,
    // or among stray continuation bytes, finds none; rows and columns near four billion must yield
    // nothing.
    const RawCase cases[] = {
        {"crlf line, cursor at its end", "x = 1\r\ny = User\r\n", {1, 8}, Range{{1, 4}, {1, 8}}},
        {"crlf line, cursor on the carriage return's column", "y = User\r\nz\r\n", {0, 9}, std::nullopt},
        {"line past the last line break", "y = User\n", {1, 0}, std::nullopt},
        {"line far past the text", "y = User\n", {4000000000u, 0}, std::nullopt},
        {"empty text", "", {0, 0}, std::nullopt},
        {"character past the end of the line", "y = User\nz", {0, 9}, std::nullopt},
        {"character far past the end of the line", "User", {0, 4000000000u}, std::nullopt},
        {"cursor inside a multi-byte character before a word", "\u2014User", {0, 1}, std::nullopt},
        {"cursor inside a multi-byte character after a word", "User\u2014", {0, 6}, Range{{0, 0}, {0, 4}}},
        {"invalid bytes around a word", "\xff\xfeUser\x80\xbf", {0, 3}, Range{{0, 2}, {0, 6}}},
        {"cursor on a stray continuation byte", "User\x80\x80\x80\x80", {0, 7}, std::nullopt},
        {"truncated character before a word", "\xe2\x80User", {0, 4}, Range{{0, 2}, {0, 6}}},
    };
    for (const RawCase& c : cases) {
        SCOPED_TRACE(c.name);
        WorkspaceIndex index;
        // User is defined in another file so that the word User in each text has a model to name.
        add_python_file(index, other_uri(0), std::string(kHeader) + std::string(kUsers));
        // The document's models come from an older text whose class lies far
        // below every line of the new one.
        add_python_file(index, kDocUri, std::string(kHeader) + std::string(40, '\n') + "class Far(Base):\n    pass\n");
        // The hover has to take words from this text while the document's indexed models keep
        // ranges from the longer text; with Far forty lines down, none of these cursors lands in a
        // model range and only the word under the cursor can match.
        index.file_texts.insert(kDocUri, c.text);

        const auto hover = compute_hover(index, kDocUri, c.pos);
        if (!c.word) {
            EXPECT_FALSE(hover.has_value()) << hover->markdown;
            continue;
        }
        ASSERT_TRUE(hover.has_value());
        // Every expected hover here is the User summary card; only its range differs from case to
        // case.
        EXPECT_EQ(hover->markdown, kUserCard);
        EXPECT_EQ(hover->range, *c.word);
    }
}

TEST(Hover, StaleModelsStillAnswerFromTheirRanges) {
    WorkspaceIndex index;
    // The reverse of the previous test: the cursor lies inside Far's indexed name, and the stored
    // text is emptied afterwards, yet the card still comes from the model's range.
    const testing::Snippet doc = parse_snippet(std::string(kHeader) + "\nclass «Fa‸r»(Base):\n    pass\n");
    add_python_file(index, kDocUri, doc.text);
    index.file_texts.insert(kDocUri, "");
    const auto hover = compute_hover(index, kDocUri, Position{doc.points[0].row, doc.points[0].column});
    ASSERT_TRUE(hover.has_value());
    EXPECT_EQ(hover->range, Range::from(doc.ranges[0]));
    // 31 characters cover the title and its blank line: 19 for the bold class Far(Base), 10 for
    // the model tag and 2 line breaks; the rest of the card is not checked.
    EXPECT_EQ(hover->markdown.substr(0, 31), "**class Far(Base)** *(model)*\n\n");
}

TEST(Hover, UnknownDocumentHasNoHover) {
    WorkspaceIndex index;
    add_python_file(index, other_uri(0), std::string(kHeader) + std::string(kUsers));
    // kDocUri was never added, so even position 0,0 gives no hover although User is indexed in
    // another file.
    EXPECT_FALSE(compute_hover(index, kDocUri, Position{0, 0}).has_value());
}

}  // namespace
}  // namespace tavrik::features
