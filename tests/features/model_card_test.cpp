/*
 * Tests render_model_summary, the Markdown card for a model, by building ModelInfo values by hand
 * and comparing whole card strings. The model helper fills in the name, bases, table name,
 * docstring, columns and relationships from small drafts. An index that holds only a User model
 * decides which relationship targets the card shows as resolved.
 */
#include "features/model_card.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavrik::features {
namespace {

// Fields are set by aggregate order, so {"email", false, true} is a unique column and
// {"author_id", false, false, true} is a foreign key.
struct ColumnDraft {
    std::string name;
    bool primary_key = false;
    bool unique = false;
    bool foreign_key = false;
};

// {"rigs", "Gear", true} is a list relationship to Gear, and a draft with two fields is a scalar.
struct RelationshipDraft {
    std::string name;
    std::string target;
    bool is_list = false;
};

// The name and bases are the same for every model. For these two bases the expected head line
// reads class Item(Base).
ModelInfo model(std::optional<std::string> tablename, const std::vector<ColumnDraft>& columns,
                const std::vector<RelationshipDraft>& relationships = {}, std::optional<std::string> docstring = {}) {
    ModelInfo m;
    m.name = "Item";
    m.bases = {"Mixin", "models.Base"};
    m.tablename = std::move(tablename);
    m.docstring = std::move(docstring);
    for (const ColumnDraft& draft : columns) {
        // Each column is reached by its name in the model's columns and then filled in from its
        // draft.
        ColumnInfo& c = m.columns[draft.name];
        c.name = draft.name;
        c.args.primary_key = draft.primary_key;
        c.args.unique = draft.unique;
        // Every key points at others.id; the card only counts keys, as in "2 fk", so the target
        // does not show.
        if (draft.foreign_key) c.args.foreign_key = ForeignKeyTarget{"others", "id", "others.id", {}};
    }
    for (const RelationshipDraft& draft : relationships) {
        RelationshipInfo& r = m.relationships[draft.name];
        r.name = draft.name;
        r.target = draft.target;
        r.is_list = draft.is_list;
    }
    return m;
}

// Names below ten are padded to two digits, for example 3 gives c03 and 12 gives c12, so in the
// expected cards the text order is the same as the numeric order.
std::vector<ColumnDraft> plain_columns(int n) {
    std::vector<ColumnDraft> out;
    for (int i = 0; i < n; ++i) out.push_back({(i < 10 ? "c0" : "c") + std::to_string(i)});
    return out;
}

// The title line, a rule and an empty two-column table head, followed by the table row for
// "items"; each case appends its own rows.
constexpr const char* kHead = "**class Item(Base)** *(model)*\n\n---\n| | |\n|---|---|\n| table | `items` |\n";

TEST(ModelCard, RendersEveryRow) {
    struct Case {
        const char* name;
        ModelInfo model;
        std::string card;
    };
    const Case cases[] = {
        {"key badges in order before the names",
         model("items", {{"id", true}, {"email", false, true}, {"author_id", false, false, true},
                         {"editor_id", false, false, true}}),
         std::string(kHead) +
             "| columns | 4  \u00b7  pk id  \u00b7  unique email  \u00b7  2 fk  \u2014  author_id, editor_id, email, id |\n"},
        {"a unique primary key has only its pk badge", model("items", {{"id", true, true}, {"name"}}),
         std::string(kHead) + "| columns | 2  \u00b7  pk id  \u2014  id, name |\n"},
        {"no badges", model("items", {{"name"}}), std::string(kHead) + "| columns | 1  \u2014  name |\n"},
        {"no columns", model("items", {}), std::string(kHead) + "| columns | 0 |\n"},
        {"twelve columns are all named", model("items", plain_columns(12)),
         std::string(kHead) + "| columns | 12  \u2014  c00, c01, c02, c03, c04, c05, c06, c07, c08, c09, c10, c11 |\n"},
        {"thirteen columns name twelve", model("items", plain_columns(13)),
         std::string(kHead) +
             "| columns | 13  \u2014  c00, c01, c02, c03, c04, c05, c06, c07, c08, c09, c10, c11 \u2026 +1 more |\n"},
        {"three relationships, resolved and not, scalar and list",
         model("items", {}, {{"owner", "User"}, {"rigs", "Gear", true}, {"tags", "User", true}}),
         std::string(kHead) + "| columns | 0 |\n" +
             "| relations | 3  \u00b7  `owner` \u2192 User  \u00b7  `rigs` list[Gear *(unresolved)*]  \u00b7  "
             "`tags` list[User] |\n"},
        {"four relationships show three",
         model("items", {}, {{"a", "User"}, {"b", "Ghost"}, {"c", "User"}, {"d", "User"}}),
         std::string(kHead) + "| columns | 0 |\n" +
             "| relations | 4  \u00b7  `a` \u2192 User  \u00b7  `b` \u2192 Ghost *(unresolved)*  \u00b7  "
             "`c` \u2192 User  \u2026 +1 more |\n"},
        {"no table name; the docstring goes in unchanged",
         model(std::nullopt, {{"id", true}}, {}, "First line.\n\n    | not a cell {} |"),
         "**class Item(Base)** *(model)*\n\n---\n| | |\n|---|---|\n| table | \u2014 *(no __tablename__)* |\n"
         "| columns | 1  \u00b7  pk id  \u2014  id |\n| doc | First line.\n\n    | not a cell {} | |\n"},
    };

    // Only User is indexed, so Gear and Ghost are shown as unresolved while owner, tags, a, c and
    // d resolve.
    WorkspaceIndex index;
    index.models_by_name.insert("User", ModelLocation{"file:///ws/user.py", "User", {}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cards are compared as whole strings, so the two spaces around each separator and the
        // trailing " |" belong to the expected format.
        EXPECT_EQ(render_model_summary(c.model, index), c.card);
    }
}

}  // namespace
}  // namespace tavrik::features
