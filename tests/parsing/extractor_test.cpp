/*
 * Tests parse_python_file, which reads Python source together with its syntax tree and returns one
 * ModelInfo record per mapped class, in source order. Each test puts a fixed import header before
 * a snippet, parses the result with parse_python and checks two things: which classes count as
 * models, and what their records hold. The records carry the table name, docstring, bases, source
 * ranges, columns, relationships and table arguments. In marked snippets, parse_snippet strips the
 * « » markers and returns the plain text in snippet.text and the enclosed spans in snippet.ranges,
 * in the order their opening markers appear. Further tests cover columns inherited from same-file
 * bases, workspace alias lookups, hostile or very large input and an empty tree.
 */
#include "parsing/extractor.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/printers.hpp"
#include "../support/snippet.hpp"

namespace tavrik::parsing {
namespace {

using testing::parse_snippet;
using testing::Snippet;

// Imports put before every snippet so that DeclarativeBase, Column, Mapped and the rest resolve to
// their library names; the header declares no class, so it adds no model of its own.
const char* const header =
    "from typing import Annotated, List\n"
    "import sqlalchemy as sa\n"
    "from sqlalchemy import Column, Integer, String\n"
    "from sqlalchemy.orm import DeclarativeBase, MappedAsDataclass, Mapped, mapped_column, relationship\n";

// Builds the tree with parse_python and hands the same text and tree to parse_python_file; aliases
// defaults to an empty AliasLookup unless a test passes its own.
std::vector<ModelInfo> models_of(const std::string& source, const AliasLookup& aliases = {}) {
    return parse_python_file(source, parse_python(source), aliases);
}

// Keeps the order of the models, so comparing the returned names also checks that models come out
// in source order.
std::vector<std::string> names_of(const std::vector<ModelInfo>& models) {
    std::vector<std::string> names;
    for (const ModelInfo& m : models) names.push_back(m.name);
    return names;
}

// A std::map iterates in key order, so every expected column list in these tests is sorted by
// name, not by declaration order.
std::vector<std::string> keys_of(const std::map<std::string, ColumnInfo>& columns) {
    std::vector<std::string> keys;
    for (const auto& [key, column] : columns) keys.push_back(key);
    return keys;
}

// Each case gives the expected model names in order; an empty list means no class in the snippet
// is a model.
TEST(ParsePythonFile, DiscoversModels) {
    struct Case {
        const char* name;
        const char* source;
        std::vector<std::string> models;
    };
    // A same-file base is recognised through any spelling of DeclarativeBase, including a
    // qualified or aliased one. A base that is imported or made by a call counts only for classes
    // that set __tablename__ or __table__. In the imported case, A sets neither, so only B and C
    // come out.
    const Case cases[] = {
        {"derives from a same-file declarative base",
         "class Base(DeclarativeBase):\n    pass\nclass User(Base):\n    pass\n", {"User"}},
        {"qualified declarative base", "class Base(sa.orm.DeclarativeBase): pass\nclass User(Base): pass\n", {"User"}},
        {"no-metaclass base", "from sqlalchemy.orm import DeclarativeBaseNoMeta as B\nclass Base(B): pass\nclass U(Base): pass\n",
         {"U"}},
        {"extension declarative base",
         "from sqlalchemy.ext.declarative import DeclarativeBase as D\nclass Base(D): pass\nclass U(Base): pass\n", {"U"}},
        {"dataclass base alone", "class Base(MappedAsDataclass): pass\nclass U(Base): pass\n", {"U"}},
        {"dataclass with declarative base", "class Base(MappedAsDataclass, DeclarativeBase): pass\nclass U(Base): pass\n",
         {"U"}},
        {"dataclass with another class is no base", "class Base(MappedAsDataclass, Other): pass\nclass U(Base): pass\n",
         {}},
        {"imported base needs a table name",
         "from app.db import Base\nclass A(Base): pass\nclass B(Base):\n    __tablename__ = 'b'\n"
         "class C(Base):\n    __table__: object = make()\n",
         {"B", "C"}},
        {"base made by a function call", "Base = declarative_base()\nclass A(Base): pass\nclass B(Base):\n    __table__ = t\n",
         {"B"}},
        {"two bases of one name", "class Base(DeclarativeBase): pass\nclass Base(DeclarativeBase): pass\nclass U(Base): pass\n",
         {"U"}},
        {"models in source order",
         "class Base(DeclarativeBase): pass\nclass Z(Base): pass\nclass Other: pass\nclass A(Base): pass\n", {"Z", "A"}},
        {"dotted superclass text is not a base name",
         "class Base(DeclarativeBase): pass\nclass A(models.Base): pass\n", {}},
        {"nested and conditional classes are never models",
         "class Base(DeclarativeBase): pass\nif x:\n    class B(Base): pass\n"
         "def f():\n    class C(Base): pass\nclass D:\n    class E(Base): pass\n",
         {}},
        {"decorated classes are read as if undecorated",
         "@dataclass\nclass Base(DeclarativeBase): pass\n@generic_repr('id')\n@other.decorator\nclass A(Base): pass\n"
         "@registry.mapped\nclass B:\n    __tablename__ = 'b'\n@decorate\ndef not_a_class(): pass\n",
         {"A", "B"}},
        {"abstract class produces no model",
         "class Base(DeclarativeBase): pass\nclass A(Base):\n    __abstract__ = True\n", {}},
    };
    // All cases share one EXPECT, so SCOPED_TRACE tags any failure with the name of the case that
    // produced it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(names_of(models_of(std::string(header) + c.source)), c.models);
    }
}

// The email column is assigned twice. The second, marked assignment is the one kept in columns,
// and the repeat goes to duplicate_columns.
TEST(ParsePythonFile, FillsTheModelRecord) {
    // ranges[0] spans the whole class from the class keyword to the end of its body, ranges[1] is
    // the class name, and ranges[2] is the name on the second email line.
    const Snippet snippet = parse_snippet(std::string(header) +
                                          "class Base(DeclarativeBase): pass\n"
                                          "«class «User»(Base, sa.Mixin, metaclass=Meta):\n"
                                          "    \"\"\"People.\"\"\"\n"
                                          "    __tablename__ = \"users\"\n"
                                          "    __table_args__ = (Index(\"ix\", \"email\"),)\n"
                                          "    email = Column(String)\n"
                                          "    «email» = Column(String)»\n");
    const auto models = models_of(snippet.text);
    ASSERT_EQ(models.size(), 1u);
    const ModelInfo& user = models[0];
    EXPECT_EQ(user.name, "User");
    EXPECT_EQ(user.tablename, "users");
    EXPECT_EQ(user.docstring, "People.");
    // Bases keep the source text of every argument in order, and keyword arguments such as
    // metaclass=Meta are included.
    EXPECT_EQ(user.bases, (std::vector<std::string>{"Base", "sa.Mixin", "metaclass=Meta"}));
    EXPECT_EQ(user.class_range, snippet.ranges[0]);
    EXPECT_EQ(user.name_range, snippet.ranges[1]);
    EXPECT_EQ(keys_of(user.columns), (std::vector<std::string>{"email"}));
    EXPECT_EQ(user.columns.at("email").name_range, snippet.ranges[2]);
    // A name assigned twice in one class body gives exactly one duplicate entry here.
    ASSERT_EQ(user.duplicate_columns.size(), 1u);
    ASSERT_EQ(user.table_args.size(), 1u);
    EXPECT_TRUE(user.relationships.empty());
}

// The markers start at the class keyword, so the class range leaves out the decorators above it.
TEST(ParsePythonFile, DecoratedModelKeepsTheRangesOfItsClass) {
    const Snippet snippet = parse_snippet(std::string(header) +
                                          "class Base(DeclarativeBase): pass\n"
                                          "@generic_repr(\"id\")\n"
                                          "@other\n"
                                          "«class «Query»(Base):\n"
                                          "    __tablename__ = \"queries\"\n"
                                          "    id: Mapped[int] = mapped_column(primary_key=True)»\n");
    const auto models = models_of(snippet.text);
    ASSERT_EQ(models.size(), 1u);
    EXPECT_EQ(models[0].class_range, snippet.ranges[0]);
    EXPECT_EQ(models[0].name_range, snippet.ranges[1]);
    EXPECT_EQ(models[0].tablename, "queries");
    // The Mapped annotation combined with mapped_column(primary_key=True) is enough to set
    // args.primary_key.
    EXPECT_TRUE(models[0].columns.at("id").args.primary_key);
}

// The whole record is compared with a default ModelInfo, so any field that gets filled for a
// pass-only class fails the test; tablename, docstring, columns and relationships must all stay
// empty.
TEST(ParsePythonFile, PassOnlyModelHasEmptyParts) {
    const Snippet snippet =
        parse_snippet(std::string(header) + "class Base(DeclarativeBase): pass\n«class «User»(Base):\n    pass»\n");
    const auto models = models_of(snippet.text);
    ASSERT_EQ(models.size(), 1u);
    ModelInfo expected;
    expected.name = "User";
    expected.bases = {"Base"};
    expected.class_range = snippet.ranges[0];
    expected.name_range = snippet.ranges[1];
    // Read alone, with no class of the workspace to follow, its MetaData is unknown.
    expected.metadata_roots = {"?"};
    EXPECT_EQ(models[0], expected);
}

// Columns of same-file base classes are merged into the model's own. The cases show which bases
// are followed and that cyclic bases still terminate.
TEST(ParsePythonFile, InheritsFromSameFileBases) {
    struct Case {
        const char* name;
        const char* source;  // the model under test is named M
        std::vector<std::string> columns;
    };
    // Worked example for "mixin's own bases, depth first": M(Base, B) reaches B and then A through
    // B, which gives a and b. In the table case, Parent sets __tablename__, so neither its p nor
    // Root's r reaches M.
    const Case cases[] = {
        {"declarative base attributes",
         "class Base(DeclarativeBase):\n    id: Mapped[int] = mapped_column(primary_key=True)\n"
         "class M(Base):\n    name: Mapped[str]\n",
         {"id", "name"}},
        {"mixin after the base",
         "class Base(DeclarativeBase): pass\nclass Stamp:\n    created = Column(Integer)\nclass M(Base, Stamp): pass\n",
         {"created"}},
        {"mixin's own bases, depth first",
         "class Base(DeclarativeBase): pass\nclass A:\n    a = Column(Integer)\nclass B(A):\n    b = Column(Integer)\n"
         "class M(Base, B): pass\n",
         {"a", "b"}},
        {"abstract base",
         "class Base(DeclarativeBase): pass\nclass Abs(Base):\n    __abstract__ = True\n    x = Column(Integer)\n"
         "class M(Abs):\n    __tablename__ = 'm'\n",
         {"x"}},
        {"base with a table contributes nothing, nor do its bases",
         "class Base(DeclarativeBase): pass\nclass Root:\n    r = Column(Integer)\n"
         "class Parent(Root):\n    __tablename__ = 'p'\n    p = Column(Integer)\nclass M(Base, Parent): pass\n",
         {}},
        {"self-derived class terminates", "class Base(DeclarativeBase): pass\nclass M(M, Base):\n    x = Column(Integer)\n",
         {"x"}},
        {"mutually derived classes terminate",
         "class Base(DeclarativeBase): pass\nclass A(B):\n    a = Column(Integer)\nclass B(A):\n    b = Column(Integer)\n"
         "class M(Base, A): pass\n",
         {"a", "b"}},
        {"subscripted mixin",
         "class Base(DeclarativeBase): pass\nclass Mixin:\n    x = Column(Integer)\nclass M(Base, Mixin[int]): pass\n",
         {"x"}},
        {"imported and dotted bases are not followed",
         "from app import Mixin\nclass Base(DeclarativeBase): pass\nclass M(Base, Mixin, sa.Thing): pass\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto models = models_of(std::string(header) + c.source);
        // Other classes in a snippet, such as Abs, may also come out as models, so M is found by
        // its name.
        const ModelInfo* m = nullptr;
        for (const ModelInfo& model : models) {
            if (model.name == "M") m = &model;
        }
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(keys_of(m->columns), c.columns);
        // No case assigns a name twice within one class, so duplicate_columns must stay empty.
        // This holds even where a cycle reaches the same class again.
        EXPECT_TRUE(m->duplicate_columns.empty());
    }
}

// Worked trace: x is defined on Deep with index and on First with unique, and First's own
// definition wins. y is defined on Deep, reached through First, and on Second; First comes before
// Second, so Deep's indexed y wins. z on Second is a primary key, but M defines its own plain z,
// which wins.
TEST(ParsePythonFile, InheritancePrecedence) {
    const Snippet snippet = parse_snippet(std::string(header) +
                                          "class Base(DeclarativeBase): pass\n"
                                          "class Deep:\n"
                                          "    x = Column(Integer, index=True)\n"
                                          "    y = Column(Integer, index=True)\n"
                                          "class First(Deep):\n"
                                          "    «x» = Column(Integer, unique=True)\n"
                                          "    owner: Mapped['Owner'] = relationship()\n"
                                          "class Second:\n"
                                          "    y = Column(Integer, primary_key=True)\n"
                                          "    z = Column(Integer, primary_key=True)\n"
                                          "class M(Base, First, Second):\n"
                                          "    «z» = Column(Integer)\n");
    const auto models = models_of(snippet.text);
    ASSERT_EQ(models.size(), 1u);
    const ModelInfo& m = models[0];
    ASSERT_EQ(keys_of(m.columns), (std::vector<std::string>{"x", "y", "z"}));
    EXPECT_TRUE(m.columns.at("x").args.unique);           // a base's own wins over its ancestors
    EXPECT_EQ(m.columns.at("x").name_range, snippet.ranges[0]);  // inherited ranges stay in the base
    EXPECT_TRUE(m.columns.at("y").args.index);            // the first superclass's line wins
    EXPECT_FALSE(m.columns.at("z").args.primary_key);     // the model's own wins
    EXPECT_EQ(m.columns.at("z").name_range, snippet.ranges[1]);
    // Relationships are inherited as well: owner comes from First, and its target is the string
    // inside Mapped['Owner'].
    ASSERT_EQ(m.relationships.size(), 1u);
    EXPECT_EQ(m.relationships.at("owner").target, "Owner");
}

// The lookup records every name it is asked about and answers only for intpk, with a primary key;
// its second argument is ignored.
TEST(ParsePythonFile, WorkspaceAliasesReachImportedNames) {
    AliasColumnArgs workspace_pk;
    workspace_pk.primary_key = true;
    std::vector<std::string> asked;
    const AliasLookup lookup = [&](const std::string& name, const std::string&) -> std::optional<AliasColumnArgs> {
        asked.push_back(name);
        if (name == "intpk") return workspace_pk;
        return std::nullopt;
    };
    struct Case {
        const char* name;
        const char* source;
        bool primary_key;  // of `id: Mapped[intpk]` and of `alt: Mapped[alt_pk]`
        bool unique;
        bool alt_primary_key;
    };
    // In the renamed case, alt_pk is looked up by the name intpk, so alt gets the primary key. id
    // names intpk, which is not bound in that file, so id gets nothing. In the own-alias case, the
    // file's Annotated intpk makes id unique and not a primary key.
    const Case cases[] = {
        {"imported alias", "from app.types import intpk\n", true, false, false},
        {"own alias wins", "from app.types import intpk\nintpk = Annotated[int, mapped_column(unique=True)]\n", false,
         true, false},
        // The alias is looked up by the name its module defines.
        {"imported under another name", "from app.types import intpk as alt_pk\n", false, false, true},
        {"not imported", "", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The lambda captures asked by reference across all cases, so it is cleared before each
        // one.
        asked.clear();
        const std::string source = std::string(header) + c.source +
                                   "class Base(DeclarativeBase): pass\nclass M(Base):\n    id: Mapped[intpk]\n"
                                   "    alt: Mapped[alt_pk]\n";
        const auto models = models_of(source, lookup);
        ASSERT_EQ(models.size(), 1u);
        EXPECT_EQ(models[0].columns.at("id").args.primary_key, c.primary_key);
        EXPECT_EQ(models[0].columns.at("id").args.unique, c.unique);
        EXPECT_EQ(models[0].columns.at("alt").args.primary_key, c.alt_primary_key);
        // Only names brought in by `from ... import` are looked up, and a
        // file's own alias is never looked up.
        for (const std::string& name : asked) {
            EXPECT_NE(name, "M");
            EXPECT_NE(name, "sa");
            if (std::string(c.name) == "own alias wins") {
                EXPECT_NE(name, "intpk");
            }
        }
    }
}

// Each case must finish and still give the expected number of models. Base itself is never a
// model, so a case with no other class expects zero.
TEST(ParsePythonFile, SurvivesHostileInput) {
    const std::string model = std::string(header) + "class Base(DeclarativeBase): pass\n";
    // The chain runs from M0 to M99999, each class deriving from the one before. Only User derives
    // from Base, so the only column it can inherit is root, which sits 100000 classes down the
    // chain.
    std::string deep_inheritance = model + "class M0:\n    root = Column(Integer)\n";
    const int chain = 100000;
    for (int i = 1; i < chain; ++i) {
        deep_inheritance += "class M" + std::to_string(i) + "(M" + std::to_string(i - 1) + "): pass\n";
    }
    deep_inheritance += "class User(Base, M" + std::to_string(chain - 1) + "): pass\n";

    struct Case {
        const char* name;
        std::string source;
        size_t models;
    };
    // Two classes with broken bytes give one model between them. Unterminated or short triple
    // quotes still leave U as a model.
    const Case cases[] = {
        {"invalid UTF-8 and NUL bytes",
         model + "class U\xff(Base):\n    x\0 = Column(\xfe)\nclass V(Base):\n    n\xc3: Mapped[\xff] = mapped_column()\n",
         1},
        {"unterminated docstring", model + "class U(Base):\n    \"\"\"\n", 1},
        {"short triple quotes", model + "class U(Base):\n    \"\"\"\"\n    __tablename__ = '''\n", 1},
        {"deep parentheses", model + "x = " + std::string(100000, '(') + std::string(100000, ')') + "\n", 0},
        {"deep lists", model + "class U(Base):\n    x: Mapped[int] = mapped_column(default=" + std::string(100000, '[') +
                           std::string(100000, ']') + ")\n",
         1},
        {"deep annotation", model + "class U(Base):\n    x: Mapped[" + std::string(100000, '(') + "int" +
                                std::string(100000, ')') + "]\n",
         1},
        {"long inheritance chain", deep_inheritance, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto models = models_of(c.source);
        EXPECT_EQ(models.size(), c.models);
    }
    // The chain is read again to check that root on M0 reaches User through every class of the
    // chain.
    const auto chained = models_of(deep_inheritance);
    ASSERT_EQ(chained.size(), 1u);
    EXPECT_EQ(keys_of(chained[0].columns), (std::vector<std::string>{"root"}));
}

// Adds Thing0, Thing1, and so on until the text passes 10 MiB. count ends as the number of classes
// added, and each class must be a model with id and name as columns and owner as a relationship.
TEST(ParsePythonFile, ReadsALargeFile) {
    std::string source = std::string(header) + "class Base(DeclarativeBase): pass\n";
    const std::string body =
        "(Base):\n    __tablename__ = 'things'\n    id: Mapped[int] = mapped_column(primary_key=True)\n"
        "    name: Mapped[str] = mapped_column(String(50), nullable=False, default=\"x\")\n"
        "    owner: Mapped['Owner'] = relationship(back_populates='things')\n";
    // Each pass through the loop appends one class, so count always equals the number of expected
    // models.
    size_t count = 0;
    while (source.size() < 10 * 1024 * 1024) {
        source += "class Thing" + std::to_string(count++) + body;
    }
    const auto models = models_of(source);
    ASSERT_EQ(models.size(), count);
    EXPECT_EQ(models.back().columns.size(), 2u);
    EXPECT_EQ(models.back().relationships.size(), 1u);
}

// With an empty SyntaxTree, both readers return nothing even though the text holds a class or an
// assignment: results come from the tree, not from the text alone.
TEST(ParsePythonFile, EmptyTreeGivesNothing) {
    EXPECT_TRUE(parse_python_file("class A(B): pass\n", SyntaxTree{}, {}).empty());
    EXPECT_TRUE(collect_file_type_aliases("x = 1\n", SyntaxTree{}).empty());
}

}  // namespace
}  // namespace tavrik::parsing
