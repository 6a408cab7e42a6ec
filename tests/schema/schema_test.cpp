/*
 * Builds small workspaces from hand-made models, renders them with render_schema as Mermaid,
 * Graphviz or boxed text, and compares the output with exact expected text or searches it for
 * single lines. The column, relationship and model helpers turn compact specs into ColumnInfo,
 * RelationshipInfo and ModelInfo. index_file_models records these under a document URI in an index
 * from new_workspace_index, and each fixture builds a fresh index on every call. Further tests
 * cover the empty form, Mermaid's word rules, order across documents and format names. When the
 * dot program is installed, one more checks that the Graphviz output parses.
 */
#include "schema/schema.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "../support/scratch_folder.hpp"

namespace tavrik::schema {
namespace {

// Filled by position in aggregate initializers, so {"id", kInt, 3, true, false} means name id,
// type int, row 3, primary key, not nullable; fields left out keep these defaults.
struct ColumnSpec {
    std::string name;
    PyType type;
    uint32_t row = 0;  // declaration row; decides the column order
    bool primary_key = false;
    bool nullable = true;
    bool unique = false;
    std::string foreign_key = {};  // "table.column", empty for none
};

ColumnInfo column(const ColumnSpec& desc) {
    ColumnInfo c;
    c.name = desc.name;
    c.py_type = desc.type;
    // The name sits at character 4 of its row and spans its length; "email" at row 4 covers
    // characters 4 to 9.
    c.name_range = {desc.row, 4, desc.row, 4 + static_cast<uint32_t>(desc.name.size())};
    c.args.primary_key = desc.primary_key;
    c.args.nullable = desc.nullable;
    c.args.unique = desc.unique;
    // A key such as "users.id" splits at its last dot into table "users" and column "id", and the
    // whole text is kept too; every spec here holds a dot.
    if (!desc.foreign_key.empty()) {
        const auto dot = desc.foreign_key.rfind('.');
        c.args.foreign_key =
            ForeignKeyTarget{desc.foreign_key.substr(0, dot), desc.foreign_key.substr(dot + 1), desc.foreign_key, {}};
    }
    return c;
}

// secondary names a link table; relationships with one are drawn as many-to-many.
RelationshipInfo relationship(std::string name, std::string target, bool is_list = false,
                              std::optional<std::string> secondary = std::nullopt) {
    RelationshipInfo r;
    r.name = std::move(name);
    r.target = std::move(target);
    r.is_list = is_list;
    r.secondary = std::move(secondary);
    return r;
}

// A table of std::nullopt gives a model without table name, which the drawings below leave out.
ModelInfo model(std::string name, std::optional<std::string> table, const std::vector<ColumnSpec>& columns,
                const std::vector<RelationshipInfo>& relationships = {}) {
    ModelInfo m;
    m.name = std::move(name);
    m.tablename = std::move(table);
    for (const ColumnSpec& desc : columns) m.columns.emplace(desc.name, column(desc));
    for (const RelationshipInfo& r : relationships) m.relationships.emplace(r.name, r);
    return m;
}

const PyType kInt = PyType::simple(PyType::Kind::Int);
const PyType kStr = PyType::simple(PyType::Kind::Str);

// The users-and-posts project, split over two files.
SharedIndex users_and_posts() {
    // Post's user_id points at users.id; User.email is unique and not nullable. Post.title is
    // Optional[str], yet every format below writes it as plain str or string.
    auto index = new_workspace_index();
    index_file_models(*index, "file:///app/user.py",
                      {model("User", "users",
                             {{"id", kInt, 3, true, false}, {"email", kStr, 4, false, false, true}},
                             {relationship("posts", "Post", true)})});
    index_file_models(*index, "file:///app/post.py",
                      {model("Post", "posts",
                             {{"id", kInt, 3, true, false},
                              {"user_id", kInt, 4, false, false, false, "users.id"},
                              {"title", PyType::optional(kStr), 5}},
                             {relationship("author", "User")})});
    return index;
}

// Many-to-many links, a foreign key to a table nobody draws, relationships to
// an undrawn class and to nothing, a non-ASCII class name, a model without
// columns, columns declared out of name order, and a title wider than its rows.
SharedIndex streets_and_tags() {
    // Ghost has no table name, so it is never drawn, and Straße's owner relationship to it
    // disappears with it, as does "nobody", whose target is empty. Address's columns sit at rows
    // 7, 6, 5 and 4, so they are drawn zone first, the reverse of name order.
    auto index = new_workspace_index();
    index_file_models(
        *index, "file:///app/streets.py",
        {model("Ghost", std::nullopt, {{"id", kInt, 1, true, false}}),
         model("Straße", "strassen",
               {{"name", PyType::sql("String", {"50"}), 3}, {"id", kInt, 2, true, false}},
               {relationship("tags", "Tag", true, "street_tags"), relationship("owner", "Ghost"),
                relationship("nobody", ""), relationship("home", "Address")}),
         model("Tag", "tags", {},
               {relationship("streets", "Straße", true, "street_tags"), relationship("addresses", "Address", true)})});
    index_file_models(*index, "file:///app/address.py",
                      {model("Address", "addresses",
                             {{"labels", PyType::list("str"), 7},
                              {"street_id", kInt, 6, false, false, true, "strassen.id"},
                              {"user_id", PyType::optional(kInt), 5, true, false, false, "users.id"},
                              {"zone", PyType::other("Zone"), 4, false, true, false, "zones.code"}}),
                       model("Zebra", "zebra_crossings", {{"id", kInt, 1}})});
    return index;
}

// Names and types that carry DOT syntax, a class named like a DOT keyword,
// and two models sharing one table name.
SharedIndex dot_hazards() {
    // Alpha and Beta share "items", and Node is named like a DOT keyword. Link's types hold
    // quotes, a '|', angle brackets, braces and a backslash, all of which Graphviz record labels
    // read as syntax.
    auto index = new_workspace_index();
    index_file_models(*index, "file:///app/links.py",
                      {model("Beta", "items", {}), model("Alpha", "items", {}),
                       model("Node", "nodes", {{"id", kInt, 1, true}}),
                       model("Link", "links",
                             {{"item_id", kInt, 1, false, true, false, "items.id"},
                              {"node_id", kInt, 2, false, true, false, "nodes.id"},
                              {"status", PyType::quoted("StatusEnum"), 3},
                              {"value", PyType::other("int | str"), 4},
                              {"raw", PyType::other("Literal[\"<{a}>\"]"), 5},
                              {"path", PyType::other("x\\y"), 6}},
                             {relationship("nodes", "Node", true, "link_nodes")})});
    return index;
}

// build is called once per render, so each case draws from a fresh index.
struct RenderCase {
    const char* name;
    SharedIndex (*build)();
    SchemaFormat format;
    const char* expected;
};

TEST(RenderSchema, WritesEachFormatExactly) {
    // Across formats, the expected texts draw models sorted by class name and columns by
    // declaration row, and they drop relationships to models that are not drawn. Mermaid
    // upper-cases class names, so Straße becomes STRASSE. It writes a list relationship as ||--o{,
    // a single one as ||--|| and one with a secondary table as }o--o{. Types become lower-case
    // words (str is string, a list is array, Zone is zone), keys are marked PK, FK and UK joined
    // by ", ", and a model without columns still gets an empty block.
    const RenderCase cases[] = {
        {"users and posts, mermaid", users_and_posts, SchemaFormat::Mermaid,
         R"txt(%%{init: {'theme': 'base', 'themeVariables': {'fontSize': '14px'}}}%%
erDiagram
    POST ||--|| USER : "author"
    USER ||--o{ POST : "posts"

    POST {
        int id PK
        int user_id FK
        string title
    }
    USER {
        int id PK
        string email UK
    }
)txt"},
        {"users and posts, graphviz", users_and_posts, SchemaFormat::Graphviz,
         R"txt(digraph schema {
  rankdir=LR;
  node [shape=record, fontname="monospace"];

  Post [label="{Post (posts)|id : int (PK)\luser_id : int (FK)\ltitle : str\l}"];
  User [label="{User (users)|id : int (PK)\lemail : str (UQ)\l}"];

  Post -> User [label="user_id → users.id"];
}
)txt"},
        {"users and posts, boxes", users_and_posts, SchemaFormat::Ascii,
         R"txt(┌──────────────────────┐
│     Post (posts)     │
├──────────────────────┤
│ id: int [PK,NN]      │
│ user_id: int [FK,NN] │
│ title: str           │
├──────────────────────┤
│ author → User        │
└──────────────────────┘

┌────────────────────┐
│    User (users)    │
├────────────────────┤
│ id: int [PK,NN]    │
│ email: str [UQ,NN] │
├────────────────────┤
│ posts → list[Post] │
└────────────────────┘

Foreign Keys:
  Post.user_id → users.id
)txt"},
        {"streets and tags, mermaid", streets_and_tags, SchemaFormat::Mermaid,
         R"txt(%%{init: {'theme': 'base', 'themeVariables': {'fontSize': '14px'}}}%%
erDiagram
    STRASSE ||--|| ADDRESS : "home"
    STRASSE }o--o{ TAG : "tags"
    TAG ||--o{ ADDRESS : "addresses"
    TAG }o--o{ STRASSE : "streets"

    ADDRESS {
        zone zone FK
        int user_id PK, FK
        int street_id FK, UK
        array labels
    }
    STRASSE {
        int id PK
        string name
    }
    TAG {
    }
    ZEBRA {
        int id
    }
)txt"},
        {"streets and tags, graphviz", streets_and_tags, SchemaFormat::Graphviz,
         R"txt(digraph schema {
  rankdir=LR;
  node [shape=record, fontname="monospace"];

  Address [label="{Address (addresses)|zone : Zone (FK)\luser_id : int (PK, FK)\lstreet_id : int (FK, UQ)\llabels : List[str]\l}"];
  Straße [label="{Straße (strassen)|id : int (PK)\lname : String(50)\l}"];
  Tag [label="{Tag (tags)|}"];
  Zebra [label="{Zebra (zebra_crossings)|id : int\l}"];

  Address -> Straße [label="street_id → strassen.id"];
  Straße -> Tag [label="tags (m2m)", dir=both];
  Tag -> Straße [label="streets (m2m)", dir=both];
}
)txt"},
        {"streets and tags, boxes", streets_and_tags, SchemaFormat::Ascii,
         R"txt(┌───────────────────────────┐
│    Address (addresses)    │
├───────────────────────────┤
│ zone: Zone [FK]           │
│ user_id: int [PK,FK,NN]   │
│ street_id: int [FK,UQ,NN] │
│ labels: List[str]         │
└───────────────────────────┘

┌────────────────────────┐
│   Straße (strassen)    │
├────────────────────────┤
│ id: int [PK,NN]        │
│ name: String(50)       │
├────────────────────────┤
│ home → Address         │
│ tags → list[Tag] (m2m) │
└────────────────────────┘

┌──────────────────────────────┐
│          Tag (tags)          │
├──────────────────────────────┤
├──────────────────────────────┤
│ addresses → list[Address]    │
│ streets → list[Straße] (m2m) │
└──────────────────────────────┘

┌─────────────────────────┐
│ Zebra (zebra_crossings) │
├─────────────────────────┤
│ id: int                 │
└─────────────────────────┘

Foreign Keys:
  Address.zone → zones.code
  Address.user_id → users.id
  Address.street_id → strassen.id
)txt"},
        {"dot hazards, graphviz", dot_hazards, SchemaFormat::Graphviz,
         R"txt(digraph schema {
  rankdir=LR;
  node [shape=record, fontname="monospace"];

  Alpha [label="{Alpha (items)|}"];
  Beta [label="{Beta (items)|}"];
  Link [label="{Link (links)|item_id : int (FK)\lnode_id : int (FK)\lstatus : \"StatusEnum\"\lvalue : int \| str\lraw : Literal[\"\<\{a\}\>\"]\lpath : x\\y\l}"];
  "Node" [label="{Node (nodes)|id : int (PK)\l}"];

  Link -> Beta [label="item_id → items.id"];
  Link -> "Node" [label="node_id → nodes.id"];
  Link -> "Node" [label="nodes (m2m)", dir=both];
}
)txt"},
    };
    // In the expected Graphviz, edges appear only for foreign keys to a drawn table and for
    // many-to-many relationships, which get dir=both; Address's keys to users and zones get none.
    // Labels escape quotes, '|', '<', '>', '{', '}' and backslashes with a backslash, Node is
    // quoted, and the key to the shared items table points at Beta.
    for (const RenderCase& c : cases) {
        SCOPED_TRACE(c.name);
        // In the boxes, NN marks a column that is not nullable and UQ a unique one. Each box is
        // its longest line plus one space on each side, with "→" and "ß" counted as one character;
        // Straße's "tags → list[Tag] (m2m)" is 22 characters, so its rules are 24 wide. A model
        // without relationships gets no relationship section. The closing Foreign Keys list holds
        // every key, drawn or not.
        EXPECT_EQ(render_schema(*c.build(), c.format), c.expected);
    }
}

// A model without table name counts as no model: its index renders the same empty form as an index
// holding nothing, in each format.
TEST(RenderSchema, ModelsWithoutTableNameGiveTheEmptyForm) {
    auto index = new_workspace_index();
    index_file_models(*index, "file:///app/base.py", {model("Base", std::nullopt, {{"id", kInt, 1, true}})});
    const struct {
        SchemaFormat format;
        const char* expected;
    } cases[] = {
        {SchemaFormat::Mermaid,
         "%%{init: {'theme': 'base', 'themeVariables': {'fontSize': '14px'}}}%%\nerDiagram\n"
         "    %% No SQLAlchemy models found in workspace.\n"},
        {SchemaFormat::Graphviz,
         "digraph schema {\n  rankdir=LR;\n  node [shape=record, fontname=\"monospace\"];\n\n"
         "  // No SQLAlchemy models found in workspace.\n}\n"},
        {SchemaFormat::Ascii, "No SQLAlchemy models found in workspace.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.format));
        EXPECT_EQ(render_schema(*index, c.format), c.expected);
        EXPECT_EQ(render_schema(*new_workspace_index(), c.format), c.expected);
    }
}

// Each case finds THING's single attribute line. Types are lower-cased, quotes are dropped, and
// dots, brackets and commas are kept. Each run of spaces or Mermaid syntax characters becomes one
// underscore, so "a:b{c}~d|e" gives "a_b_c_d_e". A type with nothing left becomes "unknown". A
// word that starts with a digit or is PK, FK or UK, alone or before punctuation, gets a leading
// underscore, while "pk_id" stays as it is.
TEST(RenderSchema, MermaidWritesEveryTypeAndNameAsAWordItAccepts) {
    struct Case {
        const char* name;
        PyType type;
        std::string column;
        const char* line;  // the attribute line, indentation left out
    };
    const Case cases[] = {
        {"ordinary SQL type", PyType::sql("String", {"50"}), "email", "string email"},
        {"qualified type", PyType::other("sa.Numeric"), "price", "sa.numeric price"},
        {"subscripted without spaces", PyType::other("dict[str,Any]"), "meta", "dict[str,any] meta"},
        {"union of two classes", PyType::other("ipaddress.IPv4Address | ipaddress.IPv6Address"), "ip",
         "ipaddress.ipv4address_ipaddress.ipv6address ip"},
        {"quotes dropped", PyType::other("AssociationProxy[\"Household\"]"), "household",
         "associationproxy[household] household"},
        {"single quotes too", PyType::quoted("'weird'"), "w", "weird w"},
        {"Unicode letters kept", PyType::other("Straße"), "größe", "straße größe"},
        {"characters Mermaid reads as syntax", PyType::other("a:b{c}~d|e"), "x", "a_b_c_d_e x"},
        {"nothing left", PyType::other(" | "), "x", "unknown x"},
        {"cannot start a word", PyType::other("1st"), "2nd", "_1st _2nd"},
        {"key markers as words", PyType::other("PK"), "fk", "_pk _fk"},
        {"key marker before punctuation", PyType::other("uk.Type"), "pk_id", "_uk.type pk_id"},
        {"a name with a space", kInt, "full name", "int full_name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto index = new_workspace_index();
        index_file_models(*index, "file:///m.py", {model("Thing", "things", {{c.column, c.type, 1}})});
        const std::string out = render_schema(*index, SchemaFormat::Mermaid);
        // The search demands that THING's block holds exactly this one line.
        EXPECT_NE(out.find(std::string("    THING {\n        ") + c.line + "\n    }\n"), std::string::npos) << out;
    }
}

// Class and Style, named like Mermaid keywords, are quoted in the relationship line and as block
// names; Classroom, which only starts like one, is not.
TEST(RenderSchema, MermaidQuotesModelsNamedLikeItsKeywords) {
    auto index = new_workspace_index();
    index_file_models(*index, "file:///m.py",
                      {model("Class", "classes", {{"id", kInt, 1, true}}, {relationship("style", "Style")}),
                       model("Style", "styles", {{"id", kInt, 1, true}}),
                       model("Classroom", "rooms", {{"id", kInt, 1, true}})});
    const std::string out = render_schema(*index, SchemaFormat::Mermaid);
    EXPECT_NE(out.find("    \"CLASS\" ||--|| \"STYLE\" : \"style\"\n"), std::string::npos) << out;
    EXPECT_NE(out.find("    \"CLASS\" {\n"), std::string::npos) << out;
    EXPECT_NE(out.find("    CLASSROOM {\n"), std::string::npos) << out;
}

// Models of one name in several files are drawn in the order of their
// documents, wherever the project lies on disk: the diagram of a project
// must not change when its folder is moved or copied.
TEST(RenderSchema, ModelsOfOneNameFollowTheirDocumentsOrder) {
    // The same three files sit under eight different roots. In each, the tables must come out
    // alpha, mid, zeta, sorted by file name, although zeta was indexed first.
    for (const char* root : {"file:///a", "file:///srv/project", "file:///home/x/y", "file:///tmp/copy",
                             "file:///w1", "file:///w2", "file:///w3", "file:///w4"}) {
        SCOPED_TRACE(root);
        auto index = new_workspace_index();
        const std::string base = root;
        index_file_models(*index, base + "/zeta.py", {model("Post", "posts_z", {{"id", kInt, 1, true}})});
        index_file_models(*index, base + "/alpha.py", {model("Post", "posts_a", {{"id", kInt, 1, true}})});
        index_file_models(*index, base + "/mid.py", {model("Post", "posts_m", {{"id", kInt, 1, true}})});
        const std::string drawn = render_schema(*index, SchemaFormat::Ascii);
        const std::size_t a = drawn.find("posts_a");
        const std::size_t m = drawn.find("posts_m");
        const std::size_t z = drawn.find("posts_z");
        // Only z is asserted: if posts_a or posts_m were missing, find returns npos, the largest
        // value, and one of the EXPECT_LT checks fails anyway.
        ASSERT_NE(z, std::string::npos);
        EXPECT_LT(a, m);
        EXPECT_LT(m, z);
    }
}

// Only the exact lower-case "ascii" and "graphviz" pick another format; any other text, including
// "ASCII", "dot" and the empty string, gives Mermaid.
TEST(SchemaFormatFromName, OnlyExactLowerCaseNamesLeaveMermaid) {
    const struct {
        const char* name;
        SchemaFormat expected;
    } cases[] = {
        {"ascii", SchemaFormat::Ascii},     {"graphviz", SchemaFormat::Graphviz}, {"mermaid", SchemaFormat::Mermaid},
        {"ASCII", SchemaFormat::Mermaid},   {"dot", SchemaFormat::Mermaid},       {"", SchemaFormat::Mermaid},
        {"Graphviz", SchemaFormat::Mermaid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(schema_format_from_name(c.name), c.expected);
    }
}

TEST(RenderSchema, GraphvizOutputIsAcceptedByDot) {
    // The shell probe exits nonzero when no dot command is on the path, and the test is then
    // skipped rather than failed.
    if (std::system("command -v dot >/dev/null 2>&1") != 0) GTEST_SKIP() << "dot is not installed";
    const struct {
        const char* name;
        SharedIndex (*build)();
    } cases[] = {{"users and posts", users_and_posts}, {"streets and tags", streets_and_tags},
                 {"dot hazards", dot_hazards}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const testing::ScratchFolder folder;
        // Each fixture's Graphviz text is written into a scratch folder, and dot must turn it into
        // SVG with exit status 0; dot's output and errors are discarded.
        const std::filesystem::path path =
            folder.file("schema.dot", render_schema(*c.build(), SchemaFormat::Graphviz));
        const std::string command = "dot -Tsvg " + path.string() + " -o /dev/null 2>/dev/null";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
}

}  // namespace
}  // namespace tavrik::schema
