/*
 * Drives compute_completions end to end: each case writes a document with a ‸ cursor marker,
 * complete strips the marker, indexes that document beside a fixed models.py holding User and
 * Post, and turns the result into labels. Tables of Case rows are checked by run, in order unless
 * any_order asks for a sorted comparison, and a null expectation means compute_completions gave no
 * result at all. Model and migration headers are prepended so the cursor line sits under realistic
 * imports. Some tests compare whole CompletionItem values, and the last two call
 * compute_completions directly with texts and positions that do not match the index.
 */
#include "features/completion.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "../support/snippet.hpp"
#include "completion_workspace.hpp"
#include "features/completion_sources.hpp"

namespace tavrik::features {
namespace {

using Labels = std::optional<std::vector<std::string>>;

// doc_uri is the document each case completes in; every index here also holds models_py under
// models_uri, so the tables users and posts are known.
constexpr const char* models_uri = "file:///w/models.py";
constexpr const char* doc_uri = "file:///w/doc.py";

// Two related models every case can see.
constexpr const char* models_py = R"py(from typing import Optional
from sqlalchemy import ForeignKey
from sqlalchemy.orm import DeclarativeBase, Mapped, mapped_column, relationship


class Base(DeclarativeBase):
    pass


class User(Base):
    __tablename__ = "users"

    id: Mapped[int] = mapped_column(primary_key=True)
    name: Mapped[str] = mapped_column()
    posts: Mapped[list["Post"]] = relationship(back_populates="author")


class Post(Base):
    __tablename__ = "posts"

    id: Mapped[int] = mapped_column(primary_key=True)
    author_id: Mapped[int] = mapped_column(ForeignKey("users.id"))
    title: Mapped[Optional[str]]
    author: Mapped["User"] = relationship(back_populates="posts")
)py";

// Imports only; the completed code follows it directly, and the Tag-based tests append a class of
// their own after it.
constexpr const char* model_header =
    R"py(from sqlalchemy import ForeignKey, Index, PrimaryKeyConstraint, UniqueConstraint
from sqlalchemy.orm import Mapped, mapped_column, relationship
from models import Base, User
)py";

// Prepended to migration cases; the "not a migration" case shows that op. without this header
// gives no result.
constexpr const char* migration_header = R"py(from alembic import op
import sqlalchemy as sa

revision = "a1"
down_revision = None

)py";

// labels stays null when compute_completions gives no result and otherwise holds the labels in
// result order, so an empty but present list is a different outcome from null.
struct Completion {
    Labels labels;
    std::vector<CompletionItem> items;
};

// Indexes models.py and the marked document, then completes at its ‸.
// `stored` replaces the document's text as the handler passes it, for a
// text that is newer than the stored tree.
Completion complete(const std::string& marked, const std::optional<std::string>& stored = std::nullopt) {
    // Only the first marker is used as the cursor.
    const testing::Snippet doc = testing::parse_snippet(marked);
    // A fresh index per call, so no case sees another case's document.
    const SharedIndex index = testing::index_workspace({{models_uri, models_py}, {doc_uri, doc.text}});
    // The cursor row and column always come from the marked text, even when stored replaces the
    // text.
    const std::string& text = stored ? *stored : doc.text;
    const auto result = compute_completions(*index, doc_uri, text, doc.points.at(0).row, doc.points.at(0).column);
    Completion out;
    if (!result) return out;
    out.items = *result;
    out.labels.emplace();
    for (const CompletionItem& item : *result) out.labels->push_back(item.label);
    return out;
}

// Sorting keeps null as null, so an any-order case still tells no result apart from an empty list.
Labels sorted(Labels labels) {
    if (labels) std::sort(labels->begin(), labels->end());
    return labels;
}

// Expected in exactly this order, since the op. cases compare labels in order.
const std::vector<std::string> all_ops = {"add_column",
                                          "drop_column",
                                          "alter_column",
                                          "create_table",
                                          "drop_table",
                                          "create_index",
                                          "drop_index",
                                          "create_unique_constraint",
                                          "drop_constraint",
                                          "create_foreign_key",
                                          "create_check_constraint",
                                          "rename_table",
                                          "execute",
                                          "bulk_insert"};
// The order in which column keywords are offered when mapped_column( has no prefix yet.
const std::vector<std::string> all_columns = {"primary_key", "nullable",       "unique", "index",     "default",
                                              "server_default", "name",        "type_",  "ForeignKey"};
// Offered in full after a comma and blank inside cascade; entries such as "all, delete-orphan"
// hold a comma themselves.
const std::vector<std::string> all_cascades = {"save-update",   "merge",          "expunge",
                                               "delete",        "delete-orphan",  "refresh-expire",
                                               "all",           "all, delete-orphan", "save-update, merge"};
// Class-body snippet labels in offered order; the module snippets saimport, sabase and samodel are
// not among them.
const std::vector<std::string> class_snippets = {"sapk",  "sacol", "saopt",   "safk",  "sarel",
                                                 "sarelmany", "sam2m", "satable", "saidx"};

struct Case {
    const char* name;
    std::string marked;  // the document, with ‸ at the cursor
    Labels expected;     // in order, or null
    // Set for sources whose order the test does not pin; both sides are then sorted before
    // comparing.
    bool any_order = false;
};

void run(const Case& c) {
    SCOPED_TRACE(c.name);
    const Completion got = complete(c.marked);
    if (c.any_order) {
        EXPECT_EQ(sorted(got.labels), sorted(c.expected));
    } else {
        EXPECT_EQ(got.labels, c.expected);
    }
}

// The expectation for no result: an empty optional, not an empty list.
const Labels null;

TEST(Completion, AlembicOperationsAfterOpDot) {
    const std::string m = migration_header;
    // Blanks after op. still give every operation, but typed letters after it give no result
    // rather than a filtered list.
    const Case cases[] = {
        {"after op.", m + "def upgrade():\n    op.‸\n", all_ops},
        {"blanks after op.", m + "def upgrade():\n    op.  ‸\n", all_ops},
        {"whatever precedes op.", m + "def upgrade():\n    x = (op.‸\n", all_ops},
        {"letters after op.", m + "def upgrade():\n    op.dr‸\n", null},
        {"not a migration", "x = 1\nop.‸\n", null},
    };
    for (const Case& c : cases) run(c);
}

TEST(Completion, LineCallStack) {
    // The back_populates cases read the annotation on the same line: Mapped["User"] yields User's
    // relationship posts, list["Post"] and Optional[Post] both reach Post, while List[ with a
    // capital L and a line without Mapped give nothing.
    const std::string h = model_header;
    // Foreign-key targets are table.column pairs from both models, posts.title included though it
    // has no mapped_column; after ForeignKey("users.id") closes, mapped_column is the open call
    // again, so n offers nullable and name in table order.
    const Case cases[] = {
        {"foreign key, empty string", h + "a = mapped_column(ForeignKey(\"‸",
         Labels{{"posts.author_id", "posts.id", "posts.title", "users.id", "users.name"}}, true},
        {"foreign key, table typed", h + "a = mapped_column(ForeignKey(\"users.‸",
         Labels{{"users.id", "users.name"}}, true},
        {"foreign key, nothing matches", h + "a = ForeignKey(\"nope‸", null},
        {"lazy value", h + "a = relationship(\"User\", lazy=\"se‸", Labels{{"select", "selectin"}}},
        {"lazy with blanks around =", h + "a = relationship(\"User\", lazy = 'r‸", Labels{{"raise", "raise_on_sql"}}},
        {"cascade, second token", h + "a = relationship(\"User\", cascade=\"all, de‸",
         Labels{{"delete", "delete-orphan"}}},
        {"cascade after comma and blank", h + "a = relationship(\"User\", cascade=\"merge, ‸", all_cascades},
        {"back_populates from Mapped[\"...\"]", h + "    author: Mapped[\"User\"] = relationship(back_populates=\"‸",
         Labels{{"posts"}}},
        {"back_populates through list[", h + "    posts: Mapped[list[\"Post\"]] = relationship(back_populates=\"a‸",
         Labels{{"author"}}},
        {"back_populates through Optional[", h + "    a: Mapped[Optional[Post]] = relationship(back_populates=\"‸",
         Labels{{"author"}}},
        {"back_populates, List[ not looked through",
         h + "    a: Mapped[List[\"Post\"]] = relationship(back_populates=\"‸", null},
        {"back_populates without Mapped", h + "a = relationship(back_populates=\"‸", null},
        {"positional string", h + "a = relationship(\"P‸", Labels{{"Post"}}},
        {"positional string after a comma", h + "a = relationship(x, \"U‸", Labels{{"User"}}},
        {"other keyword", h + "a = relationship(\"User\", order_by=\"‸", null},
        {"relationship keyword prefix", h + "a = relationship(\"User\", s‸", Labels{{"secondary", "secondaryjoin"}}},
        {"column keyword prefix", h + "a = mapped_column(s‸", Labels{{"server_default"}}},
        {"column keywords unfiltered", h + "a = mapped_column(‸", all_columns},
        {"closed inner call", h + "a = mapped_column(ForeignKey(\"users.id\"), n‸", Labels{{"nullable", "name"}}},
        {"qualified callee", h + "a = orm.relationship(\"User\", v‸", Labels{{"viewonly"}}},
        // The line stack pushes no name for "mapped_column (", the tree finds the call.
        {"callee before white space", h + "a = mapped_column (s‸)", Labels{{"server_default"}}},
    };
    // A prefix filters by start: s offers secondary and secondaryjoin inside relationship but only
    // server_default inside mapped_column.
    for (const Case& c : cases) run(c);
}

TEST(Completion, TableArgumentColumns) {
    // Tag lives in the document itself rather than in models.py, so its columns id and label come
    // from the text being completed.
    const std::string h = std::string(model_header) + R"py(

class Tag(Base):
    __tablename__ = "tags"

    id: Mapped[int] = mapped_column(primary_key=True)
    label: Mapped[str]
    __table_args__ = (
        )py";
    // Tag's columns in declaration order; names already written are not removed, so argument 2 of
    // Index still offers label.
    const Labels columns{{"id", "label"}};
    // Which string offers columns differs by constructor: Index and UniqueConstraint only from
    // their third argument, PrimaryKeyConstraint from its second; earlier strings give no result.
    const Case cases[] = {
        {"Index, name", h + "Index(\"‸\"),\n    )\n", null},
        {"Index, argument 1", h + "Index(\"ix_tag\", \"‸\"),\n    )\n", null},
        {"Index, argument 2", h + "Index(\"ix_tag\", \"label\", \"‸\"),\n    )\n", columns},
        {"Index, filtered", h + "Index(\"ix_tag\", \"id\", \"l‸\"),\n    )\n", Labels{{"label"}}},
        {"UniqueConstraint, argument 1", h + "UniqueConstraint(\"id\", \"‸\"),\n    )\n", null},
        {"UniqueConstraint, argument 2", h + "UniqueConstraint(\"id\", \"label\", \"‸\"),\n    )\n", columns},
        {"PrimaryKeyConstraint, argument 0", h + "PrimaryKeyConstraint(\"‸\"),\n    )\n", null},
        {"PrimaryKeyConstraint, argument 1", h + "PrimaryKeyConstraint(\"id\", \"‸\"),\n    )\n", columns},
        {"outside a string", h + "Index(\"ix_tag\", \"label\", ‸),\n    )\n", null},
    };
    for (const Case& c : cases) run(c);

    // Prefix i matches only id, whose detail is the inner type of its Mapped[int] annotation.
    const Completion got = complete(h + "Index(\"ix\", \"id\", \"i‸\"),\n    )\n");
    ASSERT_EQ(got.items.size(), 1u);
    EXPECT_EQ(got.items[0].detail, "int");
    EXPECT_EQ(got.items[0].kind, CompletionItemKind::Field);
}

TEST(Completion, MigrationStrings) {
    const std::string m = std::string(migration_header) + "def upgrade():\n    ";
    // The __tablename__ values of models.py.
    const Labels tables{{"posts", "users"}};
    // The table may be the first or second string: drop_column takes it first, create_index second
    // after the index name; a column string is offered only when the table before it is a literal,
    // known table.
    const Case cases[] = {
        {"drop_column table", m + "op.drop_column(\"‸\", \"name\")\n", tables, true},
        {"drop_column table filtered", m + "op.drop_column(\"u‸\", \"name\")\n", Labels{{"users"}}},
        {"drop_column column", m + "op.drop_column(\"users\", \"‸\")\n", Labels{{"id", "name"}}, true},
        {"alter_column column filtered", m + "op.alter_column(\"posts\", \"a‸\")\n", Labels{{"author_id"}}},
        {"column of a table given by a variable", m + "op.drop_column(table, \"‸\")\n", null},
        {"column of an unknown table", m + "op.drop_column(\"nope\", \"‸\")\n", null},
        {"drop_column argument 2", m + "op.drop_column(\"users\", \"id\", \"‸\")\n", null},
        {"create_index table", m + "op.create_index(\"ix\", \"‸\", [\"name\"])\n", tables, true},
        {"create_index name", m + "op.create_index(\"‸\", \"users\", [\"name\"])\n", null},
        {"any call offers tables first", m + "sa.Column(\"‸\")\n", tables, true},
        {"outside a string", m + "op.drop_column(\"users\", ‸)\n", null},
    };
    // sa.Column( is no op call yet still offers tables in its first string, while a third string
    // in drop_column gives nothing.
    for (const Case& c : cases) run(c);
}

TEST(Completion, CallsFromTheTree) {
    // Each call opens on one line and is completed on the next, so the callee has to come from the
    // syntax tree, not the cursor line.
    const std::string h = std::string(model_header) + "\n\nclass Tag(Base):\n    __tablename__ = \"tags\"\n";
    const std::string rel = "    a: Mapped[\"User\"] = relationship(\n        ";
    const Case cases[] = {
        {"foreign key on a continuation line",
         h + "    a: Mapped[int] = mapped_column(ForeignKey(\n        \"users.‸\"))\n",
         Labels{{"users.id", "users.name"}}, true},
        {"relationship positional", h + rel + "\"U‸\")\n", Labels{{"User"}}},
        {"relationship lazy", h + rel + "lazy=\"j‸\")\n", Labels{{"joined"}}},
        {"relationship cascade", h + rel + "cascade=\"all, d‸\")\n", Labels{{"delete", "delete-orphan"}}},
        // The back_populates target is read from the cursor line only.
        {"relationship back_populates", h + rel + "back_populates=\"‸\")\n", null},
        {"relationship other keyword", h + rel + "secondary=\"‸\")\n", null},
        {"relationship keywords", h + rel + "\"User\", vi‸)\n", Labels{{"viewonly"}}},
        {"column keywords", h + "    a: Mapped[str] = mapped_column(\n        un‸)\n", Labels{{"unique"}}},
        {"string inside mapped_column", h + "    a: Mapped[str] = mapped_column(\"‸\")\n", null},
        {"unknown callee", h + "    a = other(\n        x‸)\n", null},
        {"unknown callee in a class body", h + "    a = other(sa‸)\n", null},
    };
    // An unknown callee gives no result on a continuation line and in a class body alike, though
    // sa alone in a class body offers snippets.
    for (const Case& c : cases) run(c);
}

TEST(Completion, ModelConstructorKeywords) {
    const std::string h = model_header;
    // Keywords are the model's mapped attributes in declaration order; only text before the cursor
    // filters, so na‸me still offers name, and nothing is offered inside a keyword's value or
    // after its =.
    const Case cases[] = {
        {"positional place", h + "u = User(‸)\n", Labels{{"id", "name", "posts"}}},
        {"filtered", h + "u = User(n‸)\n", Labels{{"name"}}},
        {"on a keyword name", h + "u = User(na‸me=\"x\")\n", Labels{{"name"}}},
        {"in a keyword value", h + "u = User(name=\"x‸\")\n", null},
        {"after = of a keyword", h + "u = User(id=1, name=‸x)\n", null},
        {"qualified constructor", h + "u = models.Post(ti‸)\n", Labels{{"title"}}},
        {"nothing matches", h + "u = User(zz‸)\n", null},
        {"not a model", h + "u = Other(n‸)\n", null},
    };
    for (const Case& c : cases) run(c);

    // Post declares id, author_id, title and author in that order, so title and author are items 2
    // and 3.
    const Completion got = complete(h + "p = Post(‸)\n");
    CompletionItem author;
    author.label = "author";
    author.kind = CompletionItemKind::Property;
    // The quoted annotation "User" is shown without its quotes.
    author.detail = "User";
    // title gets sort prefix 0 and author 1; each insert text is the keyword, =, and a $1 tab
    // stop.
    author.sort_text = "1author";
    author.insert_text = "author=$1";
    author.insert_text_format = InsertTextFormat::Snippet;
    CompletionItem title;
    title.label = "title";
    title.kind = CompletionItemKind::Property;
    title.detail = "Optional[str]";
    title.sort_text = "0title";
    title.insert_text = "title=$1";
    title.insert_text_format = InsertTextFormat::Snippet;
    ASSERT_EQ(got.items.size(), 4u);
    EXPECT_EQ(got.items[2], title);
    EXPECT_EQ(got.items[3], author);

    const Completion user = complete(h + "u = User(p‸)\n");
    ASSERT_EQ(user.items.size(), 1u);
    // Quotes inside the annotation are dropped too: list["Post"] is shown as list[Post].
    EXPECT_EQ(user.items[0].detail, "list[Post]");
}

TEST(Completion, Snippets) {
    const std::string h = std::string(model_header) + "\n\nclass Tag(Base):\n    __tablename__ = \"tags\"\n";
    // Module snippets in offered order; the prefix sa matches all three.
    const Labels module_snippets{{"saimport", "sabase", "samodel"}};
    // A prefix matches a snippet's label or match key; an empty prefix offers nothing, each scope
    // hides the other's snippets, and a method body inside the class counts as class scope.
    const Case cases[] = {
        {"module level", "import os\nsa‸\nx = 1\n", module_snippets},
        {"module level at the end", "import os\nsa‸", module_snippets},
        {"by label", "sai‸\n", Labels{{"saimport"}}},
        {"by match key and label", "samo‸\n", Labels{{"samodel"}}},
        {"class body", h + "    sa‸\n    id: Mapped[int] = mapped_column(primary_key=True)\n", class_snippets},
        {"class body by label", h + "    satab‸\n    x = 1\n", Labels{{"satable"}}},
        {"module snippet in a class body", h + "    saimport‸\n    x = 1\n", null},
        {"method body", h + "    def f(self):\n        sa‸\n        return 1\n", class_snippets},
        {"empty prefix at module level", "import os\n‸\nx = 1\n", null},
        {"empty prefix in a class body", h + "    ‸\n    x = 1\n", null},
        {"no snippet matches", "zz‸\n", null},
    };
    for (const Case& c : cases) run(c);
}

TEST(Completion, ItemMembersOfEachSource) {
    const std::string h = model_header;
    // Only the first item of each source is checked, but in full.
    struct Expect {
        const char* name;
        std::string marked;
        CompletionItem first;
    };
    // Without insert, insert_text and insert_text_format stay as a default CompletionItem has
    // them, and the compared item must match that.
    auto make = [](std::string label, CompletionItemKind kind, std::optional<std::string> detail,
                   std::optional<std::string> insert = std::nullopt,
                   std::optional<std::string> documentation = std::nullopt) {
        CompletionItem item;
        item.label = std::move(label);
        item.kind = kind;
        item.detail = std::move(detail);
        item.documentation = std::move(documentation);
        if (insert) {
            item.insert_text = std::move(insert);
            item.insert_text_format = InsertTextFormat::Snippet;
        }
        return item;
    };
    // detail holds the type for foreign-key targets, a description for lazy, cascade and keyword
    // items, and nothing for model, table and migration column names; only the alembic operation
    // carries documentation.
    const Expect cases[] = {
        {"alembic operation", std::string(migration_header) + "def upgrade():\n    op.‸\n",
         make("add_column", CompletionItemKind::Function, std::nullopt,
              "add_column(\"${1:table}\", sa.Column(\"${2:name}\", sa.${3:String}))",
              "Add a column to an existing table.")},
        {"foreign-key target", h + "a = ForeignKey(\"posts.t‸",
         make("posts.title", CompletionItemKind::Reference, "Post.title (Optional[str])")},
        {"lazy value", h + "a = relationship(lazy=\"n‸",
         make("noload", CompletionItemKind::EnumMember, "Never load")},
        {"cascade value", h + "a = relationship(cascade=\"ex‸",
         make("expunge", CompletionItemKind::EnumMember, "Cascade expunge")},
        {"back_populates name", h + "    a: Mapped[\"Post\"] = relationship(back_populates=\"‸",
         make("author", CompletionItemKind::Field, "Post.author")},
        {"model name", h + "a = relationship(\"Us‸", make("User", CompletionItemKind::Class, std::nullopt)},
        {"table name", std::string(migration_header) + "def upgrade():\n    op.drop_table(\"us‸\")\n",
         make("users", CompletionItemKind::Value, std::nullopt)},
        {"migration column name",
         std::string(migration_header) + "def upgrade():\n    op.drop_column(\"users\", \"n‸\")\n",
         make("name", CompletionItemKind::Field, std::nullopt)},
        {"relationship keyword", h + "a = relationship(fo‸",
         make("foreign_keys", CompletionItemKind::Property, "Disambiguate FK columns", "foreign_keys=[$1]")},
        {"column keyword", h + "a = mapped_column(Fo‸",
         make("ForeignKey", CompletionItemKind::Property, "Add a foreign key", "ForeignKey(\"${1:table.col}\")")},
        {"snippet", "sabase‸\n",
         make("sabase", CompletionItemKind::Snippet, std::nullopt, "class Base(DeclarativeBase):\n    pass")},
    };
    for (const Expect& c : cases) {
        SCOPED_TRACE(c.name);
        const Completion got = complete(c.marked);
        ASSERT_FALSE(got.items.empty());
        // CompletionItem is compared with ==, so members left unset must match as well.
        EXPECT_EQ(got.items[0], c.first);
    }
}

// Texts that do not match the stored tree, line endings, and positions
// outside the text never fail; where the text still fits they answer.
TEST(Completion, PositionsAndStaleTrees) {
    const std::string h = model_header;
    const std::string m = migration_header;
    // Puts \r before each \n, giving CRLF line endings while the cursor row stays the same.
    auto crlf = [](std::string text) {
        std::string out;
        for (char c : text) {
            if (c == '\n') out += '\r';
            out += c;
        }
        return out;
    };
    // Broken UTF-8 earlier on the line does not stop keyword completion, but an incomplete
    // sequence inside the string value gives no result.
    const Case cases[] = {
        // Every line before the cursor counts its "\r": the comma before the
        // cursor is seen and the column position is recognised.
        {"CRLF migration", crlf(m + "def upgrade():\n    op.drop_column(\"users\", \"‸\")\n"), Labels{{"id", "name"}},
         true},
        {"CRLF constructor", crlf(h + "u = User(id=1, na‸)\n"), Labels{{"name"}}},
        {"CRLF snippet", crlf("import os\nsa‸\nx = 1\n"), Labels{{"saimport", "sabase", "samodel"}}},
        {"line past the end", "x = 1\n\n\n‸", null},
        {"cursor before the arguments", h + "u = Us‸er(name=1)\n", null},
        {"broken UTF-8 before the cursor", h + "u = User(\xff\xfe n‸)\n", Labels{{"name"}}},
        {"broken UTF-8 in a string", h + "a = relationship(lazy=\"\xc3‸", null},
    };
    for (const Case& c : cases) run(c);

    // One index built from the "na" document serves every position below; each row passes its own
    // text and position against that stored tree.
    const testing::Snippet doc = testing::parse_snippet(h + "u = User(na‸)\n");
    const SharedIndex index = testing::index_workspace({{models_uri, models_py}, {doc_uri, doc.text}});
    const uint32_t row = doc.points[0].row;
    struct Position {
        const char* name;
        std::string text;
        uint32_t line;
        uint32_t character;
        Labels expected;
    };
    // doc.text ends with a line feed, so after 200 more the line x = User( sits on row + 201.
    const std::string long_text = doc.text + std::string(200, '\n') + "x = User(\n";
    // On the row with é, its two bytes sit at 9 and 10, so character 10 falls inside it.
    const Position positions[] = {
        {"character past the line end", doc.text, row, 400, null},
        // Cut back to "u = User(": every keyword.
        {"character inside a UTF-8 sequence", h + "u = User(\xc3\xa9na)\n", row, 10, Labels{{"id", "name", "posts"}}},
        {"no stored text", "", row, 11, null},
        {"text shorter than the tree", h, row, 11, null},
        {"text longer than the tree", long_text, row + 201, 9, null},
        {"line beyond everything", doc.text, 100000, 5, null},
        {"largest position", doc.text, UINT32_MAX, UINT32_MAX, null},
    };
    // The same label conversion as complete, with text and position given directly.
    for (const Position& p : positions) {
        SCOPED_TRACE(p.name);
        const auto got = compute_completions(*index, doc_uri, p.text, p.line, p.character);
        Labels labels;
        if (got) {
            labels.emplace();
            for (const CompletionItem& item : *got) labels->push_back(item.label);
        }
        EXPECT_EQ(labels, p.expected);
    }
}

// A document the index keeps no tree for (closed in the editor, or never
// seen) is parsed on demand: it completes as one with a stored tree.
TEST(Completion, DocumentWithoutTree) {
    // This index holds only models.py, so doc_uri has no tree of its own.
    const SharedIndex index = testing::index_workspace({{models_uri, models_py}});
    const auto labels = [](const std::optional<std::vector<CompletionItem>>& items) {
        std::vector<std::string> out;
        if (items) {
            for (const CompletionItem& item : *items) out.push_back(item.label);
        }
        return out;
    };
    // A second index storing the same text gives the answer to compare against.
    const SharedIndex with_tree = testing::index_workspace({{models_uri, models_py}, {doc_uri, "sa"}});
    const auto stored = compute_completions(*with_tree, doc_uri, "sa", 0, 2);
    ASSERT_TRUE(stored);
    // Plain vectors are compared, so no result on one side and an empty result on the other would
    // count as equal.
    EXPECT_EQ(labels(compute_completions(*index, doc_uri, "sa", 0, 2)), labels(stored));
    // The line alone still decides inside a mapped_column call.
    const auto got = compute_completions(*index, doc_uri, "a = mapped_column(uni", 0, 21);
    ASSERT_TRUE(got);
    ASSERT_EQ(got->size(), 1u);
    EXPECT_EQ((*got)[0].label, "unique");
}

}  // namespace
}  // namespace tavrik::features
