// A small workspace index built in memory from annotated Python snippets, the
// way the scan stores files, with every marker named so that tests can ask
// for "posts.py: fk users.id" instead of counting markers.
#pragma once

#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../support/snippet.hpp"
#include "alembic/extractor.hpp"
#include "features/navigation.hpp"
#include "index/index.hpp"
#include "parsing/extractor.hpp"
#include "parsing/python.hpp"
#include "pipeline/source_files.hpp"

namespace tavrik {

// gtest prints Range values in failure messages in the form line:character-line:character.
inline void PrintTo(const Range& r, std::ostream* os) {
    *os << r.start.line << ':' << r.start.character << '-' << r.end.line << ':' << r.end.character;
}

namespace features {

// A Location prints as its URI, an @ sign, and then its range.
inline void PrintTo(const Location& l, std::ostream* os) {
    *os << l.uri << '@';
    // Qualified because this namespace declares its own PrintTo, which hides the outer overload
    // from ordinary lookup.
    tavrik::PrintTo(l.range, os);
}

}  // namespace features
}  // namespace tavrik

namespace tavrik::testing {

// One annotated snippet, with « » around named ranges and ‸ at named points. marked is a view, and
// the file lists build it from string literals, which live for the whole program.
struct NavFile {
    std::string uri;
    std::string_view marked;
    std::vector<std::string> range_names;  // one per «...», in the order of the opening markers
    std::vector<std::string> point_names;  // one per ‸, in text order
};

// A cursor: a document and a (row, byte column) in it.
struct NavCursor {
    std::string uri;
    uint32_t line = 0;
    uint32_t character = 0;
};

// Builds a fresh index and adds the files in the given order. Range and point names are shared
// across all files, so every name must be unique in the whole list; this is why both models' keys
// are called User.id and Post.id rather than id. Each lookup returns the file's URI along with the
// position.
class NavWorkspace {
public:
    explicit NavWorkspace(const std::vector<NavFile>& files) : index_(new_workspace_index()) {
        for (const NavFile& file : files) add(file);
    }

    // Non-const so that tests can overwrite entries, for example replacing a file's text while its
    // tree and models stay.
    WorkspaceIndex& index() { return *index_; }

    // The marked range `name` as a location.
    features::Location location(const std::string& name) const {
        // An unknown name throws with the name in the message, which makes a misspelled marker
        // easy to find.
        auto it = ranges_.find(name);
        if (it == ranges_.end()) throw std::invalid_argument("no range marked " + name);
        return features::make_location(it->second.first, it->second.second);
    }

    // Unlike location, an unknown name throws std::out_of_range from at() here.
    NodeRange range(const std::string& name) const { return ranges_.at(name).second; }

    // One byte inside the marked range `name`: a cursor on that text.
    NavCursor inside(const std::string& name) const {
        const features::Location at = location(name);
        // For a quoted range such as «"users.id"», the start is the quote, and one byte on lands
        // on the u of users.
        return {at.uri, at.range.start.line, at.range.start.character + 1};
    }

    NavCursor point(const std::string& name) const {
        auto it = points_.find(name);
        if (it == points_.end()) throw std::invalid_argument("no point marked " + name);
        return it->second;
    }

private:
    // The counts are checked first, then the names are registered, then the stripped text is
    // parsed and indexed, so a count mismatch throws before any name of this file is recorded.
    void add(const NavFile& file) {
        Snippet snippet = parse_snippet(file.marked);
        if (snippet.ranges.size() != file.range_names.size() || snippet.points.size() != file.point_names.size()) {
            throw std::invalid_argument("marker names do not match the markers of " + file.uri);
        }
        for (size_t i = 0; i < snippet.ranges.size(); ++i) {
            // emplace returns false when the name is already taken, including by a range of an
            // earlier file.
            if (!ranges_.emplace(file.range_names[i], std::make_pair(file.uri, snippet.ranges[i])).second) {
                throw std::invalid_argument("range name used twice: " + file.range_names[i]);
            }
        }
        for (size_t i = 0; i < snippet.points.size(); ++i) {
            const NavCursor cursor{file.uri, snippet.points[i].row, snippet.points[i].column};
            if (!points_.emplace(file.point_names[i], cursor).second) {
                throw std::invalid_argument("point name used twice: " + file.point_names[i]);
            }
        }

        // The text is parsed with the markers removed, so the tree's rows and byte columns agree
        // with the recorded ranges and points.
        SyntaxTree tree = parsing::parse_python(snippet.text);
        // The lookup answers nothing for every name, so no column aliases resolve in these
        // workspaces.
        const parsing::AliasLookup no_aliases = [](const std::string&, const std::string&) { return std::optional<AliasColumnArgs>{}; };
        std::vector<ModelInfo> models;
        // Models are extracted only when the text has a model marker and migrations only when it
        // has a migration marker. index_file_models still runs for every file, with an empty list
        // when there are no models.
        if (pipeline::has_model_marker(snippet.text)) models = parsing::parse_python_file(snippet.text, tree, no_aliases);
        std::optional<MigrationInfo> migration;
        if (pipeline::has_migration_marker(snippet.text)) migration = alembic::extract_migration(snippet.text, tree);

        index_->file_texts.insert(file.uri, snippet.text);
        index_->file_trees.insert(file.uri, std::move(tree));
        index_file_models(*index_, file.uri, std::move(models));
        // Only files with a migration marker get a migration entry.
        if (migration) index_file_migrations(*index_, file.uri, std::move(*migration));
    }

    SharedIndex index_;
    // Each range name maps to the file's URI and the range's node position.
    std::map<std::string, std::pair<std::string, NodeRange>> ranges_;
    std::map<std::string, NavCursor> points_;
};

// --- The shared workspace -----------------------------------------------------

inline const std::string kUsersUri = "file:///ws/models/users.py";
inline const std::string kPostsUri = "file:///ws/models/posts.py";
// buyers.py gives a model and a column with non-ASCII names, and a relationship back-populating
// users.py.
inline const std::string kBuyersUri = "file:///ws/models/buyers.py";
inline const std::string kFirstMigrationUri = "file:///ws/migrations/versions/abc123_add_users.py";
// A merge migration whose down_revision is a tuple of two revisions.
inline const std::string kMergeMigrationUri = "file:///ws/migrations/versions/def456_merge.py";
inline const std::string kRootMigrationUri = "file:///ws/migrations/versions/000fff_root.py";
// Its revision is a bare name rather than a string, so it has no revision range to mark.
inline const std::string kLooseMigrationUri = "file:///ws/migrations/versions/loose.py";

// Users, posts and buyers (a non-ASCII class `Käufer` and column `straße`),
// two foreign keys by class name (a literal in apostrophes and an
// expression), and three migrations.
inline std::vector<NavFile> nav_files() {
    // posts.py covers keys to a table, to a class in apostrophes, to a class expression, to a
    // missing column, to an unknown table, to its own table and to a non-ASCII column. It also has
    // a relationship with no target argument (reviewer), and only that relationship's annotation
    // is marked. The first migration marks strings naming a table, a column the model has, a
    // column it lacks, and a class.
    return {
        {kUsersUri, R"py(from sqlalchemy import ForeignKey, Index
from sqlalchemy.orm import DeclarativeBase, Mapped, mapped_column, relationship


class ‸Base(DeclarativeBase):
    pass


class «User»(Base):
    __tablename__ = "users"
    __table_args__ = (Index(«"ix_users_straße"», «"straße"»),)
    «id»: Mapped[int] = mapped_column(primary_key=True)
    «straße»: Mapped[str] = ‸mapped_column()‸
    «posts»: Mapped[list["«Post»"]] = relationship(back_populates=«"author"»)
    «käufe»: Mapped[list["«Käufer»"]] = relationship(back_populates="nutzer")


class «Admin»(User):
    __tablename__ = "admins"
    «id»: Mapped[int] = mapped_column(ForeignKey(«"users.id"»), primary_key=True)
)py",
         {"User", "index name", "index straße", "User.id", "User.straße", "User.posts", "posts annotation",
          "posts back author",
          "User.käufe", "käufe annotation", "Admin", "Admin.id", "admin fk users.id"},
         {"Base", "mapped_column", "after straße"}},

        {kPostsUri, R"py(from typing import Optional

from sqlalchemy import ForeignKey
from sqlalchemy.orm import Mapped, mapped_column, relationship

from .users import Base, User


class «Post»(Base):
    __tablename__ = "posts"
    «id»: Mapped[int] = mapped_column(primary_key=True)
    author_id: Mapped[int] = mapped_column(ForeignKey(«"users.id"»))
    editor_id: Mapped[int] = mapped_column(ForeignKey(«'User.id'»))
    ghost_id: Mapped[int] = mapped_column(ForeignKey(«"users.missing"»))
    lost_id: Mapped[int] = mapped_column(ForeignKey(«"nowhere.id"»))
    owner_id: Mapped[int] = mapped_column(ForeignKey(«User.id»))
    parent_id: Mapped[int] = mapped_column(ForeignKey(«"posts.id"»))
    straße_ref: Mapped[str] = mapped_column(ForeignKey(«"users.straße"»))
    «author»: Mapped["«‸User»"] = relationship(«"User"», back_populates=«"posts"»)
    «editor»: Mapped[Optional['«User»']] = relationship(«User»)
    reviewer: Mapped["«User»"] = relationship()
)py",
         {"Post", "Post.id", "posts fk users.id", "posts fk 'User.id'", "posts fk users.missing",
          "posts fk nowhere.id", "posts fk User.id", "posts fk posts.id", "posts fk users.straße", "Post.author",
          "author annotation", "author target", "author back posts", "Post.editor", "editor annotation",
          "editor target", "reviewer annotation"},
         {"annotation User"}},

        {kBuyersUri, R"py(from sqlalchemy import ForeignKey
from sqlalchemy.orm import Mapped, mapped_column, relationship

from .users import Base


class «Käufer»(Base):
    __tablename__ = "käufer"
    «id»: Mapped[int] = mapped_column(primary_key=True)
    größe_id: Mapped[int] = mapped_column(ForeignKey(«"users.id"»))
    «nutzer»: Mapped["«User»"] = relationship(«"User"», back_populates=«"käufe"»)
)py",
         {"Käufer", "Käufer.id", "buyers fk users.id", "Käufer.nutzer", "nutzer annotation", "nutzer target",
          "nutzer back käufe"},
         {}},

        {kFirstMigrationUri, R"py("""Add users table

Revision ID: abc123
"""
from alembic import op
import sqlalchemy as sa

revision = «"abc123"»
down_revision = "000fff"


def upgrade():
    op.add_column(«"users"», sa.Column("email", sa.‸String()))
    op.alter_column("users", «"id"»)
    op.alter_column("users", «"email"»)
    ‸op.execute(«"User"»)
)py",
         {"abc123 revision", "migration users", "migration id", "migration email", "migration User"},
         {"sa.String", "op"}},

        {kMergeMigrationUri, R"py("""Merge heads: ABCdef into main"""
from alembic import op

revision = «"def456"»
down_revision = ("abc123", "0ab999")
)py",
         {"def456 revision"},
         {}},

        {kRootMigrationUri, R"py("""Spalte STRASSE ÄNDERN"""
from alembic import op

revision = «"000fff"»
down_revision = None
)py",
         {"000fff revision"},
         {}},

        {kLooseMigrationUri, R"py("""No revision here"""
from alembic import op

revision = REV


def upgrade():
    op.drop_table("posts")
)py",
         {},
         {}},
    };
}

}  // namespace tavrik::testing
