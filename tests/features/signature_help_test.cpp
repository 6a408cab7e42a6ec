/*
 * Checks signature help for SQLAlchemy and Alembic calls and for model constructors built from an
 * indexed models file. `help_at` parses a snippet whose `‸` marks the cursor and asks
 * `compute_signature_help` about the innermost open call on that line. The tests then compare the
 * chosen label and the active parameter, which comes from the keyword being typed or from the
 * comma count at top level, with commas in strings and nested brackets handled. Further tests
 * cover the helpers `keyword_being_typed`, `find_parameter_by_keyword` and `make_signature_help`,
 * and cursor positions outside the text.
 */
#include "features/signature_help.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "../support/snippet.hpp"
#include "completion_workspace.hpp"

namespace tavrik::features {
namespace {

// `Account` mixes required columns, an `Optional` annotation, a default and a server default;
// `Empty` has no columns and checks the zero-parameter constructor.
constexpr const char* models_py = R"py(from datetime import datetime
from typing import Optional
from sqlalchemy import String, func
from sqlalchemy.orm import DeclarativeBase, Mapped, mapped_column


class Base(DeclarativeBase):
    pass


class Account(Base):
    __tablename__ = "accounts"

    id: Mapped[int] = mapped_column(primary_key=True)
    email: Mapped[str] = mapped_column(String(120), nullable=False)
    nickname: Mapped[Optional[str]]
    status: Mapped[str] = mapped_column(default="new")
    created: Mapped[datetime] = mapped_column(server_default=func.now())


class Empty(Base):
    __tablename__ = "empties"
)py";

// Declaration order, not name order; a type already Optional is not wrapped
// again.
constexpr const char* account_label =
    "Account(id: int, email: str, nickname: Optional[str] = …, status: Optional[str] = …, "
    "created: Optional[datetime] = …)";

// A function-local static, so the models file is indexed once, on first use, and shared by every
// test in this file.
const SharedIndex& workspace() {
    static const SharedIndex index = testing::index_workspace({{"file:///w/models.py", models_py}});
    return index;
}

// The queried document is a separate URI from the models file, so `Account` is found through the
// index, not the document's own text. `points.at(0)` throws if the snippet has no `‸`.
std::optional<SignatureHelp> help_at(const std::string& marked) {
    const testing::Snippet doc = testing::parse_snippet(marked);
    return compute_signature_help(*workspace(), "file:///w/doc.py", doc.text, doc.points.at(0).row,
                                  doc.points.at(0).column);
}

TEST(SignatureHelp, ChoosesTheSignatureAndActiveParameter) {
    struct Case {
        const char* name;
        std::string marked;
        std::optional<std::string> label;  // none: no help
        uint32_t active = 0;
    };
    // The labels are copied into strings so they compare directly with each case's optional label.
    const std::string relationship(RELATIONSHIP_SIGNATURE.label);
    const std::string mapped_column(MAPPED_COLUMN_SIGNATURE.label);
    const std::string add_column(ALEMBIC_SIGNATURES[0].label);
    // Keywords override the comma count: `lazy=` after one comma gives 2. An unknown keyword keeps
    // the comma count. A prefix such as `back=` selects a relationship parameter, but constructor
    // keywords must match whole, so `stat=` stays at 0. For `Account`, seven commas cap at 4, its
    // last parameter, yet seven commas with `bogus=` give 7. `x.op.add_column` is not treated as
    // an Alembic operation and gives no help.
    const Case cases[] = {
        {"relationship keyword over comma count", "a = relationship(\"User\", lazy=‸", relationship, 2},
        {"relationship keyword prefix", "a = relationship(\"User\", back=‸", relationship, 1},
        {"relationship unknown keyword", "a = relationship(\"User\", x, foo=‸", relationship, 2},
        {"relationship positional", "a = relationship(‸", relationship, 0},
        {"relationship after a blank", "a = relationship (\"User\", ‸", relationship, 1},
        {"comma in brackets counts", "a = relationship(\"User\", foreign_keys=[a, b‸", relationship, 2},
        {"comma in a string", "a = mapped_column(\"a,b\", ‸", mapped_column, 1},
        {"comma in nested parentheses", "a = mapped_column(String(1, 2), ‸", mapped_column, 1},
        {"parenthesis in a string", "a = relationship(\"User(‸", relationship, 0},
        {"mapped_column capped", "a = mapped_column(a, b, c, d, e, f, g, h, i, j, k, ‸", mapped_column, 8},
        {"qualified callee", "a = orm.mapped_column(String, ‸", mapped_column, 1},
        {"ForeignKey", "a = ForeignKey(\"users.id\", x, ‸", std::string(FOREIGN_KEY_SIGNATURE.label), 0},
        {"innermost open call", "a = mapped_column(ForeignKey(‸", std::string(FOREIGN_KEY_SIGNATURE.label), 0},
        {"closed inner call", "a = mapped_column(ForeignKey(\"u.id\"), ‸", mapped_column, 1},
        {"alembic operation", "op.add_column(\"t\", ‸", add_column, 1},
        {"alembic operation capped", "op.drop_table(\"t\", a, b, ‸", std::string(ALEMBIC_SIGNATURES[4].label), 1},
        {"unknown alembic operation", "op.batch_alter_table(‸", std::nullopt},
        {"prefix before op. makes a constructor", "x.op.add_column(‸", std::nullopt},
        {"constructor", "a = Account(‸", account_label, 0},
        {"constructor by comma count", "a = Account(1, \"e\", ‸", account_label, 2},
        {"constructor capped", "a = Account(1, 2, 3, 4, 5, 6, 7, ‸", account_label, 4},
        {"constructor keyword", "a = Account(1, status=‸", account_label, 3},
        {"constructor unknown keyword keeps the count", "a = Account(1, 2, 3, 4, 5, 6, 7, bogus=‸", account_label, 7},
        {"constructor keyword must match whole", "a = Account(stat=‸", account_label, 0},
        {"not a model", "a = Nothing(‸", std::nullopt},
        {"no open call", "a = mapped_column()‸", std::nullopt},
        {"open call on an earlier line", "a = mapped_column(\n    ‸", std::nullopt},
        {"cursor at column 0", "‸a = mapped_column(", std::nullopt},
        {"no callee", "a = (‸", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<SignatureHelp> got = help_at(c.marked);
        ASSERT_EQ(got.has_value(), c.label.has_value());
        if (!got) continue;
        EXPECT_EQ(got->signature.label, *c.label);
        // The active parameter is reported twice, on the signature and on the help, and both must
        // agree; only one signature is ever offered, so `active_signature` is 0.
        EXPECT_EQ(got->signature.active_parameter, c.active);
        EXPECT_EQ(got->active_parameter, c.active);
        EXPECT_EQ(got->active_signature, 0u);
    }
}

TEST(SignatureHelp, StaticSignatureMembers) {
    const std::optional<SignatureHelp> got = help_at("a = ForeignKey(‸");
    ASSERT_TRUE(got);
    SignatureHelp expected;
    expected.signature.label = "ForeignKey(target: str)";
    expected.signature.parameters = {{"target: str", "Target column in \"table.column\" format."}};
    EXPECT_EQ(*got, expected);

    // With no parameters, a requested index of 5 still gives active parameter 0, not 5.
    const SignatureHelp empty = make_signature_help(StaticSignature{"f()", {}}, 5);
    EXPECT_EQ(empty.active_parameter, 0u);
    EXPECT_TRUE(empty.signature.parameters.empty());
}

TEST(SignatureHelp, ModelConstructorMembers) {
    const std::optional<SignatureHelp> got = help_at("a = Account(‸");
    ASSERT_TRUE(got);
    // Only non-Optional columns without a default are "required". `nickname` is already `Optional`
    // and is not wrapped again, while `status` and `created` get `Optional` because of their
    // defaults.
    EXPECT_EQ(got->signature.documentation, "Synthesized from Account's mapped columns.");
    const std::vector<ParameterInformation> parameters = {
        {"id: int", "required"},
        {"email: str", "required"},
        {"nickname: Optional[str] = …", "optional"},
        {"status: Optional[str] = …", "optional"},
        {"created: Optional[datetime] = …", "optional"},
    };
    EXPECT_EQ(got->signature.parameters, parameters);

    // With no parameters, the comma count of two still gives active parameter 0.
    const std::optional<SignatureHelp> empty = help_at("a = Empty(x, y, ‸");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->signature.label, "Empty()");
    EXPECT_EQ(empty->active_parameter, 0u);
}

TEST(SignatureHelp, KeywordBeingTyped) {
    struct Case {
        const char* prefix;
        std::optional<std::string> keyword;
    };
    // The keyword is the identifier right before an `=` that follows the last comma or opening
    // bracket, with blanks allowed around it. A bare name, a missing name or a string before `=`
    // gives none, and non-ASCII identifiers count.
    const Case cases[] = {
        {"f(lazy=", "lazy"},
        {"f(a, \t lazy =", "lazy"},
        {"f(a, lazy=\"x", "lazy"},
        {"f(a, lazy", std::nullopt},
        {"f(a, =", std::nullopt},
        {"f(a, \"x\"=", std::nullopt},
        {"f(a, g(b=", "b"},
        {"f(a, [x, y=", "y"},
        {"f(nämé=", "nämé"},
        {"f(", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prefix);
        EXPECT_EQ(keyword_being_typed(c.prefix, 1), c.keyword);
    }
    // An offset of 7 lies past the end of "f(" and gives no keyword rather than failing.
    EXPECT_EQ(keyword_being_typed("f(", 7), std::nullopt);
}

TEST(SignatureHelp, FindParameterByKeyword) {
    EXPECT_EQ(find_parameter_by_keyword(RELATIONSHIP_SIGNATURE.parameters, "lazy"), 2u);
    EXPECT_EQ(find_parameter_by_keyword(RELATIONSHIP_SIGNATURE.parameters, "back"), 1u);
    // A prefix returns the first parameter it matches ("t" gives 0); a keyword the signature lacks
    // gives `nullopt`.
    EXPECT_EQ(find_parameter_by_keyword(RELATIONSHIP_SIGNATURE.parameters, "t"), 0u);
    EXPECT_EQ(find_parameter_by_keyword(RELATIONSHIP_SIGNATURE.parameters, "primaryjoin"), std::nullopt);
}

TEST(SignatureHelp, PositionsOutsideTheText) {
    struct Case {
        const char* name;
        std::string text;
        uint32_t line;
        uint32_t character;
        std::optional<uint32_t> active;  // of the mapped_column signature; none: no help
    };
    // A character past the line end is clamped to the end of the line, and a `\r` before `\n` is
    // not part of the line. A line past the last `\n`, an empty text or the largest position gives
    // no help. Cursors inside or after malformed UTF-8 still count one top-level comma.
    const Case cases[] = {
        {"CRLF, character past the line end", "x = 1\r\na = mapped_column(a, b\r\nz = 2\r\n", 1, 500, 1},
        {"CR is not part of the line", "a = mapped_column(a,\r\n", 0, 21, 1},
        {"line past the end", "a = mapped_column(\n", 1, 0, std::nullopt},
        {"empty text", "", 0, 0, std::nullopt},
        {"largest position", "a = mapped_column(", UINT32_MAX, UINT32_MAX, std::nullopt},
        {"inside a UTF-8 sequence", "a = mapped_column(\xc3\xa9, \xc3\xa9", 0, 23, 1},
        {"broken UTF-8", "a = mapped_column(\xff, \xfe", 0, 100, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty URI is passed here, so these cases depend only on the text and the shared
        // index.
        const std::optional<SignatureHelp> got = compute_signature_help(*workspace(), "", c.text, c.line, c.character);
        ASSERT_EQ(got.has_value(), c.active.has_value());
        if (!got) continue;
        EXPECT_EQ(got->signature.label, MAPPED_COLUMN_SIGNATURE.label);
        EXPECT_EQ(got->active_parameter, *c.active);
    }
}

}  // namespace
}  // namespace tavrik::features
