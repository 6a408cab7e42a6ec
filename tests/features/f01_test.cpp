/*
 * Tests compute_model_diagnostics on hand-built ModelInfo values rather than on parsed Python. The
 * builders place each element at a fixed column on its row, so a case rebuilds the expected range
 * of each hit with the same helpers. Each case indexes its files in order into a fresh
 * WorkspaceIndex and checks only the first file's models. Only diagnostics whose code the case
 * lists are kept, and they are compared as rendered strings in the order they were emitted. Every
 * diagnostic, listed or not, must also pass expect_well_formed.
 */
#include "features/f01.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "index/index.hpp"

namespace tavrik::features::f01 {
namespace {

using K = PyType::Kind;
// Column calls are typed as Other "Column"; column() treats that kind as nullable by default.
const PyType kInt = PyType::simple(K::Int);
const PyType kStr = PyType::simple(K::Str);
const PyType kColumnCall = PyType::other("Column");
PyType opt(PyType t) { return PyType::optional(std::move(t)); }

// Counts bytes, so a name with multi-byte UTF-8 characters widens its range by its byte count.
uint32_t width(std::string_view s) { return static_cast<uint32_t>(s.size()); }
// Builds a single-row range whose end is col + w; for example, span(1, 4, 5) covers 1:4 to 1:9.
NodeRange span(uint32_t row, uint32_t col, uint32_t w) { return {row, col, row, col + w}; }

// Where the builders place each element of a declaration on its row; a quoted
// value is two bytes wider than its text.
NodeRange model_name_at(uint32_t row, std::string_view name) { return span(row, 6, width(name)); }
// The starting columns only have to differ from each other, so a diagnostic placed on the wrong
// element shows up as a range mismatch.
NodeRange attr_at(uint32_t row, std::string_view name) { return span(row, 4, width(name)); }
NodeRange statement_at(uint32_t row) { return span(row, 4, 90); }
// The + 2 covers the quotes; target_at(1, "User") spans 1:30 to 1:36.
NodeRange target_at(uint32_t row, std::string_view target) { return span(row, 30, width(target) + 2); }
NodeRange fk_at(uint32_t row, std::string_view target) { return span(row, 40, width(target) + 2); }
NodeRange back_at(uint32_t row, std::string_view value) { return span(row, 60, width(value) + 2); }
NodeRange cascade_at(uint32_t row, std::string_view value) { return span(row, 70, width(value) + 2); }
// The i-th argument starts at column 20 + 12 * i; arg_at(5, 2, "missing") spans 5:44 to 5:53.
NodeRange arg_at(uint32_t row, uint32_t i, std::string_view text) { return span(row, 20 + 12 * i, width(text) + 2); }

// Takes a copy, applies the edit and returns it, so a case can tweak one field of a builder's
// result inside an initializer.
template <typename T, typename F>
T with(T value, F&& edit) {
    edit(value);
    return value;
}

// A foreign key such as "users.id" is split at its last dot into the table "users" and the column
// "id". The full text is kept as well, and the range is set by fk_at.
ColumnInfo column(std::string name, PyType type, uint32_t row, std::optional<std::string> fk = {}) {
    ColumnInfo c;
    // The ranges are computed from name before name is moved from below, so this order must stay.
    c.name_range = attr_at(row, name);
    c.range = statement_at(row);
    // As extraction leaves it: an annotation decides nullability, a Column
    // call keeps the default.
    c.args.nullable = type.kind == K::Optional || type.kind == K::Other;
    if (fk) {
        const auto dot = fk->rfind('.');
        c.args.foreign_key = ForeignKeyTarget{fk->substr(0, dot), fk->substr(dot + 1), *fk, fk_at(row, *fk)};
    }
    c.name = std::move(name);
    c.py_type = std::move(type);
    return c;
}

// Sets both the value and the flag that nullable=True was written, which the nullable rule appears
// to look at separately from the default.
ColumnInfo nullable_true(ColumnInfo c) {
    c.args.nullable = true;
    c.args.nullable_true_given = true;
    return c;
}

// A scalar relationship whose first argument and annotation agree.
RelationshipInfo rel(std::string name, std::string target, uint32_t row) {
    // The ranges and both target copies are taken before name and target are moved from.
    RelationshipInfo r;
    r.name_range = attr_at(row, name);
    r.range = statement_at(row);
    r.target_range = target_at(row, target);
    r.target_arg = target;
    r.annotation_target = target;
    r.name = std::move(name);
    r.target = std::move(target);
    return r;
}

RelationshipInfo back(RelationshipInfo r, std::string value) {
    // Uses the row of the relationship's statement, so it must be applied after rel() has set
    // range.
    r.back_populates_range = back_at(r.range.start_row, value);
    r.back_populates = std::move(value);
    r.back_populates_given = true;
    return r;
}

// back_populates= written with a value that is not one plain string literal.
RelationshipInfo unknown_back(RelationshipInfo r) {
    // The flag is set with no value and no range, as for a keyword given with an expression.
    r.back_populates_given = true;
    return r;
}

// A `**mapping` argument in the call.
RelationshipInfo splat(RelationshipInfo r) {
    r.keyword_splat = true;
    return r;
}

RelationshipInfo cascade(RelationshipInfo r, std::string value) {
    r.cascade_range = cascade_at(r.range.start_row, value);
    r.cascade = std::move(value);
    return r;
}

TableArg table_arg(std::string kind, std::vector<std::string> texts, uint32_t row) {
    TableArg a;
    a.kind = std::move(kind);
    // Adds one range per text; the "fewer ranges than texts" case later pops one to break that
    // pairing.
    for (uint32_t i = 0; i < texts.size(); ++i) a.column_ranges.push_back(arg_at(row, i, texts[i]));
    a.columns = std::move(texts);
    a.range = statement_at(row);
    return a;
}

ModelInfo model(std::string name, std::optional<std::string> table, uint32_t row, std::vector<ColumnInfo> columns = {},
                 std::vector<RelationshipInfo> relationships = {}) {
    ModelInfo m;
    m.name_range = model_name_at(row, name);
    m.name = std::move(name);
    m.tablename = std::move(table);
    // Every model gets the single base "Base" unless a case replaces it.
    m.bases = {"Base"};
    // The maps are keyed by name, so a repeated name keeps only the last one; repeats must go
    // through duplicate_columns.
    for (ColumnInfo& c : columns) m.columns.insert_or_assign(c.name, std::move(c));
    for (RelationshipInfo& r : relationships) m.relationships.insert_or_assign(r.name, std::move(r));
    return m;
}

using File = std::pair<std::string, std::vector<ModelInfo>>;

// One expected diagnostic, with its range in the builders' row and column terms.
struct Hit {
    std::string message;
    NodeRange range;
};

struct Case {
    const char* name;
    std::vector<std::string> codes;  // the codes the case looks at, others are ignored
    std::vector<File> files;         // all indexed in order; the first one is checked
    // Pairs each code with its hit, listed in the exact order the diagnostics are expected to be
    // emitted.
    std::vector<std::pair<std::string, Hit>> hits;
};

// Renders one diagnostic as a single string such as "TVRK-E401 Relationship target `Ghost` not
// found @1:30-1:37", so a mismatch prints readably.
std::string show(const std::string& code, const std::string& message, const Range& r) {
    return code + " " + message + " @" + std::to_string(r.start.line) + ":" + std::to_string(r.start.character) + "-" +
           std::to_string(r.end.line) + ":" + std::to_string(r.end.character);
}

// The index holds every file, but only the first file's models are checked; the order of files
// therefore decides which side of a cross-file pair gets reported.
std::vector<Diagnostic> diagnose(const std::vector<File>& files) {
    WorkspaceIndex index;
    for (const auto& [uri, models] : files) index_file_models(index, uri, models);
    return compute_model_diagnostics(files.front().second, index);
}

// The properties every diagnostic has whatever rule built it.
void expect_well_formed(const Diagnostic& d) {
    // A code is nine characters: "TVRK-", a severity letter and three digits. ASSERT_EQ returns
    // early on a wrong length, so code[5] is read only on a long enough string.
    ASSERT_EQ(d.code.size(), 9u) << d.code;
    EXPECT_EQ(d.code.substr(0, 5), "TVRK-");
    const char letter = d.code[5];
    // The letter fixes the severity: E is an error, W is a warning and H is a hint.
    const Severity expected = letter == 'E' ? Severity::Error : letter == 'W' ? Severity::Warning : Severity::Hint;
    EXPECT_TRUE(letter == 'E' || letter == 'W' || letter == 'H') << d.code;
    EXPECT_EQ(d.severity, expected) << d.code;
    EXPECT_EQ(d.source, "tavrik");
    EXPECT_TRUE(d.tags.empty());
}

void run_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> got;
        // Diagnostics with codes the case does not list are dropped, but they are still checked
        // for well-formedness.
        for (const Diagnostic& d : diagnose(c.files)) {
            expect_well_formed(d);
            for (const std::string& code : c.codes) {
                if (d.code == code) got.push_back(show(d.code, d.message, d.range));
            }
        }
        std::vector<std::string> want;
        // Range::from turns the builder's NodeRange into the diagnostic's start and end positions,
        // so both sides are rendered alike.
        for (const auto& [code, hit] : c.hits) want.push_back(show(code, hit.message, Range::from(hit.range)));
        EXPECT_EQ(got, want);
    }
}

const char* const kA = "file:///app/a.py";
const char* const kB = "file:///app/b.py";

// W101 flags a missing __tablename__ unless a base is exactly "MappedAsDataclass"; a qualified
// base name gives no exemption. E102 is reported on the checked file's model and names the other
// model, but the same class name in two files does not count as a duplicate. E103 reports every
// repeat of a column, and E105 checks the column names of table arguments.
TEST(ModelRules, TableNamesDuplicatesAndTableArguments) {
    auto bases = [](std::vector<std::string> b) { return [b](ModelInfo& m) { m.bases = b; }; };
    auto args = [](std::vector<TableArg> a) { return [a](ModelInfo& m) { m.table_args = a; }; };
    const std::string w101 = "TVRK-W101", e102 = "TVRK-E102", e103 = "TVRK-E103", e105 = "TVRK-E105";
    const Hit no_table{"Model `Note` has no __tablename__", model_name_at(0, "Note")};
    const std::vector<ColumnInfo> name_only{column("name", kStr, 1)};
    const std::vector<ColumnInfo> email_only{column("email", kStr, 1)};

    // A CheckConstraint holds SQL and a name rather than column names, so it is exempt. A
    // UniqueConstraint's name field is not taken as a column.
    run_cases({
        {"only base is Base", {w101}, {{kA, {model("Note", {}, 0)}}}, {{w101, no_table}}},
        {"no bases at all", {w101}, {{kA, {with(model("Note", {}, 0), bases({}))}}}, {{w101, no_table}}},
        {"MappedAsDataclass exempts", {w101}, {{kA, {with(model("Note", {}, 0), bases({"MappedAsDataclass", "Base"}))}}}, {}},
        {"qualified base does not exempt", {w101}, {{kA, {with(model("Note", {}, 0), bases({"orm.DeclarativeBase"}))}}},
         {{w101, no_table}}},
        {"table name given", {w101, e102}, {{kA, {model("Note", "notes", 0)}}}, {}},

        {"table shared with another file", {e102},
         {{kA, {model("User", "users", 0)}}, {kB, {model("Account", "users", 0)}}},
         {{e102, {"Duplicate table name `users` (also used by `Account`)", model_name_at(0, "User")}}}},
        {"the other file gets the mirror", {e102},
         {{kB, {model("Account", "users", 3)}}, {kA, {model("User", "users", 0)}}},
         {{e102, {"Duplicate table name `users` (also used by `User`)", model_name_at(3, "Account")}}}},
        {"one class in two files", {e102}, {{kA, {model("User", "users", 0)}}, {kB, {model("User", "users", 0)}}}, {}},

        {"attribute defined three times", {e103},
         {{kA, {with(model("Post", "posts", 0),
                     [](ModelInfo& m) { m.duplicate_columns = {{"title", attr_at(1, "title")}, {"title", attr_at(2, "title")}}; })}}},
         {{e103, {"Duplicate column `title` on model `Post`", attr_at(1, "title")}},
          {e103, {"Duplicate column `title` on model `Post`", attr_at(2, "title")}}}},

        {"index name is not a column", {e105},
         {{kA, {with(model("User", "users", 0, name_only), args({table_arg("Index", {"ix_name", "name", "missing"}, 5)}))}}},
         {{e105, {"Column `missing` not found on model `User` (in Index)", arg_at(5, 2, "missing")}}}},
        {"check constraint holds SQL and a name", {e105},
         {{kA, {with(model("Item", "items", 0, name_only), args({table_arg("CheckConstraint", {"price > 0", "ck_price"}, 5)}))}}},
         {}},
        {"unique constraint on a present column", {e105},
         {{kA, {with(model("User", "users", 0, email_only),
                     args({with(table_arg("UniqueConstraint", {"email"}, 5), [](TableArg& a) { a.name = "uq_email"; })}))}}},
         {}},
        {"unique constraint on a missing column", {e105},
         {{kA, {with(model("User", "users", 0, email_only), args({table_arg("UniqueConstraint", {"email", "phone"}, 5)}))}}},
         {{e105, {"Column `phone` not found on model `User` (in UniqueConstraint)", arg_at(5, 1, "phone")}}}},
        {"model without columns", {e105},
         {{kA, {with(model("Link", "links", 0), args({table_arg("PrimaryKeyConstraint", {"a", "b"}, 5)}))}}},
         {{e105, {"Column `a` not found on model `Link` (in PrimaryKeyConstraint)", arg_at(5, 0, "a")}},
          {e105, {"Column `b` not found on model `Link` (in PrimaryKeyConstraint)", arg_at(5, 1, "b")}}}},
        {"columns incomplete: the column may come from an unreadable base", {e105},
         {{kA, {with(model("User", "users", 0, email_only), [](ModelInfo& m) {
                    // With columns_incomplete set, a column missing from the model's own list is
                    // not reported.
                    m.table_args = {table_arg("UniqueConstraint", {"email", "phone"}, 5)};
                    m.columns_incomplete = true;
                })}}},
         {}},
        {"fewer ranges than texts", {e105},
         {{kA, {with(model("Link", "links", 0), args({with(table_arg("UniqueConstraint", {"a", "b"}, 5),
                                                              [](TableArg& a) { a.column_ranges.pop_back(); })}))}}},
         {{e105, {"Column `a` not found on model `Link` (in UniqueConstraint)", arg_at(5, 0, "a")}}}},
    });
}

// The target model User lives in a second file, and post() puts a Post with one column in the
// checked file. Its columns cover a plain int, an Optional int, a Column call and an SQL type, so
// each type rule has a target to compare against.
TEST(ColumnRules, NullabilityAndForeignKeysAcrossFiles) {
    const std::string w201 = "TVRK-W201", e301 = "TVRK-E301", e302 = "TVRK-E302", w303 = "TVRK-W303";
    const File users{kB,
                     {model("User", "users", 0,
                            {column("id", kInt, 1), column("code", opt(kInt), 2), column("legacy", kColumnCall, 3),
                             column("kind", PyType::sql("String", {"20"}), 4)})}};
    auto post = [&](ColumnInfo c) { return std::vector<File>{{kA, {model("Post", "posts", 0, {std::move(c)})}}, users}; };

    // In these cases W201 needs nullable=True given on a foreign key column whose type is neither
    // Optional nor a Column call, and which is not a primary key. A foreign key target may be
    // named by table or by class, and when a table name and a class name collide, the table wins.
    // W303 stays quiet when either side is a Column call, when the two types differ only by
    // Optional, and when both are SQL types.
    run_cases({
        {"nullable=True on a plain int", {w201}, post(nullable_true(column("author_id", kInt, 1, "users.id"))),
         {{w201, {"Column `author_id` is nullable but type is not Optional", attr_at(1, "author_id")}}}},
        {"plain int without nullable", {w201}, post(column("author_id", kInt, 1, "users.id")), {}},
        {"optional int", {w201}, post(nullable_true(column("author_id", opt(kInt), 1, "users.id"))), {}},
        {"primary key", {w201},
         post(with(nullable_true(column("author_id", kInt, 1, "users.id")), [](ColumnInfo& c) { c.args.primary_key = true; })),
         {}},
        {"Column call", {w201}, post(column("author_id", kColumnCall, 1, "users.id")), {}},
        {"no foreign key", {w201}, post(nullable_true(column("author_id", kInt, 1))), {}},

        {"target by table name", {e301, e302}, post(column("author_id", kInt, 1, "users.id")), {}},
        {"target by class name", {e301, e302}, post(column("author_id", kInt, 1, "User.id")), {}},
        {"unknown table", {e301, e302, w303}, post(column("author_id", kInt, 1, "accounts.id")),
         {{e301, {"Foreign key references unknown table `accounts`", fk_at(1, "accounts.id")}}}},
        {"column missing on a model of another file", {e302, w303}, post(column("author_id", kInt, 1, "users.email")),
         {{e302, {"Foreign key column `email` not found on `User`", fk_at(1, "users.email")}}}},
        {"table name wins over a class of that name", {e302},
         {{kA,
           {model("Account", "user", 0, {column("id", kInt, 1)}), model("user", "people", 3, {column("email", kStr, 4)}),
            model("Post", "posts", 6, {column("a", kInt, 7, "user.id"), column("b", kInt, 8, "user.email")})}}},
         {{e302, {"Foreign key column `email` not found on `Account`", fk_at(8, "user.email")}}}},

        {"optional str to int", {w303}, post(column("author_id", opt(kStr), 1, "users.id")),
         {{w303, {"FK type mismatch: `author_id` is `Optional[str]` but `User.id` is `int`", fk_at(1, "users.id")}}}},
        {"int to SQL type", {w303}, post(column("kind_ref", kInt, 1, "User.kind")),
         {{w303, {"FK type mismatch: `kind_ref` is `int` but `User.kind` is `String(20)`", fk_at(1, "User.kind")}}}},
        {"int to optional int", {w303}, post(column("code_ref", kInt, 1, "users.code")), {}},
        {"Column call on the target", {w303}, post(column("legacy_ref", kInt, 1, "users.legacy")), {}},
        {"two different SQL types", {w303}, post(column("kind_ref", PyType::sql("Integer"), 1, "users.kind")), {}},
    });

    // A target whose columns are incomplete may hold the column, or another
    // one of that name, in a base nothing here can read.
    File incomplete_users = users;
    // Copies the users file but marks its model incomplete, so a missing or differently typed
    // column may still live in an unread base.
    incomplete_users.second.front().columns_incomplete = true;
    auto post_to_incomplete = [&](ColumnInfo c) {
        return std::vector<File>{{kA, {model("Post", "posts", 0, {std::move(c)})}}, incomplete_users};
    };
    // Incompleteness silences checks against a model as a target, not checks on its own columns.
    run_cases({
        {"column missing on an incomplete target", {e301, e302, w303},
         post_to_incomplete(column("author_id", kInt, 1, "users.email")), {}},
        {"type differs on an incomplete target", {w303}, post_to_incomplete(column("author_id", kStr, 1, "users.id")),
         {}},
        {"an incomplete source is still checked", {e302, w303},
         {{kA, {with(model("Post", "posts", 0, {column("author_id", kStr, 1, "users.id"), column("b", kInt, 2, "users.x")}),
                     [](ModelInfo& m) { m.columns_incomplete = true; })}},
          users},
         {{e302, {"Foreign key column `x` not found on `User`", fk_at(2, "users.x")}},
          {w303, {"FK type mismatch: `author_id` is `str` but `User.id` is `int`", fk_at(1, "users.id")}}}},
    });
}

// A table known only through index_file_tables satisfies E301 but has no model, so E302 never
// fires for it. An undeclared table such as "gone" is still reported.
TEST(ColumnRules, TablesDeclaredWithTableAreKnown) {
    WorkspaceIndex index;
    const std::vector<ModelInfo> posts{model("Post", "posts", 0,
                                             {column("a", kInt, 1, "post_tags.post_id"), column("b", kInt, 2, "gone.id")})};
    index_file_models(index, kA, posts);
    index_file_tables(index, kB, {"post_tags"});
    std::vector<std::string> unknown;
    for (const Diagnostic& d : compute_model_diagnostics(posts, index)) {
        // A declared table has no model, so there is no column to look for.
        EXPECT_NE(d.code, "TVRK-E302") << d.message;
        if (d.code == "TVRK-E301") unknown.push_back(d.message);
    }
    EXPECT_EQ(unknown, std::vector<std::string>{"Foreign key references unknown table `gone`"});
}

TEST(ColumnRules, TargetNoLongerListedByItsFile) {
    WorkspaceIndex index;
    index_file_models(index, kB, {model("User", "users", 0, {column("id", kStr, 1)})});
    // The name and table entries stay while the file's list forgets the model.
    index.file_models.insert(kB, {});
    const std::vector<ModelInfo> posts{
        model("Post", "posts", 0, {column("a", kInt, 1, "users.id"), column("b", kInt, 2, "users.email")})};
    index_file_models(index, kA, posts);
    for (const Diagnostic& d : compute_model_diagnostics(posts, index)) {
        EXPECT_NE(d.code, "TVRK-E301") << d.message;
        EXPECT_NE(d.code, "TVRK-E302") << d.message;
        EXPECT_NE(d.code, "TVRK-W303") << d.message;
    }
}

// Each rule gets a case that triggers it and cases that hold it back. E401 checks the target, W402
// and W403 check the back_populates pair, W404 uselist against the annotation, W405 annotation
// against argument, H406 a backing foreign key, H407 uniqueness for one-to-one, and W408 and W409
// the cascade text.
TEST(RelationshipRules, EachPassTriggersAndHoldsBack) {
    const std::string e401 = "TVRK-E401", w402 = "TVRK-W402", w403 = "TVRK-W403", w404 = "TVRK-W404", w405 = "TVRK-W405",
                      h406 = "TVRK-H406", h407 = "TVRK-H407", w408 = "TVRK-W408", w409 = "TVRK-W409";
    const File users{kB, {model("User", "users", 0, {column("id", kInt, 1)})}};
    // Post in the checked file, User in another one.
    auto post = [&](std::vector<ColumnInfo> columns, RelationshipInfo r) {
        return std::vector<File>{{kA, {model("Post", "posts", 0, std::move(columns), {std::move(r)})}}, users};
    };
    // Post.author points back at "posts", and the optional counterpart, when given, is placed on
    // User in the second file.
    auto pair = [&](std::optional<RelationshipInfo> counterpart) {
        std::vector<RelationshipInfo> rels;
        if (counterpart) rels.push_back(*counterpart);
        return std::vector<File>{{kA, {model("Post", "posts", 0, {}, {back(rel("author", "User", 1), "posts")})}},
                                 {kB, {model("User", "users", 0, {column("id", kInt, 1)}, rels)}}};
    };
    auto list_of = [](RelationshipInfo r) {
        r.is_list = true;
        return r;
    };
    auto uselist = [](RelationshipInfo r, bool value) {
        r.uselist = value;
        return r;
    };
    // Drops the relationship() argument, so the target comes from the annotation alone and any hit
    // falls back to the statement's range.
    auto annotation_only = [](RelationshipInfo r) {
        r.target_arg.reset();
        r.target_range.reset();
        return r;
    };
    // Named after the target, this column holds a foreign key to users.id, which backs a scalar
    // relationship to User.
    const ColumnInfo user_fk = column("user_id", kInt, 2, "users.id");

    // A `**mapping` or a non-literal back_populates hides what the call passes, so neither absence
    // nor mismatch is reported; a literal that is visible and wrong still gives W402. W402 and
    // W403 point at the checked side's back_populates value. H406 is met by a column named after
    // the relationship or after the lower-cased target (non-ASCII included), by a foreign key to
    // the target's table, or by the target pointing back. Cascade tokens are split on commas and
    // any Unicode white space, empty tokens are skipped, and case matters.
    run_cases({
        {"unknown target", {e401}, post({}, rel("ghost", "Ghost", 1)),
         {{e401, {"Relationship target `Ghost` not found", target_at(1, "Ghost")}}}},
        {"target from the annotation only", {e401}, post({}, annotation_only(rel("ghost", "Ghost", 1))),
         {{e401, {"Relationship target `Ghost` not found", statement_at(1)}}}},
        {"table name as target", {e401}, post({}, rel("owner", "users", 1)), {}},
        {"empty target", {e401}, post({}, with(annotation_only(rel("x", "", 1)), [](auto& r) { r.annotation_target.reset(); })),
         {}},

        {"pair split across files agrees", {w402, w403}, pair(back(list_of(rel("posts", "Post", 1)), "author")), {}},
        {"counterpart names another attribute", {w402}, pair(back(list_of(rel("posts", "Post", 1)), "writer")),
         {{w402, {"`User.posts.back_populates` should be \"author\" but is \"writer\"", back_at(1, "posts")}}}},
        {"counterpart without back_populates", {w402}, pair(list_of(rel("posts", "Post", 1))),
         {{w402, {"`User.posts.back_populates` should be \"author\" but is absent", back_at(1, "posts")}}}},
        {"counterpart missing", {w402, w403}, pair(std::nullopt),
         {{w403, {"Attribute `posts` not found on `User`", back_at(1, "posts")}}}},
        // What a call does not show cannot be called absent or wrong.
        {"counterpart passes **kwargs", {w402, w403}, pair(splat(list_of(rel("posts", "Post", 1)))), {}},
        {"counterpart's back_populates is not a literal", {w402, w403},
         pair(unknown_back(list_of(rel("posts", "Post", 1)))), {}},
        {"counterpart passes **kwargs and a wrong literal", {w402},
         pair(splat(back(list_of(rel("posts", "Post", 1)), "writer"))),
         {{w402, {"`User.posts.back_populates` should be \"author\" but is \"writer\"", back_at(1, "posts")}}}},
        {"own back_populates is not a literal", {w402, w403},
         {{kA, {model("Post", "posts", 0, {}, {unknown_back(rel("author", "User", 1))})}}, users}, {}},
        {"target not indexed", {w402, w403}, post({}, back(rel("author", "Ghost", 1), "posts")), {}},

        {"uselist=False on a list", {w404}, post({}, uselist(list_of(rel("tags", "User", 1)), false)),
         {{w404, {"`tags` has uselist=false but annotation is List", statement_at(1)}}}},
        {"uselist=True on a scalar", {w404}, post({}, uselist(rel("owner", "User", 1), true)),
         {{w404, {"`owner` has uselist=true but annotation is scalar", statement_at(1)}}}},
        {"uselist=False on a scalar", {w404}, post({}, uselist(rel("owner", "User", 1), false)), {}},

        {"annotation and argument differ", {w405},
         post({}, with(rel("owner", "Author", 1), [](auto& r) { r.annotation_target = "User"; })),
         {{w405, {"Annotation says `User` but relationship() argument says `Author`", target_at(1, "Author")}}}},
        {"annotation and argument agree", {w405}, post({}, rel("owner", "User", 1)), {}},

        {"column named after the relationship", {h406}, post({column("author_id", kInt, 2)}, rel("author", "User", 1)), {}},
        {"column named after neither", {h406}, post({column("author_id", kInt, 2)}, rel("writer", "User", 1)),
         {{h406, {"No foreign key found for relationship `writer`", attr_at(1, "writer")}}}},
        {"column named after the target", {h406}, post({column("user_id", kInt, 2)}, rel("writer", "User", 1)), {}},
        {"foreign key to the target's table", {h406}, post({column("owner_ref", kInt, 2, "users.id")}, rel("writer", "User", 1)),
         {}},
        {"target points back", {h406},
         {{kA, {model("Post", "posts", 0, {}, {rel("writer", "User", 1)})}},
          {kB, {model("User", "users", 0, {column("post_id", kInt, 1, "posts.id")})}}},
         {}},
        {"collection", {h406}, post({}, list_of(rel("writers", "User", 1))), {}},
        {"secondary table", {h406}, post({}, with(rel("writer", "User", 1), [](auto& r) { r.secondary = "links"; })), {}},
        {"target known only as a table", {h406}, post({}, rel("writer", "users", 1)), {}},
        {"own columns incomplete", {h406},
         {{kA, {with(model("Post", "posts", 0, {}, {rel("writer", "User", 1)}), [](ModelInfo& m) { m.columns_incomplete = true; })}},
          users},
         {}},
        {"target's columns incomplete", {h406},
         {{kA, {model("Post", "posts", 0, {}, {rel("writer", "User", 1)})}},
          {kB, {with(model("User", "users", 0, {column("id", kInt, 1)}), [](ModelInfo& m) { m.columns_incomplete = true; })}}},
         {}},
        {"target lower-cased beyond ASCII", {h406},
         {{kA, {model("Post", "posts", 0, {column("\xC3\xA4rztin_id", kInt, 2)}, {rel("doc", "\xC3\x84RZTIN", 1)}),
                model("\xC3\x84RZTIN", "doctors", 5)}}},
         {}},

        {"one-to-one over a unique column", {h407},
         post({with(user_fk, [](ColumnInfo& c) { c.args.unique = true; })}, uselist(rel("owner", "User", 1), false)), {}},
        {"one-to-one over a plain column", {h407}, post({user_fk}, uselist(rel("owner", "User", 1), false)),
         {{h407, {"One-to-one relationship `owner` but FK column `user_id` is not unique", attr_at(2, "user_id")}}}},
        {"no uselist", {h407}, post({user_fk}, rel("owner", "User", 1)), {}},

        {"all and delete-orphan", {w408, w409}, post({}, cascade(rel("owner", "User", 1), "all, delete-orphan")), {}},
        {"trailing comma", {w408, w409}, post({}, cascade(rel("owner", "User", 1), "save-update, merge,")), {}},
        {"Unicode white space", {w408}, post({}, cascade(rel("owner", "User", 1), "all,\xC2\xA0merge\xE2\x80\x83")), {}},
        {"misspelt token", {w408, w409}, post({}, cascade(rel("owner", "User", 1), "all, delete-orphans")),
         {{w408, {"Unknown cascade option `delete-orphans`", cascade_at(1, "all, delete-orphans")}}}},
        {"orphan without delete", {w408, w409}, post({}, cascade(rel("owner", "User", 1), "save-update, delete-orphan")),
         {{w409, {"`delete-orphan` cascade requires `delete` or `all`", cascade_at(1, "save-update, delete-orphan")}}}},
        {"tokens are case-sensitive", {w408, w409}, post({}, cascade(rel("owner", "User", 1), "Delete, delete-orphan")),
         {{w408, {"Unknown cascade option `Delete`", cascade_at(1, "Delete, delete-orphan")}},
          {w409, {"`delete-orphan` cascade requires `delete` or `all`", cascade_at(1, "Delete, delete-orphan")}}}},
    });
}

// H410 needs a ring of at least three models in one file, with every edge lacking back_populates
// and `**kwargs`. Each edge on a ring is reported once, even where rings overlap. In the last case
// only the first edge that closes the ring, a1, is named.
TEST(RelationshipCycles, ThreeOrMoreModelsOfOneFile) {
    const std::string h410 = "TVRK-H410";
    auto cycle_at = [&](uint32_t row, std::string_view name) {
        return std::pair<std::string, Hit>{h410, {"Circular relationship detected", attr_at(row, name)}};
    };
    // Model X sits on row 10 * X; its relationships on the rows after it.
    auto m = [](std::string name, uint32_t row, std::vector<RelationshipInfo> rels) {
        return model(name, name + "s", row, {}, std::move(rels));
    };

    run_cases({
        {"ring of three", {h410},
         {{kA, {m("A", 0, {rel("b", "B", 1)}), m("B", 10, {rel("c", "C", 11)}), m("C", 20, {rel("a", "A", 21)})}}},
         {cycle_at(1, "b"), cycle_at(11, "c"), cycle_at(21, "a")}},
        {"back_populates breaks the ring", {h410},
         {{kA, {m("A", 0, {rel("b", "B", 1)}), m("B", 10, {back(rel("c", "C", 11), "b")}), m("C", 20, {rel("a", "A", 21)})}}},
         {}},
        {"back_populates of unknown value breaks the ring", {h410},
         {{kA, {m("A", 0, {rel("b", "B", 1)}), m("B", 10, {unknown_back(rel("c", "C", 11))}), m("C", 20, {rel("a", "A", 21)})}}},
         {}},
        {"**kwargs breaks the ring", {h410},
         {{kA, {m("A", 0, {rel("b", "B", 1)}), m("B", 10, {splat(rel("c", "C", 11))}), m("C", 20, {rel("a", "A", 21)})}}},
         {}},
        {"mutual pair", {h410}, {{kA, {m("A", 0, {rel("b", "B", 1)}), m("B", 10, {rel("a", "A", 11)})}}}, {}},
        {"self reference", {h410}, {{kA, {m("A", 0, {rel("parent", "A", 1)})}}}, {}},
        {"ring across two files", {h410},
         {{kA, {m("A", 0, {rel("b", "B", 1)}), m("B", 10, {rel("c", "C", 11)})}}, {kB, {m("C", 20, {rel("a", "A", 21)})}}},
         {}},
        {"overlapping rings report a shared relationship once", {h410},
         {{kA, {m("A", 0, {rel("b", "B", 1)}), m("B", 10, {rel("c", "C", 11), rel("d", "D", 12)}),
                m("C", 20, {rel("a", "A", 21)}), m("D", 30, {rel("a", "A", 31)})}}},
         {cycle_at(1, "b"), cycle_at(11, "c"), cycle_at(21, "a"), cycle_at(12, "d"), cycle_at(31, "a")}},
        {"a second edge closing the same ring names the first", {h410},
         {{kA, {m("A", 0, {rel("b", "B", 1)}), m("B", 10, {rel("c", "C", 11)}),
                m("C", 20, {rel("a1", "A", 21), rel("a2", "A", 22)})}}},
         {cycle_at(1, "b"), cycle_at(11, "c"), cycle_at(21, "a1")}},
    });
}

// A ring of 50000 models, one edge each, must give exactly one H410 per edge, so the cycle search
// is expected not to recurse once per model.
TEST(RelationshipCycles, LongChainDoesNotExhaustTheStack) {
    constexpr uint32_t kModels = 50000;
    std::vector<ModelInfo> models;
    models.reserve(kModels);
    for (uint32_t i = 0; i < kModels; ++i) {
        // The modulo closes the ring: the last model, M49999, points back at M0.
        const std::string next = "M" + std::to_string((i + 1) % kModels);
        // The next_id column keeps each scalar relationship backed by a key.
        models.push_back(model("M" + std::to_string(i), "t" + std::to_string(i), 2 * i, {column("next_id", kInt, 2 * i)},
                               {rel("next", next, 2 * i + 1)}));
    }
    WorkspaceIndex index;
    index_file_models(index, kA, models);
    std::size_t cycles = 0;
    for (const Diagnostic& d : compute_model_diagnostics(models, index)) cycles += d.code == "TVRK-H410";
    EXPECT_EQ(cycles, kModels);
}

// Note triggers one code from each per-model rule, and A, B and C form a ring. The expected list
// shows the codes grouped by rule pass rather than by model: the three H406 hints come after every
// per-model code, and the three H410 hints come last.
TEST(ModelDiagnostics, RulesRunInTheirFixedOrder) {
    ModelInfo first = model("Note", {}, 0, {nullable_true(column("x", kInt, 1, "nowhere.id"))},
                            {cascade(with(rel("ghost", "Ghost", 2), [](auto& r) { r.uselist = true; }), "bogus")});
    first.duplicate_columns = {{"x", attr_at(3, "x")}};
    first.table_args = {table_arg("UniqueConstraint", {"missing"}, 4)};
    const std::vector<ModelInfo> models{first, model("A", "as", 10, {}, {rel("b", "B", 11)}),
                                        model("B", "bs", 20, {}, {rel("c", "C", 21)}),
                                        model("C", "cs", 30, {}, {rel("a", "A", 31)})};
    std::vector<std::string> codes;
    for (const Diagnostic& d : diagnose({{kA, models}})) codes.push_back(d.code);
    const std::vector<std::string> expected{"TVRK-W101", "TVRK-E103", "TVRK-E105", "TVRK-W201", "TVRK-E301",
                                            "TVRK-E401", "TVRK-W404", "TVRK-W408", "TVRK-H406", "TVRK-H406",
                                            "TVRK-H406", "TVRK-H410", "TVRK-H410", "TVRK-H410"};
    EXPECT_EQ(codes, expected);
}

// The index holds a model, but with no models to check, no diagnostic is produced.
TEST(ModelDiagnostics, EmptyModelListGivesNothing) {
    WorkspaceIndex index;
    index_file_models(index, kB, {model("User", "users", 0)});
    EXPECT_TRUE(compute_model_diagnostics({}, index).empty());
}

}  // namespace
}  // namespace tavrik::features::f01
