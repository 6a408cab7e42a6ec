/*
 * Checks how models in one file take columns, relationships, table arguments and table naming from
 * base classes in other files of the same project. Each case extracts every file and adds its
 * classes to a ClassIndex under the file's URI. inherit_workspace_bases then completes a file's
 * extraction against that index. In these cases the path under each URI is what the imports such
 * as from app.db or from ..db are matched against. Results are compared by model name, column
 * names in order, and the incomplete flag.
 */
#include "parsing/workspace_classes.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../support/printers.hpp"
#include "../support/snippet.hpp"
#include "parsing/extractor.hpp"

namespace tavrik::parsing {
namespace {

using testing::parse_snippet;
using testing::Snippet;

// One project file as the tests hand it over: its URI and its source text.
struct File {
    std::string uri;
    std::string text;
};

// A shared base module in which Model is abstract, so it has no table of its own and passes its id
// column on to subclasses.
const char* const kDb = R"py(from sqlalchemy.orm import DeclarativeBase, Mapped, mapped_column


class Base(DeclarativeBase):
    pass


class Model(Base):
    __abstract__ = True
    id: Mapped[int] = mapped_column(primary_key=True)
)py";

// Every file extracted, their classes known to all, then every model
// completed: the models by name.
std::map<std::string, ModelInfo> complete_models(const std::vector<File>& files) {
    // The two loops must stay apart: every class is indexed before any file inherits, or a base in
    // a file listed later would not be found.
    std::vector<FileExtraction> extractions;
    ClassIndex classes;
    for (const File& f : files) {
        extractions.push_back(extract_python_file(f.text, parse_python(f.text), {}));
        // The index gets its own shared copy of the class list, so a later push_back that moves
        // the extractions cannot leave it pointing at freed storage.
        classes.add(f.uri, std::make_shared<const std::vector<WorkspaceClass>>(extractions.back().classes));
    }
    std::map<std::string, ModelInfo> out;
    for (std::size_t i = 0; i < files.size(); ++i) {
        inherit_workspace_bases(extractions[i], files[i].uri, classes);
        // Models are moved out only after their file is completed. A later file with a model of
        // the same name replaces the earlier entry, so each case defines its model under test, M,
        // once.
        for (ModelInfo& m : extractions[i].models) out.insert_or_assign(m.name, std::move(m));
    }
    return out;
}

std::vector<std::string> column_names(const ModelInfo& m) {
    std::vector<std::string> out;
    // Names come out in the iteration order of columns, which the expected lists must match.
    for (const auto& [name, column] : m.columns) out.push_back(name);
    return out;
}

TEST(InheritWorkspaceBases, FindsBasesInOtherFilesThroughTheirImports) {
    struct Case {
        const char* name;
        std::vector<File> files;  // the model under test is M
        std::vector<std::string> columns;
        bool incomplete;
    };
    const std::string header = "from sqlalchemy.orm import Mapped, mapped_column\n";
    // M is in the last file of each case. Bases are found through from-imports, relative imports,
    // whole-module and package imports, re-exports from a package, star imports and
    // declarative_base(cls=...), and the imported module's class wins over a namesake elsewhere. A
    // base with its own __tablename__ gives no columns, and bases deriving from each other still
    // end. A library's class, an object's attribute, a missing class, or a chain that reaches an
    // unknown class sets the flag. Columns found before that point are kept.
    const Case cases[] = {
        {"abstract base of another file",
         {{"file:///p/app/db.py", kDb},
          {"file:///p/app/m.py", header + "from app.db import Model\nclass M(Model):\n    __tablename__ = 'm'\n"
                                          "    name: Mapped[str]\n"}},
         {"id", "name"},
         false},
        {"chain through three files",
         {{"file:///p/app/stamp.py", header + "class Stamped:\n    created: Mapped[int]\n"},
          {"file:///p/app/db.py", header + "from app.stamp import Stamped\nclass Model(Stamped):\n"
                                           "    id: Mapped[int] = mapped_column(primary_key=True)\n"},
          {"file:///p/app/m.py", header + "from app.db import Model\nclass M(Model):\n    __tablename__ = 'm'\n"}},
         {"created", "id"},
         false},
        {"relative import",
         {{"file:///p/app/db.py", kDb},
          {"file:///p/app/models/m.py", header + "from ..db import Model\nclass M(Model):\n    __tablename__ = 'm'\n"}},
         {"id"},
         false},
        {"module imported whole",
         {{"file:///p/app/db.py", kDb},
          {"file:///p/app/m.py", header + "import app.db\nclass M(app.db.Model):\n    __tablename__ = 'm'\n"}},
         {"id"},
         false},
        {"module imported from its package",
         {{"file:///p/app/db/__init__.py", kDb},
          {"file:///p/app/m.py", header + "from app import db\nclass M(db.Model):\n    __tablename__ = 'm'\n"}},
         {"id"},
         false},
        {"the imported module's class wins over a namesake",
         {{"file:///p/app/db.py", kDb},
          {"file:///p/aaa/db.py", header + "class Model:\n    other: Mapped[int]\n"},
          {"file:///p/app/m.py", header + "from app.db import Model\nclass M(Model):\n    __tablename__ = 'm'\n"}},
         {"id"},
         false},
        {"re-exported from the package",
         {{"file:///p/app/models/base.py", kDb},
          {"file:///p/app/m.py", header + "from app.models import Model\nclass M(Model):\n    __tablename__ = 'm'\n"}},
         {"id"},
         false},
        {"star import",
         {{"file:///p/app/db.py", kDb},
          {"file:///p/app/m.py", header + "from app.db import *\nclass M(Model):\n    __tablename__ = 'm'\n"}},
         {"id"},
         false},
        {"declarative_base() and SQLAlchemy's own mixins are complete",
         {{"file:///p/app/db.py", "from sqlalchemy.orm import declarative_base\nBase = declarative_base()\n"},
          {"file:///p/app/m.py", header + "from typing import Generic\nfrom sqlalchemy.ext.asyncio import AsyncAttrs\n"
                                          "from app.db import Base\nclass M(Base, AsyncAttrs, Generic[T], object):\n"
                                          "    __tablename__ = 'm'\n    id: Mapped[int] = mapped_column(primary_key=True)\n"}},
         {"id"},
         false},
        {"declarative_base(cls=...) gives the class's attributes",
         {{"file:///p/app/db.py", header + "from sqlalchemy.orm import declarative_base\nclass Common:\n"
                                           "    id: Mapped[int] = mapped_column(primary_key=True)\n"
                                           "Base = declarative_base(cls=Common)\n"},
          {"file:///p/app/m.py", header + "from app.db import Base\nclass M(Base):\n    __tablename__ = 'm'\n"}},
         {"id"},
         false},
        {"a base with its own table gives nothing",
         {{"file:///p/app/db.py", header + "class Parent(Base):\n    __tablename__ = 'p'\n    p: Mapped[int]\n"},
          {"file:///p/app/m.py", header + "from app.db import Parent\nclass M(Parent):\n    __tablename__ = 'm'\n"}},
         {},
         false},
        {"bases deriving from each other end",
         {{"file:///p/app/a.py", header + "from app.b import B\nclass A(B):\n    a: Mapped[int]\n"},
          {"file:///p/app/b.py", header + "from app.a import A\nclass B(A):\n    b: Mapped[int]\n"},
          {"file:///p/app/m.py", header + "from app.a import A\nclass M(A):\n    __tablename__ = 'm'\n"}},
         {"a", "b"},
         false},
        {"a library's class",
         {{"file:///p/app/m.py", header + "from sqlalchemy_utils import Timestamp\nclass M(Timestamp):\n"
                                          "    __tablename__ = 'm'\n    own: Mapped[int]\n"}},
         {"own"},
         true},
        {"an object's attribute",
         {{"file:///p/app/m.py", header + "from flask_sqlalchemy import SQLAlchemy\ndb = SQLAlchemy()\n"
                                          "class M(db.Model):\n    __tablename__ = 'm'\n"}},
         {},
         true},
        {"a project module without that class",
         {{"file:///p/app/db.py", kDb},
          {"file:///p/app/m.py", header + "from app.db import Gone\nclass M(Gone):\n    __tablename__ = 'm'\n"}},
         {},
         true},
        {"a base whose own base is unknown",
         {{"file:///p/app/db.py", header + "from lib import Mixin\nclass Model(Mixin):\n    id: Mapped[int]\n"},
          {"file:///p/app/m.py", header + "from app.db import Model\nclass M(Model):\n    __tablename__ = 'm'\n"}},
         {"id"},
         true},
        {"a base bound to an object's attribute",
         {{"file:///p/app/db.py", "from flask_sqlalchemy import SQLAlchemy\ndb = SQLAlchemy()\nModel = db.Model\n"},
          {"file:///p/app/m.py", header + "from app.db import Model\nclass M(Model):\n    __tablename__ = 'm'\n"}},
         {},
         true},
    };
    // complete_models runs both passes for the case's files. ASSERT_TRUE leaves the whole test,
    // not only this case, when M is missing, so at() below never throws.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::map<std::string, ModelInfo> models = complete_models(c.files);
        ASSERT_TRUE(models.contains("M"));
        const ModelInfo& m = models.at("M");
        EXPECT_EQ(column_names(m), c.columns);
        EXPECT_EQ(m.columns_incomplete, c.incomplete);
    }
}

TEST(InheritWorkspaceBases, TableArgumentsComeFromTheFirstBaseThatHasThem) {
    // Tenanted carries a __table_args__ tuple of one constraint, plus the two columns it names.
    const std::string base =
        "from sqlalchemy import UniqueConstraint\nfrom sqlalchemy.orm import Mapped\n"
        "class Tenanted:\n    __table_args__ = (UniqueConstraint('tenant_id', 'slug', name='uq'),)\n"
        "    tenant_id: Mapped[int]\n    slug: Mapped[str]\n";
    struct Case {
        const char* name;
        const char* model;
        std::size_t table_args;
    };
    // The model either inherits that single entry or, by setting its own __table_args__, even an
    // empty dict, ends with none.
    const Case cases[] = {
        {"inherited", "from app.base import Tenanted\nclass M(Tenanted):\n    __tablename__ = 'm'\n", 1},
        {"the model's own win, even empty",
         "from app.base import Tenanted\nclass M(Tenanted):\n    __tablename__ = 'm'\n    __table_args__ = {}\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The base file sits at app/base.py so that the model's from app.base import finds it.
        const auto models = complete_models({{"file:///p/app/base.py", base}, {"file:///p/app/m.py", c.model}});
        EXPECT_EQ(models.at("M").table_args.size(), c.table_args);
    }
}

TEST(InheritWorkspaceBases, WhatComesFromAnotherFileSitsAtTheBaseNameAndOffersNoEdit) {
    // Owned's column, foreign key and relationship all come from another file, so no range of
    // theirs can point into m.py.
    const std::string base =
        "from sqlalchemy import ForeignKey\nfrom sqlalchemy.orm import Mapped, mapped_column, relationship\n"
        "class Owned:\n    owner_id: Mapped[int] = mapped_column(ForeignKey('users.id'))\n"
        "    owner: Mapped['User'] = relationship(back_populates='things', cascade='delete-orphan')\n";
    // As the ranges are used below, the first marked range is Owned in the base list and the
    // second is the name own.
    const Snippet model = parse_snippet(
        "from sqlalchemy.orm import Mapped\nfrom app.base import Owned\nclass M(«Owned»):\n"
        "    __tablename__ = 'm'\n    «own»: Mapped[int]\n");
    const auto models = complete_models({{"file:///p/app/base.py", base}, {"file:///p/app/m.py", model.text}});
    const ModelInfo& m = models.at("M");
    const NodeRange at = model.ranges[0];

    // Everything inherited, the column name, the whole column and its foreign key, is placed at
    // the base name, while the foreign key's target text is still read from the other file.
    const ColumnInfo& owner_id = m.columns.at("owner_id");
    EXPECT_EQ(owner_id.name_range, at);
    EXPECT_EQ(owner_id.range, at);
    ASSERT_TRUE(owner_id.args.foreign_key);
    EXPECT_EQ(owner_id.args.foreign_key->range, at);
    EXPECT_EQ(owner_id.args.foreign_key->target, "users.id");

    // The relationship keeps its back_populates text, but it has no range for back_populates,
    // cascade or target, since an edit there would land in the other file.
    const RelationshipInfo& owner = m.relationships.at("owner");
    EXPECT_EQ(owner.name_range, at);
    EXPECT_EQ(owner.range, at);
    EXPECT_EQ(owner.back_populates, "things");
    EXPECT_FALSE(owner.back_populates_range);
    EXPECT_FALSE(owner.cascade_range);
    EXPECT_FALSE(owner.target_range);

    // A column the model defines itself keeps its own name range.
    EXPECT_EQ(m.columns.at("own").name_range, model.ranges[1]);
}

TEST(ExtractPythonFile, ModuleLevelTableCallsDeclareTables) {
    struct Case {
        const char* name;
        const char* source;
        std::vector<std::string> tables;
    };
    // A table is declared only by a module-level call of SQLAlchemy's Table, imported or qualified
    // through an alias, whose first positional argument is a non-empty plain string. A comment
    // before the name and a keyword after it do not disturb it. db.Table, a lowercase table, a
    // name held in a variable, an f-string, a missing or empty name, and calls inside a class or
    // function declare nothing.
    const Case cases[] = {
        {"assigned", "from sqlalchemy import Table, MetaData\nt = Table('post_tags', MetaData())\n", {"post_tags"}},
        {"qualified, in parentheses, annotated or bare",
         "import sqlalchemy as sa\na = (sa.Table('a', m))\nb: sa.Table = sa.Table('b', m)\nsa.Table('c', m)\n",
         {"a", "b", "c"}},
        {"a keyword before the name",
         "from sqlalchemy import Table\nt = Table(\n    # tags\n    'tags', m, schema='x')\n", {"tags"}},
        {"not SQLAlchemy's Table", "from sqlalchemy import Table\nt = db.Table('x', m)\nu = table('y')\n", {}},
        {"no plain string name",
         "from sqlalchemy import Table\na = Table(NAME, m)\nb = Table(f'{p}_x', m)\nc = Table(m)\nd = Table('', m)\n", {}},
        {"inside a class or a function",
         "from sqlalchemy import Table\nclass A:\n    t = Table('a', m)\ndef f():\n    t = Table('b', m)\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Tables come from extraction alone; no index or inheritance step runs here.
        const FileExtraction extraction = extract_python_file(c.source, parse_python(c.source), {});
        EXPECT_EQ(extraction.tables, c.tables);
        EXPECT_TRUE(extraction.models.empty());
    }
}

// Whether a project's files leave some table under a name tavrik cannot
// read: the file under test is the last, settled against all of them.
TEST(SettleTableNaming, NamesOnlySQLAlchemyKnowsAreTold) {
    // unread is whether some table in the project is named in a way that cannot be read from the
    // source.
    struct Case {
        const char* name;
        std::vector<File> files;
        bool unread;
        std::vector<std::string> derived = {};  // the tables Flask-SQLAlchemy names after classes
    };
    const std::string orm = "from sqlalchemy.orm import DeclarativeBase, Mapped, declared_attr, mapped_column\n";
    // db is bound to SQLAlchemy() in the file. Challenges has a literal name and an id primary
    // key, which is the table the joined subclasses below point their keys at.
    const std::string flask_models = "from flask_sqlalchemy import SQLAlchemy\ndb = SQLAlchemy()\n"
                                     "class Challenges(db.Model):\n    __tablename__ = 'challenges'\n"
                                     "    id = db.Column(db.Integer, primary_key=True)\n";
    // An id that is both a foreign key to challenges.id and a primary key is what gives a subclass
    // a table of its own in these cases.
    const std::string own_key = "    id = db.Column(db.Integer, db.ForeignKey('challenges.id'), primary_key=True)\n";
    // Base computes __tablename__ in a method, so no class built on it has a name readable from
    // the source.
    const std::string computing_base = orm +
                                       "class Base(DeclarativeBase):\n"
                                       "    @declared_attr.directive\n"
                                       "    def __tablename__(cls):\n"
                                       "        return cls.__name__.lower()\n";
    // M sets no __tablename__, so its naming depends wholly on what Base, in the other file, does.
    const std::string on_base = orm + "from app.db import Base\nclass M(Base):\n    id: Mapped[int] = mapped_column()\n";
    // A literal name is readable. Names stay unread when computed by a declared_attr method in
    // this or another file, or when the base is in no file. An f-string, a class on a db.Model
    // that is not bound here, a Table() named by a variable, and a class built by type() also
    // leave names unread. A plain class on an unknown base is not taken as mapped, and a subclass
    // without its own key shares its base's table, so neither counts.
    const Case cases[] = {
        {"literal names only", {{"file:///p/m.py", orm + "class Base(DeclarativeBase):\n    pass\n"
                                                         "class M(Base):\n    __tablename__ = 'm'\n"}}, false},
        {"a base of the same file computes it", {{"file:///p/m.py", computing_base +
                                                 "class M(Base):\n    id: Mapped[int] = mapped_column()\n"}}, true},
        {"a base of another file computes it",
         {{"file:///p/app/db.py", computing_base}, {"file:///p/app/m.py", on_base}}, true},
        {"a base of another file names nothing",
         {{"file:///p/app/db.py", orm + "class Base(DeclarativeBase):\n    pass\n"}, {"file:///p/app/m.py", on_base}},
         false},
        {"a base no file has", {{"file:///p/app/m.py", on_base}}, true},
        {"an f-string", {{"file:///p/m.py", orm + "class M(Base):\n    __tablename__ = f'{P}m'\n"}}, true},
        {"Flask-SQLAlchemy derives it",
         {{"file:///p/m.py", "from sqlalchemy import Integer\nclass M(db.Model):\n    id = db.Column(Integer)\n"}},
         true},
        {"a plain class on an unknown base maps nothing",
         {{"file:///p/m.py", "from sqlalchemy import Integer\nclass S(Schema):\n    id = fields.Int()\n"}}, false},
        {"a subclass shares its base's table",
         {{"file:///p/m.py", orm + "class Base(DeclarativeBase):\n    pass\n"
                                   "class E(Base):\n    __tablename__ = 'e'\n"
                                   "class M(E):\n    extra: Mapped[int] = mapped_column()\n"}}, false},
        {"a module-level Table() named by a variable",
         {{"file:///p/m.py", "from sqlalchemy import Table\naudit = Table(AUDIT, metadata)\n"}}, true},
        {"a module-level Table() named by a literal",
         {{"file:///p/m.py", "from sqlalchemy import Table\naudit = Table('audit', metadata)\n"}}, false},
        {"a class built with type()",
         {{"file:///p/m.py", orm + "def make(n):\n    return type(n, (Base,), {'__tablename__': f'x_{n}'})\n"}}, true},
        // A subclass of a mapped class with a primary key of its own has a
        // table of its own; Flask-SQLAlchemy names it after the class.
        {"a joined subclass of db.Model, same file",
         {{"file:///p/app/models.py", flask_models + "class DynamicChallenge(Challenges):\n" + own_key}},
         false, {"dynamic_challenge"}},
        {"a joined subclass of db.Model, another file importing only the project",
         {{"file:///p/app/models.py", flask_models},
          {"file:///p/app/plugin.py",
           "from app.models import Challenges, db\nclass DecayChallengeV2(Challenges):\n" + own_key}},
         false, {"decay_challenge_v2"}},
        {"a joined subclass of a joined subclass",
         {{"file:///p/app/models.py", flask_models + "class Dynamic(Challenges):\n" + own_key},
          {"file:///p/app/plugin.py", "from app.models import Dynamic, db\nclass HTTPDecay(Dynamic):\n" + own_key}},
         false, {"http_decay"}},
        {"a subclass of db.Model's model without a key shares its table",
         {{"file:///p/app/models.py", flask_models},
          {"file:///p/app/plugin.py",
           "from app.models import Challenges, db\nclass Hidden(Challenges):\n    why = db.Column(db.String)\n"}},
         false},
        {"a joined subclass off db.Model has a name only SQLAlchemy knows",
         {{"file:///p/app/models.py", orm + "class Base(DeclarativeBase):\n    pass\n"
                                           "class E(Base):\n    __tablename__ = 'e'\n"},
          {"file:///p/app/plugin.py", "from sqlalchemy import Column, ForeignKey, Integer\nfrom app.models import E\n"
                                      "class M(E):\n    id = Column(Integer, ForeignKey('e.id'), primary_key=True)\n"}},
         true},
        {"a joined subclass under a base computing names",
         {{"file:///p/app/models.py", flask_models + "class Named(Challenges):\n"
                                                     "    @declared_attr\n    def __tablename__(cls):\n"
                                                     "        return 'x'\n"},
          {"file:///p/app/plugin.py", "from app.models import Named, db\nclass Dynamic(Named):\n" + own_key}},
         true},
        {"a joined subclass of a class no file has",
         {{"file:///p/app/plugin.py", "from app.gone import Challenges, db\nclass Dynamic(Challenges):\n" + own_key}},
         true},
    };
    // Each case builds a fresh index. Afterwards pending and own_key_classes must both be empty,
    // so completion leaves no naming work still queued.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClassIndex classes;
        std::vector<FileExtraction> extractions;
        for (const File& f : c.files) {
            extractions.push_back(extract_python_file(f.text, parse_python(f.text), {}));
            classes.add(f.uri, std::make_shared<const std::vector<WorkspaceClass>>(extractions.back().classes));
        }
        FileExtraction& last = extractions.back();
        inherit_workspace_bases(last, c.files.back().uri, classes);
        EXPECT_EQ(last.naming.unread_names, c.unread);
        EXPECT_EQ(last.naming.derived_tables, c.derived);
        EXPECT_TRUE(last.naming.pending.empty());
        EXPECT_TRUE(last.naming.own_key_classes.empty());
    }
}

// Flask-SQLAlchemy 3.0.3's camel_to_snake_case gives these.
TEST(FlaskTableName, FollowsFlaskSqlalchemy) {
    // Capital runs split before their last capital, so HTTPRequest gives http_request and
    // IPv6Address gives i_pv6_address. A digit stays with the letters before it, a leading
    // underscore is dropped, and a capital outside ASCII is lowered as a whole character.
    const std::pair<const char*, const char*> cases[] = {
        {"DynamicChallenge", "dynamic_challenge"}, {"DecayChallengeV2", "decay_challenge_v2"},
        {"HTTPRequest", "http_request"},           {"APIKey2Factor", "api_key2_factor"},
        {"_Private", "private"},                   {"ABC", "abc"},
        {"\xc3\x9c" "berUser", "\xc3\xbc" "ber_user"},  // ÜberUser
        {"IPv6Address", "i_pv6_address"},          {"already_snake", "already_snake"},
    };
    for (const auto& [name, table] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(flask_table_name(name), table);
    }
}

}  // namespace
}  // namespace tavrik::parsing
