/*
 * Tests for extract_model_class, which turns a class body into ClassBodyParts: table name,
 * docstring, columns, relationships, table and mapper arguments, and the records of columns
 * displaced by a later definition of the same name. parts_of does the shared setup. It parses the
 * source, builds the import context, and folds the module-level Annotated aliases into that
 * context before extraction, so that Mapped[intpk] can find intpk. It then extracts the last
 * top-level class. Most cases prepend the header, so the usual SQLAlchemy and typing names are
 * bound.
 */
#include "parsing/class_body.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "../support/printers.hpp"
#include "../support/snippet.hpp"
#include "parsing/calls.hpp"
#include "parsing/extractor.hpp"

namespace tavrik::parsing {
namespace {

using testing::parse_snippet;
using testing::Snippet;

// Among the imported annotation types, the cases show that only Owner, from app.owners, sets
// imported_type; Decimal and JSONB do not. intpk is the alias that the Mapped[intpk] cases rely
// on.
const char* const header =
    "from typing import Annotated, List, Optional\n"
    "import sqlalchemy as sa\n"
    "from sqlalchemy import Column, Integer, String, ForeignKey, Table\n"
    "from sqlalchemy.orm import Mapped, mapped_column, relationship\n"
    "from app.owners import Owner\n"
    "from decimal import Decimal\n"
    "from sqlalchemy.dialects.postgresql import JSONB\n"
    "intpk = Annotated[int, mapped_column(primary_key=True)]\n";

// The body parts of the last top-level class of `source`.
ClassBodyParts parts_of(const std::string& source) {
    const SyntaxTree tree = parse_python(source);
    ImportContext context = build_import_context(tree.root(), source);
    // Aliases must be in the context before extract_model_class runs. Without this step
    // Mapped[intpk] would lose its primary_key.
    collect_annotated_aliases(tree.root(), source, context);
    std::optional<TSNode> body;
    // body is overwritten for each class definition found, so the last top-level class wins.
    for_each_named_child(tree.root(), [&](TSNode node) {
        if (has_kind(node, "class_definition")) body = child_by_field(node, "body");
    });
    if (!body) {
        // ADD_FAILURE is non-fatal. Returning empty parts lets the caller's own expectations fail
        // instead of dereferencing an empty optional.
        ADD_FAILURE() << "no class in the snippet";
        return {};
    }
    return extract_model_class(*body, source, context);
}

// A non-literal or method-defined __tablename__ sets tablename_computed and gives no tablename. A
// later literal assignment overrides an earlier one, including an earlier computed one (NAME then
// 'b' gives b, not computed). The docstring counts only as the first statement and is trimmed of
// its surrounding newlines and indentation. A literal name in __table__ = Table(...) also supplies
// tablename.
TEST(ExtractModelClass, ReadsTableNameAndDocstring) {
    struct Case {
        const char* body;
        std::optional<std::string> tablename;
        std::optional<std::string> docstring;
        bool computed = false;  // a name only SQLAlchemy knows
    };
    const Case cases[] = {
        {"    \"\"\"\n    Users of the site.\n    \"\"\"\n    __tablename__ = \"users\"\n", "users",
         "Users of the site."},
        {"    __tablename__ = TABLE_NAME\n", std::nullopt, std::nullopt, true},
        {"    __tablename__ = f\"{PREFIX}users\"\n", std::nullopt, std::nullopt, true},
        {"    __tablename__ = make_name(\"users\")\n", std::nullopt, std::nullopt, true},
        {"    @declared_attr.directive\n    def __tablename__(cls):\n        return cls.__name__.lower()\n",
         std::nullopt, std::nullopt, true},
        {"    def __tablename__(cls):\n        return \"x\"\n", std::nullopt, std::nullopt, true},
        {"    __tablename__: str = \"users\"\n", "users", std::nullopt},
        {"    __tablename__ = 'a'\n    __tablename__ = 'b'\n", "b", std::nullopt},
        {"    __tablename__ = NAME\n    __tablename__ = 'b'\n", "b", std::nullopt},
        {"    x = 1\n    \"\"\"Not a docstring.\"\"\"\n", std::nullopt, std::nullopt},
        {"    __table__ = Table(\"people\", metadata)\n", "people", std::nullopt},
        {"    __table__ = Table(PEOPLE, metadata)\n", std::nullopt, std::nullopt, true},
        {"    pass\n", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const ClassBodyParts parts = parts_of(std::string(header) + "class A(Base):\n" + c.body);
        EXPECT_EQ(parts.tablename, c.tablename);
        EXPECT_EQ(parts.docstring, c.docstring);
        EXPECT_EQ(parts.tablename_computed, c.computed);
    }
}

// The cases show that nullable follows the annotation: a recognised non-Optional type such as int,
// bool, List or String(50) clears it, while Optional, quoted and other-named types leave it at its
// default. An explicit nullable= keyword only sets its given flag. An alias's arguments apply only
// with no call or a recognised one, so other(unique=True) drops intpk's primary_key. A bare
// imported Owner sets imported_type, but not once a mapped_column() is assigned.
TEST(ExtractModelClass, AnnotatedColumnArguments) {
    struct Case {
        const char* line;
        PyType type;
        std::function<void(ColumnArgs&)> expect;  // applied to default arguments
    };
    const PyType int_type = PyType::simple(PyType::Kind::Int);
    const Case cases[] = {
        {"id: Mapped[int] = mapped_column(nullable=True)", int_type,
         [](ColumnArgs& a) {
             a.nullable = false;
             a.nullable_true_given = true;
         }},
        {"name: Mapped[Optional[str]] = mapped_column()", PyType::optional(PyType::simple(PyType::Kind::Str)),
         [](ColumnArgs&) {}},
        {"name: Mapped[Optional[str]] = mapped_column(nullable=False)",
         PyType::optional(PyType::simple(PyType::Kind::Str)), [](ColumnArgs& a) { a.nullable_false_given = true; }},
        {"id: Mapped[int] = Column(Integer, primary_key=True)", int_type, [](ColumnArgs& a) { a.nullable = false; }},
        {"id: Mapped[int] = sa.orm.mapped_column(primary_key=True)", int_type,
         [](ColumnArgs& a) {
             a.nullable = false;
             a.primary_key = true;
         }},
        {"count: Mapped[int] = 0", int_type, [](ColumnArgs& a) { a.nullable = false; }},
        {"flag: bool = False", PyType::simple(PyType::Kind::Bool), [](ColumnArgs& a) { a.nullable = false; }},
        {"data: Mapped[JSONB]", PyType::other("JSONB"), [](ColumnArgs&) {}},
        {"owner: Mapped[Owner]", PyType::other("Owner"), [](ColumnArgs& a) { a.imported_type = true; }},
        {"owner: Mapped[Owner[int]]", PyType::other("Owner[int]"), [](ColumnArgs& a) { a.imported_type = true; }},
        {"owner: Mapped[\"Owner\"]", PyType::quoted("Owner"), [](ColumnArgs&) {}},
        {"owner: Mapped[Owner] = mapped_column()", PyType::other("Owner"), [](ColumnArgs&) {}},
        {"amount: Mapped[Decimal]", PyType::other("Decimal"), [](ColumnArgs&) {}},
        {"local: Mapped[Local]", PyType::other("Local"), [](ColumnArgs&) {}},
        {"id: Mapped[intpk]", PyType::other("intpk"), [](ColumnArgs& a) { a.primary_key = true; }},
        {"id: Mapped[intpk] = mapped_column(ForeignKey(\"a.b\"), nullable=True)", PyType::other("intpk"),
         [](ColumnArgs& a) {
             a.primary_key = true;
             a.nullable_true_given = true;
             a.foreign_key = ForeignKeyTarget{"a", "b", "a.b", {}};
         }},
        {"id: Mapped[intpk] = other(unique=True)", PyType::other("intpk"), [](ColumnArgs&) {}},
        {"id: Mapped[Annotated[int, mapped_column(unique=True)]]", int_type,
         [](ColumnArgs& a) {
             a.unique = true;
             a.nullable = false;
         }},
        {"tags: Mapped[List[str]] = mapped_column(nullable=False)", PyType::list("str"),
         [](ColumnArgs& a) {
             a.nullable = false;
             a.nullable_false_given = true;
         }},
        {"name: Mapped[String(50)] = mapped_column()", PyType::sql("String", {"50"}),
         [](ColumnArgs& a) { a.nullable = false; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const ClassBodyParts parts = parts_of(std::string(header) + "class A(Base):\n    " + c.line + "\n");
        ASSERT_EQ(parts.columns.size(), 1u);
        const ColumnInfo& column = parts.columns.begin()->second;
        EXPECT_EQ(column.py_type, c.type);
        ColumnArgs expected;
        c.expect(expected);
        // These lines carry no marks, so the expected foreign key's range is taken from the
        // result. A foreign key that is present on only one side still fails the comparison below.
        if (expected.foreign_key && column.args.foreign_key) expected.foreign_key->range = column.args.foreign_key->range;
        EXPECT_EQ(column.args, expected);
    }
}

// The later email assignment replaces the earlier one, and duplicate_columns records the earlier
// one by its name range (ranges[0]), while the kept column's range is the whole later assignment
// (ranges[2]). A bare Column with no call, an unannotated relationship, and assignments inside a
// method body produce nothing.
TEST(ExtractModelClass, RecordsRangesAndDisplacedColumns) {
    const Snippet snippet = parse_snippet(std::string(header) +
                                          "class A(Base):\n"
                                          "    «email» = Column(String)\n"
                                          "    «name»: Mapped[str] = mapped_column()\n"
                                          "    «email = Column(String, unique=True)»\n"
                                          "    «name»: Mapped[str] = relationship()\n"
                                          "    name: Mapped[str] = relationship(\"B\")\n"
                                          "    other = Column\n"
                                          "    plain = relationship(\"B\")\n"
                                          "    def method(self):\n"
                                          "        inner: Mapped[int] = mapped_column()\n");
    const ClassBodyParts parts = parts_of(snippet.text);
    EXPECT_EQ(parts.duplicate_columns, (std::vector<std::pair<std::string, NodeRange>>{{"email", snippet.ranges[0]}}));
    ASSERT_EQ(parts.columns.size(), 2u);
    EXPECT_TRUE(parts.columns.at("email").args.unique);
    EXPECT_EQ(parts.columns.at("email").range, snippet.ranges[2]);
    // An unannotated Column is expected to get the type other("Column").
    EXPECT_EQ(parts.columns.at("email").py_type, PyType::other("Column"));
    EXPECT_EQ(parts.columns.at("name").name_range, snippet.ranges[1]);
    // A column and a relationship of one name are both kept; the later
    // relationship replaces the earlier without a record.
    ASSERT_EQ(parts.relationships.size(), 1u);
    EXPECT_EQ(parts.relationships.at("name").target, "B");
    EXPECT_NE(parts.relationships.at("name").name_range, snippet.ranges[3]);
}

// A classic Column needs its callee bound by an import from sqlalchemy or its schema module; a
// star import does not count. The target must be a plain name that does not start with __. The
// cases show an unannotated mapped_column read as a column even without an import, but never with
// an attribute target.
TEST(ExtractModelClass, ClassicColumnsNeedAnImportedColumnCallee) {
    struct Case {
        const char* imports;
        const char* line;
        bool column;
    };
    const Case cases[] = {
        {"from sqlalchemy import Column\n", "x = Column(Integer)", true},
        {"import sqlalchemy as sa\n", "x = sa.Column(sa.Integer)", true},
        {"from sqlalchemy.schema import Column\n", "x = Column()", true},
        {"", "x = Column(Integer)", false},
        {"from sqlalchemy.sql import *\n", "x = Column(Integer)", false},
        {"from sqlalchemy import Column\n", "__x = Column(Integer)", false},
        {"from sqlalchemy import Column\n", "x.y = Column(Integer)", false},
        // An unannotated mapped_column is read as Column is.
        {"from sqlalchemy.orm import mapped_column\n", "x = mapped_column()", true},
        {"", "x = mapped_column(\"x\", ForeignKey(\"users.id\"))", true},
        {"from sqlalchemy.orm import mapped_column\n", "x.y = mapped_column()", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const ClassBodyParts parts = parts_of(std::string(c.imports) + "class A(Base):\n    " + c.line + "\n");
        EXPECT_EQ(parts.columns.size(), c.column ? 1u : 0u);
    }
}

// The target comes from the call's string argument when there is one, otherwise from the
// annotation; annotation_target always comes from the annotation. is_list holds for List[...] and
// list[...], but not when Optional wraps the list. sa.orm.relation is accepted like relationship.
// Mapped[int] gives an empty target and no annotation_target.
TEST(ExtractModelClass, ReadsRelationships) {
    struct Case {
        const char* line;
        std::string target;
        std::optional<std::string> annotation_target;
        bool is_list;
    };
    const Case cases[] = {
        {"addresses: Mapped[List[\"Address\"]] = relationship(back_populates=\"user\")", "Address", "Address", true},
        {"user: Mapped[\"User\"] = relationship(\"Person\")", "Person", "User", false},
        {"user: Mapped[Optional[User]] = sa.orm.relationship()", "User", "User", false},
        {"items: Mapped[list[Item]] = sa.orm.relation()", "Item", "Item", true},
        {"n: Mapped[int] = relationship()", "", std::nullopt, false},
        {"x: Mapped[Optional[List['A']]] = relationship()", "A", "A", false},
        // Parentheses around the value, for long lines, change nothing.
        {"users: Mapped[List[\"User\"]] = (relationship(back_populates=\"x\", viewonly=True))", "User", "User", true},
        {"user: Mapped[\"User\"] = (\n        # the owner\n        relationship(\"Person\")\n    )", "Person", "User",
         false},
        {"user: Mapped[\"User\"] = ((relationship()))", "User", "User", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const ClassBodyParts parts = parts_of(std::string(header) + "class A(Base):\n    " + c.line + "\n");
        ASSERT_EQ(parts.relationships.size(), 1u);
        EXPECT_TRUE(parts.columns.empty());
        const RelationshipInfo& rel = parts.relationships.begin()->second;
        EXPECT_EQ(rel.target, c.target);
        EXPECT_EQ(rel.annotation_target, c.annotation_target);
        EXPECT_EQ(rel.is_list, c.is_list);
    }

    // An unknown callee makes a column with default arguments, and a plain
    // assignment makes nothing.
    const ClassBodyParts other = parts_of(std::string(header) +
                                          "class A(Base):\n    x: Mapped[int] = rel(\"B\")\n    y = relationship(\"B\")\n");
    EXPECT_TRUE(other.relationships.empty());
    EXPECT_EQ(other.columns.size(), 1u);
}

TEST(ExtractModelClass, RecordsWhereTheAnnotationNamesItsTargetInAString) {
    struct Case {
        const char* line;  // «» around the class name the annotation names in a string, if any
        std::optional<std::string> annotation_target;
    };
    const Case cases[] = {
        {"user: Mapped[\"«User»\"] = relationship(\"User\")", "User"},
        {"user: Mapped['«User»'] = relationship()", "User"},
        {"users: Mapped[list[\"«User»\"]] = relationship()", "User"},
        {"users: Mapped[List[ '«User»' ]] = relationship()", "User"},
        {"user: Mapped[Optional[\"«User»\"]] = relationship()", "User"},
        {"user: Mapped[\"«User»\" | None] = relationship()", "User"},
        {"user: Mapped[\n        Optional[\"«User»\"]\n    ] = relationship()", "User"},
        {"user: Mapped[User] = relationship()", "User"},
        {"users: Mapped[list[User]] = relationship()", "User"},
        // What W405 compares with the target, whatever it names.
        {"user: Mapped[\"«list[User]»\"] = relationship()", "list[User]"},
        {"n: Mapped[int] = relationship()", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const Snippet snippet = parse_snippet(std::string(header) + "class A(Base):\n    " + c.line + "\n");
        const ClassBodyParts parts = parts_of(snippet.text);
        ASSERT_EQ(parts.relationships.size(), 1u);
        const RelationshipInfo& rel = parts.relationships.begin()->second;
        EXPECT_EQ(rel.annotation_target, c.annotation_target);
        // Cases without a mark expect no range; for example, Mapped[User] names its class without
        // a string.
        const std::optional<NodeRange> expected =
            snippet.ranges.empty() ? std::nullopt : std::optional<NodeRange>(snippet.ranges[0]);
        EXPECT_EQ(rel.annotation_target_range, expected);
    }
}

// Parentheses around a value are looked through for __tablename__, __table_args__, __abstract__
// and for column calls, even across lines. The last check shows that a one-element tuple is not
// read as its element.
TEST(ExtractModelClass, ReadsValuesThroughParentheses) {
    const ClassBodyParts parts = parts_of(std::string(header) +
                                          "class A(Base):\n"
                                          "    __tablename__ = (\"things\")\n"
                                          "    __table_args__ = (Index(\"ix\", \"a\"))\n"
                                          "    __abstract__ = (True)\n"
                                          "    id: Mapped[int] = (mapped_column(primary_key=True))\n"
                                          "    a = (\n        Column(Integer, unique=True)\n    )\n"
                                          "    b = (mapped_column(ForeignKey(\"users.id\")))\n");
    EXPECT_EQ(parts.tablename, "things");
    ASSERT_EQ(parts.table_args.size(), 1u);
    EXPECT_EQ(parts.table_args[0].kind, "Index");
    EXPECT_TRUE(parts.abstract);
    ASSERT_EQ(parts.columns.size(), 3u);
    EXPECT_TRUE(parts.columns.at("id").args.primary_key);
    EXPECT_TRUE(parts.columns.at("a").args.unique);
    ASSERT_TRUE(parts.columns.at("b").args.foreign_key);
    EXPECT_EQ(parts.columns.at("b").args.foreign_key->target, "users.id");
    // A tuple is no parenthesised value.
    EXPECT_TRUE(parts_of(std::string(header) + "class A(Base):\n    x = (Column(Integer),)\n").columns.empty());
}

// Only recognised bare calls in a tuple, or a single such call, are kept; sa.Index and the dict
// are dropped. The last assignment wins even when it yields no calls, and a list is not read at
// all.
TEST(ExtractModelClass, TableArgsKeepTheLastAssignment) {
    struct Case {
        const char* body;
        std::vector<std::string> kinds;
    };
    const Case cases[] = {
        {"    __table_args__ = (Index(\"ix\", \"a\"), sa.Index(\"b\"), UniqueConstraint(\"a\"), {\"schema\": \"x\"})\n",
         {"Index", "UniqueConstraint"}},
        {"    __table_args__ = CheckConstraint(\"a > 0\")\n", {"CheckConstraint"}},
        {"    __table_args__ = (Index(\"ix\", \"a\"),)\n    __table_args__ = {\"schema\": \"x\"}\n", {}},
        {"    __table_args__ = [Index(\"ix\", \"a\")]\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const ClassBodyParts parts = parts_of(std::string(header) + "class A(Base):\n" + c.body);
        std::vector<std::string> kinds;
        for (const TableArg& arg : parts.table_args) kinds.push_back(arg.kind);
        EXPECT_EQ(kinds, c.kinds);
    }
}

TEST(ExtractModelClass, MapperArgsMarkEarlierColumnsAsPrimaryKeys) {
    struct Case {
        const char* body;
        std::vector<std::string> primary;
    };
    const char* columns = "    id = Column(Integer)\n    code = Column(String)\n";
    const Case cases[] = {
        {"__mapper_args__ = {\"primary_key\": [id, code]}\n", {"code", "id"}},
        {"__mapper_args__ = {'primary_key': (\"id\",)}\n", {"id"}},
        {"__mapper_args__ = {\"primary_key\": \"code\"}\n", {"code"}},
        {"__mapper_args__ = {\"primary_key\": id}\n", {}},
        {"__mapper_args__ = {\"other\": [id]}\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const ClassBodyParts parts = parts_of(std::string(header) + "class A(Base):\n" + columns + "    " + c.body);
        std::vector<std::string> primary;
        for (const auto& [name, column] : parts.columns) {
            if (column.args.primary_key) primary.push_back(name);
        }
        EXPECT_EQ(primary, c.primary);
    }
    const ClassBodyParts before = parts_of(std::string(header) + "class A(Base):\n    __mapper_args__ = {\"primary_key\": [id]}\n" + columns);
    EXPECT_FALSE(before.columns.at("id").args.primary_key);
}

// Table columns need a first argument that is a string and a Column or sa.Column callee;
// Column(name_var, ...) and Other(...) are skipped. The second id replaces the first, so
// primary_key is lost, and the first is recorded by the range of its name string. The table name
// is read only from a first positional string, and __abstract__ counts only as literal True.
TEST(ExtractModelClass, TableDefinitionColumns) {
    const Snippet snippet = parse_snippet(std::string(header) +
                                          "class A(Base):\n"
                                          "    __table__ = Table(\n"
                                          "        \"users\", metadata,\n"
                                          "        «Column(«\"id\"», Integer, primary_key=True)»,\n"
                                          "        sa.Column(\"email\", String, ForeignKey(\"x.y\")),\n"
                                          "        Column(name_var, String),\n"
                                          "        Other(\"z\"),\n"
                                          "        «Column(«\"id\"», Integer)»,\n"
                                          "    )\n"
                                          "    __abstract__ = True\n");
    const ClassBodyParts parts = parts_of(snippet.text);
    EXPECT_EQ(parts.tablename, "users");
    EXPECT_TRUE(parts.abstract);
    ASSERT_EQ(parts.columns.size(), 2u);
    const ColumnInfo& id = parts.columns.at("id");
    EXPECT_FALSE(id.args.primary_key);
    EXPECT_EQ(id.range, snippet.ranges[2]);
    EXPECT_EQ(id.name_range, snippet.ranges[3]);
    EXPECT_EQ(parts.duplicate_columns, (std::vector<std::pair<std::string, NodeRange>>{{"id", snippet.ranges[1]}}));
    EXPECT_TRUE(parts.columns.at("email").args.foreign_key);

    const ClassBodyParts keyword_first =
        parts_of(std::string(header) + "class A(Base):\n    __table__ = Table(name=\"x\", schema=\"users\")\n");
    EXPECT_EQ(keyword_first.tablename, std::nullopt);
    EXPECT_FALSE(parts_of(std::string(header) + "class A(Base):\n    __abstract__ = 1\n").abstract);
}

}  // namespace
}  // namespace tavrik::parsing
