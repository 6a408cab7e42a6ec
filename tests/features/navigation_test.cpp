/*
 * Tests the navigation features (definition, references, rename, hover and symbol lookup) against
 * the shared NavWorkspace and against small folders written to disk and scanned. The NavWorkspace
 * cases name marked ranges and points instead of counting positions. The scratch-folder cases go
 * through build_workspace_index, so that models inheriting columns from a base in another file are
 * built as a real scan builds them. Every cursor is a line and byte column.
 */
#include "features/navigation.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <tuple>
#include <string>
#include <vector>

#include "../support/scratch_folder.hpp"
#include "features/hover.hpp"
#include "features/inlay_hints.hpp"
#include "features/rename.hpp"
#include "nav_workspace.hpp"
#include "pipeline/scan.hpp"
#include "util/paths.hpp"

namespace tavrik::features {

namespace {

using testing::NavCursor;
using testing::NavWorkspace;

// Passes the cursor's URI, line and byte column straight to find_definition.
std::optional<Location> definition_at(NavWorkspace& ws, const NavCursor& at) {
    return find_definition(ws.index(), at.uri, at.line, at.character);
}

// Columns count bytes. straße takes seven bytes because ß is two, so end_column - 1 is the final e
// and end_column is the first byte after the name.
TEST(SymbolAtPosition, NameRangesIncludeTheirStartAndExcludeTheirEnd) {
    NavWorkspace ws(testing::nav_files());
    // A copy of users.py's models; symbol_at_position reads only this list, not the index.
    const std::vector<ModelInfo> models = *ws.index().file_models.get(testing::kUsersUri);
    const NodeRange user = ws.range("User");
    const NodeRange strasse = ws.range("User.straße");
    struct Case {
        const char* name;
        uint32_t line;
        uint32_t character;
        std::optional<SymbolAtPosition::Kind> kind;
        std::string symbol;
    };
    using K = SymbolAtPosition::Kind;
    // A column far past the line's end must give nothing rather than reading beyond the line.
    const Case cases[] = {
        {"first byte of a class name", user.start_row, user.start_column, K::Model, "User"},
        {"last byte of a class name", user.end_row, user.end_column - 1, K::Model, "User"},
        {"just after a class name", user.end_row, user.end_column, std::nullopt, ""},
        {"last byte of a non-ASCII column", strasse.end_row, strasse.end_column - 1, K::Column, "straße"},
        {"just after a non-ASCII column", strasse.end_row, strasse.end_column, std::nullopt, ""},
        {"relationship name", ws.range("User.posts").start_row, ws.range("User.posts").start_column, K::Relationship,
         "posts"},
        {"past the end of a line", user.start_row, 5000, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto symbol = symbol_at_position(models, c.line, c.character);
        ASSERT_EQ(symbol.has_value(), c.kind.has_value());
        if (!symbol) continue;
        EXPECT_EQ(symbol->kind, *c.kind);
        // name() gives the bare symbol name, here straße rather than User.straße.
        EXPECT_EQ(symbol->name(), c.symbol);
        // Every case is on User or one of its members.
        EXPECT_EQ(symbol->model.name, "User");
    }
}

// A model's attributes from a base of another file sit at the base's name in
// its header: no feature may take that name for them, edit it or point there.
TEST(SymbolAtPosition, AttributesFromAnotherFilesBaseAreNoSymbolsOfTheModelsFile) {
    // The folder gets three files on disk, and each is scanned as a real workspace would be.
    testing::ScratchFolder tree;
    tree.file("app/base.py", R"py(from sqlalchemy import ForeignKey
from sqlalchemy.orm import Mapped, mapped_column, relationship


class Owned:
    owner_id: Mapped[int] = mapped_column(ForeignKey("users.id"))
    owner: Mapped["User"] = relationship(back_populates="things")
)py");
    tree.file("app/users.py", R"py(from sqlalchemy.orm import DeclarativeBase, Mapped, mapped_column, relationship


class Base(DeclarativeBase):
    pass


class User(Base):
    __tablename__ = "users"
    id: Mapped[int] = mapped_column(primary_key=True)
    things: Mapped[list["Thing"]] = relationship(back_populates="owner")
)py");
    const std::string thing_text = R"py(from sqlalchemy.orm import Mapped, mapped_column
from app.base import Owned
from app.users import Base


class Thing(Base, Owned):
    __tablename__ = "things"
    id: Mapped[int] = mapped_column(primary_key=True)
)py";
    const std::filesystem::path thing_path = tree.file("app/thing.py", thing_text);
    // The index is built by a full scan with default options, so Thing receives the columns and
    // relationships of Owned from base.py.
    const SharedIndex index = pipeline::build_workspace_index(tree.root(), pipeline::ScanOptions{});
    const std::string thing = util::path_to_file_uri(thing_path).value();
    const std::string users = util::path_to_file_uri(tree.root() / "app/users.py").value();

    // These guards make sure the inherited members exist; without them the negative checks below
    // could pass for nothing.
    const std::vector<ModelInfo> models = index->file_models.get(thing).value();
    ASSERT_EQ(models.size(), 1u);
    ASSERT_TRUE(models[0].columns.contains("owner_id"));
    ASSERT_TRUE(models[0].relationships.contains("owner"));
    // The cursor on `Owned` in `class Thing(Base, Owned):`.
    const uint32_t line = 5;
    const uint32_t character = static_cast<uint32_t>(std::string("class Thing(Base, O").size());
    EXPECT_FALSE(symbol_at_position(models, line, character));
    EXPECT_FALSE(compute_hover(*index, thing, Position{line, character}));
    // Inherited members include a key and a relationship, yet the file gets no hints at all.
    EXPECT_TRUE(compute_inlay_hints(*index, thing, Range{{0, 0}, {100, 0}}).empty());

    // Renaming User, or its key, edits nothing in thing.py; references point nowhere there.
    const uint32_t user_line = 7;
    const uint32_t user_character = 7;
    for (const auto& [at_line, at_character] : {std::pair{user_line, user_character}, std::pair{9u, 4u}}) {
        SCOPED_TRACE(at_line);
        // The rename itself must succeed, or the check on thing.py would prove nothing.
        const std::optional<RenameEditMap> edits = rename_symbol(*index, users, at_line, at_character, "Person");
        ASSERT_TRUE(edits);
        EXPECT_FALSE(edits->contains(thing));
        // Declarations are included, and even so no location may fall in thing.py.
        for (const Location& l : find_references(*index, users, at_line, at_character, true)) EXPECT_NE(l.uri, thing);
    }
}

// Go-to-definition on a base of another file in a class header answers as on
// any other name there (here nothing: a mixin is no model), whatever the
// foreign keys, `foreign_keys=` strings or table arguments that base gives
// the model; those all sit at the base's name but name nothing there.
TEST(FindDefinition, BaseOfAnotherFileInAClassHeaderLeadsNowhereThroughItsAttributes) {
    // Each mixin gives the model a different kind of attribute: a key, a relationship with a
    // foreign_keys string, a table argument, and a plain column.
    testing::ScratchFolder tree;
    tree.file("app/mixins.py", R"py(from sqlalchemy import ForeignKey, UniqueConstraint
from sqlalchemy.orm import Mapped, mapped_column, relationship


class Keyed:
    owner_id: Mapped[int] = mapped_column(ForeignKey("users.id"))


class Linked:
    owner_id: Mapped[int] = mapped_column()
    owner: Mapped["User"] = relationship("User", foreign_keys="Note.owner_id")


class Labelled:
    __table_args__ = (UniqueConstraint("label"),)


class Plain:
    created: Mapped[int] = mapped_column()
)py");
    const std::string models_text = R"py(from sqlalchemy.orm import DeclarativeBase, Mapped, mapped_column
from app.mixins import Keyed, Labelled, Linked, Plain


class Base(DeclarativeBase):
    pass


class User(Base):
    __tablename__ = "users"
    id: Mapped[int] = mapped_column(primary_key=True)


class Thing(Base, Keyed):
    __tablename__ = "things"
    id: Mapped[int] = mapped_column(primary_key=True)


class Note(Base, Linked):
    __tablename__ = "notes"
    id: Mapped[int] = mapped_column(primary_key=True)


class Tag(Base, Labelled):
    __tablename__ = "tags"
    id: Mapped[int] = mapped_column(primary_key=True)
    label: Mapped[str] = mapped_column()


class Memo(Base, Plain):
    __tablename__ = "memos"
    id: Mapped[int] = mapped_column(primary_key=True)
)py";
    const std::filesystem::path models_path = tree.file("app/models.py", models_text);
    const SharedIndex index = pipeline::build_workspace_index(tree.root(), pipeline::ScanOptions{});
    const std::string models = util::path_to_file_uri(models_path).value();

    // The cursor one byte into the base's name in the header that holds it.
    auto on_base = [&](std::string_view header, std::string_view base) {
        const std::size_t at = models_text.find(header);
        EXPECT_NE(at, std::string::npos) << header;
        const auto line = static_cast<uint32_t>(std::count(models_text.begin(), models_text.begin() + at, '\n'));
        return Position{line, static_cast<uint32_t>(header.find(base) + 1)};
    };
    const struct {
        const char* name;
        Position at;
        const char* attribute;  // what the base gives the model, to be sure it is there
    } cases[] = {
        {"a foreign key to another model", on_base("class Thing(Base, Keyed):", "Keyed"), "owner_id"},
        {"a foreign_keys string naming the model itself", on_base("class Note(Base, Linked):", "Linked"), "owner"},
        {"a table argument naming the model's own column", on_base("class Tag(Base, Labelled):", "Labelled"), ""},
        {"a plain column", on_base("class Memo(Base, Plain):", "Plain"), "created"},
    };
    // Each header line holds one class, so the model is found by the row of its name.
    const std::vector<ModelInfo> in_file = index->file_models.get(models).value();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto model = std::find_if(in_file.begin(), in_file.end(), [&](const ModelInfo& m) {
            return m.name_range.start_row == c.at.line;
        });
        ASSERT_NE(model, in_file.end());
        // An empty attribute stands for Labelled, which gives a table argument instead of a
        // member.
        if (*c.attribute) {
            EXPECT_TRUE(model->columns.contains(c.attribute) || model->relationships.contains(c.attribute));
        } else {
            EXPECT_EQ(model->table_args.size(), 1u);
        }
        // The cursor is checked against both definition and hover.
        EXPECT_EQ(find_definition(*index, models, c.at.line, c.at.character), std::nullopt);
        EXPECT_FALSE(compute_hover(*index, models, c.at));
    }
}

// A key to a missing column leads to the table's model. A key to an unknown table, the index's own
// name, a column the model lacks, and a migration string naming a class all lead nowhere. Base and
// the mapped_column call are no symbols.
TEST(FindDefinition, FollowsDeclarationTextsToTheirTargets) {
    NavWorkspace ws(testing::nav_files());
    struct Case {
        const char* name;
        NavCursor at;
        std::optional<std::string> target;  // a marked range, or none
    };
    const Case cases[] = {
        {"foreign key to a table", ws.inside("posts fk users.id"), "User.id"},
        {"foreign key from a non-ASCII line", ws.inside("buyers fk users.id"), "User.id"},
        {"foreign key to a non-ASCII column", ws.inside("posts fk users.straße"), "User.straße"},
        {"foreign key to the own table", ws.inside("posts fk posts.id"), "Post.id"},
        {"foreign key to a missing column", ws.inside("posts fk users.missing"), "User"},
        {"foreign key to an unknown table", ws.inside("posts fk nowhere.id"), std::nullopt},
        {"relationship target string", ws.inside("author target"), "User"},
        {"relationship target identifier", ws.inside("editor target"), "User"},
        {"back-populates across files", ws.inside("author back posts"), "User.posts"},
        {"back-populates into another file", ws.inside("posts back author"), "Post.author"},
        {"back-populates on a non-ASCII name", ws.inside("nutzer back käufe"), "User.käufe"},
        {"table argument naming a column", ws.inside("index straße"), "User.straße"},
        {"table argument naming the index", ws.inside("index name"), std::nullopt},
        {"quoted annotation", ws.point("annotation User"), "User"},
        {"the class name itself", ws.inside("User"), "User"},
        {"declarative base", ws.point("Base"), std::nullopt},
        {"column call", ws.point("mapped_column"), std::nullopt},
        {"migration table", ws.inside("migration users"), "User"},
        {"migration column", ws.inside("migration id"), "User.id"},
        {"migration column the model lacks", ws.inside("migration email"), std::nullopt},
        {"migration string naming a class", ws.inside("migration User"), std::nullopt},
        {"migration call", ws.point("op"), std::nullopt},
        {"migration type", ws.point("sa.String"), std::nullopt},
        {"unknown document", {"file:///ws/unknown.py", 0, 0}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = definition_at(ws, c.at);
        if (c.target) {
            // The whole location is compared, including the target's full range, not only its URI.
            EXPECT_EQ(found, ws.location(*c.target));
        } else {
            EXPECT_EQ(found, std::nullopt);
        }
    }
}

// The stored text can run ahead of the tree and the models; names under the
// cursor are read within the text's bounds, whatever the text now holds.
TEST(FindDefinition, StaleTreeReadsOnlyWithinTheText) {
    // Only posts.py's stored text is replaced; its tree and models still describe the original
    // snippet.
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"emptied", ""},
        {"cut short", "from sqlalchemy import ForeignKey\n"},
        {"rewritten with CRLF", "x = 1\r\ny = 2\r\n"},
        {"not UTF-8", std::string(4000, '\xff')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh workspace for each case, because each case overwrites the text of posts.py.
        NavWorkspace ws(testing::nav_files());
        ws.index().file_texts.insert(testing::kPostsUri, c.text);
        // The annotation name has to be read from the text, which no longer holds it at that
        // position.
        EXPECT_EQ(definition_at(ws, ws.point("annotation User")), std::nullopt);
        // A row and column far past every case's text, and past the original text too.
        EXPECT_EQ(definition_at(ws, {testing::kPostsUri, 400, 9000}), std::nullopt);
        // Lookups through the index alone still answer.
        EXPECT_EQ(definition_at(ws, ws.inside("posts fk users.id")), ws.location("User.id"));
    }
}

// The cursor is the first character of the marked range, that is, on the symbol's declared name.
std::vector<Location> references_at(NavWorkspace& ws, const std::string& symbol, bool include_declaration) {
    const Location at = ws.location(symbol);
    return find_references(ws.index(), at.uri, at.range.start.line, at.range.start.character, include_declaration);
}

std::vector<Location> locations(const NavWorkspace& ws, const std::vector<std::string>& names) {
    std::vector<Location> out;
    for (const std::string& name : names) out.push_back(ws.location(name));
    return out;
}

// Files are walked in no fixed order, so lists across files compare as sets.
std::vector<Location> sorted(std::vector<Location> list) {
    // Tuples compare element by element: URI first, then start, then end.
    auto key = [](const Location& l) {
        return std::tie(l.uri, l.range.start.line, l.range.start.character, l.range.end.line, l.range.end.character);
    };
    std::sort(list.begin(), list.end(), [&](const Location& a, const Location& b) { return key(a) < key(b); });
    return list;
}

// Without the declaration, the uses are compared as sets. With it, the declaration must come first
// and the list must be exactly one longer. Admin's header counts as a use of User. 'User.id'
// counts for both User and User.id. users.missing counts only for User, and nowhere.id counts for
// nothing.
TEST(FindReferences, ListsDeclarationTextsAcrossFiles) {
    NavWorkspace ws(testing::nav_files());
    struct Case {
        const char* symbol;
        std::vector<std::string> uses;
    };
    const Case cases[] = {
        {"User",
         {"admin fk users.id", "Admin", "posts fk users.id", "posts fk 'User.id'", "posts fk users.missing",
          "posts fk User.id", "posts fk users.straße", "author annotation", "author target", "editor annotation",
          "editor target", "reviewer annotation", "buyers fk users.id", "nutzer annotation", "nutzer target"}},
        {"User.id",
         {"admin fk users.id", "posts fk users.id", "posts fk 'User.id'", "posts fk User.id", "buyers fk users.id"}},
        {"User.straße", {"posts fk users.straße"}},
        {"User.posts", {"author back posts"}},
        {"User.käufe", {"nutzer back käufe"}},
        {"Post", {"posts fk posts.id", "posts annotation"}},
        {"Post.author", {"posts back author"}},
        {"Post.editor", {}},
        {"Käufer", {"käufe annotation"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.symbol);
        EXPECT_EQ(sorted(references_at(ws, c.symbol, false)), sorted(locations(ws, c.uses)));

        const std::vector<Location> with_declaration = references_at(ws, c.symbol, true);
        ASSERT_EQ(with_declaration.size(), c.uses.size() + 1);
        // Only the first element is checked here; the rest were already compared as a set.
        EXPECT_EQ(with_declaration.front(), ws.location(c.symbol));
    }
}

// Only posts.py's entries are kept, because the order across files is not fixed.
TEST(FindReferences, KeepsDeclarationOrderWithinAFile) {
    NavWorkspace ws(testing::nav_files());
    std::vector<Location> in_posts;
    for (const Location& l : references_at(ws, "User", true)) {
        if (l.uri == testing::kPostsUri) in_posts.push_back(l);
    }
    // Columns by name, then relationships by name, each relationship's
    // annotation before its target.
    EXPECT_EQ(in_posts, locations(ws, {"posts fk users.id", "posts fk 'User.id'", "posts fk users.missing",
                                       "posts fk User.id", "posts fk users.straße", "author annotation",
                                       "author target", "editor annotation", "editor target",
                                       "reviewer annotation"}));
}

// Places that are no symbol's own name. This includes a key string, where definition does answer
// but references must not.
TEST(FindReferences, NothingOffASymbolName) {
    NavWorkspace ws(testing::nav_files());
    const NavCursor cases[] = {
        ws.point("mapped_column"),
        ws.point("after straße"),
        ws.inside("posts fk users.id"),
        ws.inside("migration users"),
        {"file:///ws/unknown.py", 0, 0},
    };
    for (const NavCursor& at : cases) {
        // The URI, line and column are traced, since the cursors have no names.
        SCOPED_TRACE(at.uri + ":" + std::to_string(at.line) + ":" + std::to_string(at.character));
        EXPECT_TRUE(find_references(ws.index(), at.uri, at.line, at.character, true).empty());
    }
}

// The features read different places of the same declarations: hover and
// go-to-definition answer on the strings that name a symbol, rename and
// references only on the symbol's own name.
TEST(NamePlaces, EachFeatureAnswersOnItsOwnPlaces) {
    // Each cursor is checked against all four features, so a change to one feature's places shows
    // up as a mismatch in that feature's column of the table.
    NavWorkspace ws(testing::nav_files());
    struct Case {
        const char* name;
        NavCursor at;
        std::optional<std::string> definition;  // a marked range, or none
        std::optional<std::string> rename;      // the marked range prepare-rename answers, or none
        bool referenced;                         // whether references (declaration left out) finds any
        std::optional<std::string> hover;       // the card's first line, or no hover
    };
    const Case cases[] = {
        {"class name", ws.inside("User"), "User", "User", true, "**class User(Base)** *(model)*"},
        {"column name", ws.inside("User.id"), std::nullopt, "User.id", true, "**User.id** *(column, pk)*"},
        {"relationship name", ws.inside("Post.author"), std::nullopt, "Post.author", true,
         "**Post.author** *(relationship)*"},
        {"relationship without back-populates naming it", ws.inside("Post.editor"), std::nullopt, "Post.editor",
         false, "**Post.editor** *(relationship)*"},
        {"relationship target string", ws.inside("author target"), "User", std::nullopt, false,
         "**class User(Base)** *(model)*"},
        {"relationship target identifier", ws.inside("editor target"), "User", std::nullopt, false,
         "**class User(Base)** *(model)*"},
        {"back-populates string", ws.inside("author back posts"), "User.posts", std::nullopt, false,
         "**back_populates** `\"posts\"` \u2192 **User.posts**"},
        {"foreign-key string", ws.inside("posts fk users.id"), "User.id", std::nullopt, false,
         "**ForeignKey(`\"users.id\"`)**"},
        {"class part of a foreign-key expression", ws.inside("posts fk User.id"), "User", std::nullopt, false,
         "**ForeignKey(`\"User.id\"`)**"},
        {"table argument naming a column", ws.inside("index straße"), "User.straße", std::nullopt, false,
         std::nullopt},
        {"quoted annotation", ws.point("annotation User"), "User", std::nullopt, false,
         "**class User(Base)** *(model)*"},
        {"migration table", ws.inside("migration users"), "User", std::nullopt, false, std::nullopt},
        {"migration column", ws.inside("migration id"), "User.id", std::nullopt, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<Location> definition = definition_at(ws, c.at);
        // Either the two sides match the same marked location, or both are empty.
        EXPECT_EQ(definition, c.definition ? std::optional(ws.location(*c.definition)) : std::nullopt);

        // prepare_rename_target must give the symbol's own name range, even when the cursor is one
        // byte into it.
        const auto target = prepare_rename_target(ws.index(), c.at.uri, c.at.line, c.at.character);
        EXPECT_EQ(target.has_value(), c.rename.has_value());
        if (target && c.rename) {
            EXPECT_EQ(target->range, ws.location(*c.rename).range);
        }
        // Rename is allowed exactly where prepare-rename answers. The new name "x" makes no
        // difference to that.
        EXPECT_EQ(rename_symbol(ws.index(), c.at.uri, c.at.line, c.at.character, "x").has_value(), c.rename.has_value());

        // Post.editor is declared but nothing back-populates it, so without its declaration it has
        // no references.
        EXPECT_EQ(!find_references(ws.index(), c.at.uri, c.at.line, c.at.character, false).empty(), c.referenced);

        const auto hover = compute_hover(ws.index(), c.at.uri, Position{c.at.line, c.at.character});
        ASSERT_EQ(hover.has_value(), c.hover.has_value());
        if (hover) {
            // Only the card's first line is compared, which is enough to tell a model card from a
            // column, relationship or string card.
            EXPECT_EQ(hover->markdown.substr(0, hover->markdown.find('\n')), *c.hover);
        }
    }
}

}  // namespace
}  // namespace tavrik::features
