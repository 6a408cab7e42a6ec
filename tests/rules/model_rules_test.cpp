#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "model_cases.hpp"
#include "rules/rules.hpp"

namespace tavrik::rules {
namespace {

// Attribute names start at byte column 4 of their row, class names at 6.
NodeRange attr_at(uint32_t row, const std::string& name) {
    return {row, 4, row, 4 + static_cast<uint32_t>(name.size())};
}
NodeRange class_at(uint32_t row, const std::string& name) {
    return {row, 6, row, 6 + static_cast<uint32_t>(name.size())};
}

// A model built the way extraction would leave it; each attribute gets a row
// of its own so every diagnostic's range tells where it points.
struct M {
    ModelInfo info;
    uint32_t row = 0;

    explicit M(std::string name, std::optional<std::string> table = std::nullopt, uint32_t first_row = 0)
        : row(first_row) {
        info.name = std::move(name);
        info.tablename = std::move(table);
        info.name_range = class_at(row, info.name);
    }
    M& col(std::string name, const std::function<void(ColumnInfo&)>& tweak = {}) {
        ColumnInfo c;
        c.name = name;
        c.py_type = PyType::simple(PyType::Kind::Int);
        c.name_range = attr_at(++row, name);
        if (tweak) tweak(c);
        info.columns[name] = std::move(c);
        return *this;
    }
    M& pk() {
        return col("id", [](ColumnInfo& c) { c.args.primary_key = true; });
    }
    M& fk(std::string name, std::string table) {
        return col(std::move(name), [table](ColumnInfo& c) {
            c.args.foreign_key = ForeignKeyTarget{table, "id", table + ".id", {}};
        });
    }
    M& rel(std::string name, std::string target, const std::function<void(RelationshipInfo&)>& tweak = {}) {
        RelationshipInfo r;
        r.name = name;
        r.target = std::move(target);
        r.name_range = attr_at(++row, name);
        if (tweak) tweak(r);
        info.relationships[name] = std::move(r);
        return *this;
    }
    M& arg(std::string kind, std::vector<std::string> strings = {}, std::optional<std::string> name = std::nullopt) {
        TableArg a;
        a.kind = std::move(kind);
        a.columns = std::move(strings);
        a.column_ranges.resize(a.columns.size());
        a.name = std::move(name);
        ++row;
        a.range = {row, 8, row, 40};
        info.table_args.push_back(std::move(a));
        return *this;
    }
};

std::vector<Diagnostic> check(const std::vector<M>& built) {
    std::vector<ModelInfo> models;
    for (const M& m : built) models.push_back(m.info);
    WorkspaceIndex index;
    index_file_models(index, "file:///models.py", models);
    return check_model_practices(models, index);
}

struct Expected {
    std::string message;
    NodeRange range;
};

void expect_code(const std::vector<Diagnostic>& got, const std::string& code, const std::vector<Expected>& want) {
    std::vector<Expected> found;
    for (const Diagnostic& d : got) {
        if (d.code != code) continue;
        found.push_back(
            {d.message, {d.range.start.line, d.range.start.character, d.range.end.line, d.range.end.character}});
    }
    ASSERT_EQ(found.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(found[i].message, want[i].message);
        EXPECT_EQ(found[i].range, want[i].range);
    }
}

auto lazy(std::string value) {
    return [value](RelationshipInfo& r) { r.lazy = value; };
}
auto typed(PyType t) {
    return [t](ColumnInfo& c) { c.py_type = t; };
}
PyType optional_of(PyType::Kind k) { return PyType::optional(PyType::simple(k)); }

const std::string kNoPk = "Model `User` has no primary key; add primary_key=True to a column or a PrimaryKeyConstraint";

struct Case {
    const char* name;
    const char* code;
    std::vector<M> models;
    std::vector<Expected> expected;
};

TEST(ModelPracticeRules, EachRuleFiresOnItsCaseAndNotOnItsNearMiss) {
    const Case cases[] = {
        {"table without key", "TVRK-W104", {M("User", "users").col("email")}, {{kNoPk, class_at(0, "User")}}},
        {"key column", "TVRK-W104", {M("User", "users").pk()}, {}},
        {"imported type counts as key",
         "TVRK-W104",
         {M("User", "users").col("ref", [](ColumnInfo& c) { c.args.imported_type = true; })},
         {}},
        {"key constraint", "TVRK-W104", {M("User", "users").col("email").arg("PrimaryKeyConstraint", {"email"})}, {}},
        {"no table name", "TVRK-W104", {M("Mixin").col("email")}, {}},
        {"columns incomplete: the key may come from an unreadable base",
         "TVRK-W104",
         {[] {
             M m("User", "users");
             m.col("email");
             m.info.columns_incomplete = true;
             return m;
         }()},
         {}},

        {"named by keyword, by first string, key constraint",
         "TVRK-H106",
         {M("User", "users")
              .pk()
              .arg("UniqueConstraint", {"email"}, "uq_email")
              .arg("Index", {"ix_email", "email"})
              .arg("PrimaryKeyConstraint", {"id"})},
         {}},
        {"unnamed constraints on a model without table name",
         "TVRK-H106",
         {M("Mixin").arg("UniqueConstraint", {"email"}).arg("Index").arg("CheckConstraint", {"age > 0"})},
         {{"UniqueConstraint has no name; add name= or set a naming_convention so migrations can target it",
           {1, 8, 1, 40}},
          {"Index has no name; add name= or set a naming_convention so migrations can target it", {2, 8, 2, 40}},
          {"CheckConstraint has no name; add name= or set a naming_convention so migrations can target it",
           {3, 8, 3, 40}}}},
        {"index named by keyword only", "TVRK-H106", {M("User").arg("Index", {}, "ix_email")}, {}},

        {"optional but not nullable",
         "TVRK-H202",
         {M("User", "users")
              .pk()
              .col("bio",
                   [](ColumnInfo& c) {
                       c.py_type = optional_of(PyType::Kind::Str);
                       c.args.nullable_false_given = true;
                   })},
         {{"Column `User.bio` is typed Optional but declared nullable=False; the annotation and the column disagree",
           attr_at(2, "bio")}}},
        {"optional and nullable",
         "TVRK-H202",
         {M("User", "users").pk().col("bio", typed(optional_of(PyType::Kind::Str)))},
         {}},
        {"not optional, not nullable",
         "TVRK-H202",
         {M("User", "users").pk().col("bio", [](ColumnInfo& c) { c.args.nullable_false_given = true; })},
         {}},

        {"both defaults",
         "TVRK-W204",
         {M("User", "users")
              .pk()
              .col("n",
                   [](ColumnInfo& c) {
                       c.args.default_value = "0";
                       c.args.server_default = "\"0\"";
                   })},
         {{"Column `User.n` sets both default and server_default; they can diverge \u2014 keep one", attr_at(2, "n")}}},
        {"server default only",
         "TVRK-W204",
         {M("User", "users").pk().col("n", [](ColumnInfo& c) { c.args.server_default = "\"0\""; })},
         {}},

        {"naive datetime",
         "TVRK-H205",
         {M("Event", "events").pk().col("at", typed(PyType::simple(PyType::Kind::DateTime)))},
         {{"DateTime column `Event.at` is timezone-naive; pass timezone=True", attr_at(2, "at")}}},

        {"two foreign keys to the target's table",
         "TVRK-W304",
         {M("User", "users").pk(),
          M("Post", "posts", 10).pk().fk("author_id", "users").fk("editor_id", "users").rel("author", "User")},
         {{"Relationship `Post.author` is ambiguous: `Post` has 2 FKs to `User`; add foreign_keys=",
           attr_at(14, "author")}}},
        {"target given by class name and by table name",
         "TVRK-W304",
         {M("User", "users").pk(),
          M("Post", "posts", 10).pk().fk("author_id", "User").fk("editor_id", "users").rel("author", "User")},
         {{"Relationship `Post.author` is ambiguous: `Post` has 2 FKs to `User`; add foreign_keys=",
           attr_at(14, "author")}}},
        {"foreign_keys given",
         "TVRK-W304",
         {M("User", "users").pk(),
          M("Post", "posts", 10)
              .pk()
              .fk("a", "users")
              .fk("b", "users")
              .rel("author", "User", [](RelationshipInfo& r) { r.foreign_keys_given = true; })},
         {}},
        {"one foreign key",
         "TVRK-W304",
         {M("User", "users").pk(), M("Post", "posts", 10).pk().fk("a", "users").rel("author", "User")},
         {}},
        {"target not indexed counts only its class name",
         "TVRK-W304",
         {M("Post", "posts").pk().fk("a", "users").fk("b", "users").rel("author", "User")},
         {}},

        {"self reference without remote_side",
         "TVRK-W411",
         {M("Node", "nodes").pk().rel("parent", "Node")},
         {{"Self-referential relationship `Node.parent` needs remote_side= to orient the self-join",
           attr_at(2, "parent")}}},
        {"self reference with remote_side",
         "TVRK-W411",
         {M("Node", "nodes").pk().rel("parent", "Node", [](RelationshipInfo& r) { r.remote_side_given = true; })},
         {}},
        {"self reference as a list",
         "TVRK-W411",
         {M("Node", "nodes").pk().rel("children", "Node", [](RelationshipInfo& r) { r.is_list = true; })},
         {}},

        {"scalar side of a many-to-many",
         "TVRK-W413",
         {M("Tag", "tags")
              .pk()
              .rel("posts", "Post",
                   [](RelationshipInfo& r) {
                       r.is_list = true;
                       r.secondary = "post_tags";
                       r.back_populates = "tags";
                   }),
          M("Post", "posts", 10).pk().rel("tags", "Tag", [](RelationshipInfo& r) { r.back_populates = "posts"; })},
         {{"Relationship `Post.tags` is typed as a scalar but `Tag.posts` is a many-to-many collection; use "
           "Mapped[list[Tag]]",
           attr_at(12, "tags")}}},
        {"uselist given on the scalar side",
         "TVRK-W413",
         {M("Tag", "tags")
              .pk()
              .rel("posts", "Post",
                   [](RelationshipInfo& r) {
                       r.is_list = true;
                       r.secondary = "post_tags";
                   }),
          M("Post", "posts", 10)
              .pk()
              .rel("tags", "Tag",
                   [](RelationshipInfo& r) {
                       r.back_populates = "posts";
                       r.uselist = false;
                   })},
         {}},
        {"counterpart without secondary",
         "TVRK-W413",
         {M("Tag", "tags").pk().rel("posts", "Post", [](RelationshipInfo& r) { r.is_list = true; }),
          M("Post", "posts", 10).pk().rel("tags", "Tag", [](RelationshipInfo& r) { r.back_populates = "posts"; })},
         {}},

        {"scalar loaded by select",
         "TVRK-H414",
         {M("Post", "posts")
              .pk()
              .rel("author", "User")
              .rel("editor", "User", lazy("select"))
              .rel("owner", "User", lazy("joined"))},
         {{"Scalar relationship `Post.author` uses lazy=\"select\" (N+1 risk); consider lazy=\"joined\"",
           attr_at(2, "author")},
          {"Scalar relationship `Post.editor` uses lazy=\"select\" (N+1 risk); consider lazy=\"joined\"",
           attr_at(3, "editor")}}},
        {"one-to-one pair on neither side, many-to-one side reported",
         "TVRK-H414",
         {M("User", "users")
              .pk()
              .rel("profile", "Profile", [](RelationshipInfo& r) { r.back_populates = "user"; })
              .rel("posts", "Post",
                   [](RelationshipInfo& r) {
                       r.is_list = true;
                       r.back_populates = "author";
                   }),
          M("Profile", "profiles", 10)
              .pk()
              .rel("user", "User", [](RelationshipInfo& r) { r.back_populates = "profile"; }),
          M("Post", "posts", 20).pk().rel("author", "User", [](RelationshipInfo& r) { r.back_populates = "posts"; })},
         {{"Scalar relationship `Post.author` uses lazy=\"select\" (N+1 risk); consider lazy=\"joined\"",
           attr_at(22, "author")}}},
        {"counterpart not found",
         "TVRK-H414",
         {M("Post", "posts").pk().rel("author", "User", [](RelationshipInfo& r) { r.back_populates = "posts"; })},
         {{"Scalar relationship `Post.author` uses lazy=\"select\" (N+1 risk); consider lazy=\"joined\"",
           attr_at(2, "author")}}},
        // Neither the loading strategy nor the counterpart is known.
        {"**kwargs may pass lazy and back_populates",
         "TVRK-H414",
         {M("Post", "posts").pk().rel("author", "User", [](RelationshipInfo& r) { r.keyword_splat = true; })},
         {}},
        {"back_populates of unknown value",
         "TVRK-H414",
         {M("Post", "posts").pk().rel("author", "User", [](RelationshipInfo& r) { r.back_populates_given = true; })},
         {}},

        {"collection loaded by join",
         "TVRK-H415",
         {M("User", "users")
              .pk()
              .rel("posts", "Post",
                   [](RelationshipInfo& r) {
                       r.is_list = true;
                       r.lazy = "joined";
                   })
              .rel("tags", "Tag",
                   [](RelationshipInfo& r) {
                       r.is_list = true;
                       r.lazy = "selectin";
                   })
              .rel("boss", "User", lazy("joined"))},
         {{"Collection relationship `User.posts` uses lazy=\"joined\" (row blow-up); prefer lazy=\"selectin\"",
           attr_at(2, "posts")}}},

        {"backref of any value",
         "TVRK-W501",
         {M("User", "users").pk().rel("posts", "Post", [](RelationshipInfo& r) { r.backref = ""; }).rel("tags", "Tag")},
         {{"`User.posts` uses `backref` (legacy); declare an explicit back_populates pair instead",
           attr_at(2, "posts")}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_code(check(c.models), c.code, c.expected);
    }
}

TEST(ModelPracticeRules, MutableDefaultsAreRecognisedByTheirTrimmedText) {
    struct DefaultCase {
        const char* written;
        bool reported;
    };
    const DefaultCase cases[] = {
        {"list()", true},         {"[]", true},        {"{}", true},
        {"set()", true},          {"dict(a=1)", true}, {" [1, 2]\t", true},
        {"\u3000{}\u2028", true}, {"'[1, 2]'", false}, {"frozenset()", false},
        {"tuple()", false},       {"[", false},        {"{", false},
        {"[1] + x", false},       {"\xff[]", false},   {"[]\xe2\x80", false},
        {"\xe2\x80\xa8", false},  {"", false},
    };
    for (const DefaultCase& c : cases) {
        SCOPED_TRACE(c.written);
        const std::string written = c.written;
        const auto got =
            check({M("User", "users").pk().col("tags", [&](ColumnInfo& col) { col.args.default_value = written; })});
        if (c.reported) {
            expect_code(got, "TVRK-W203",
                        {{"Mutable default `" + written +
                              "` on `User.tags` is shared across rows; wrap it in a callable, e.g. default=list",
                          attr_at(2, "tags")}});
        } else {
            expect_code(got, "TVRK-W203", {});
        }
    }
}

TEST(ModelPracticeRules, NaiveDateTimeIsFoundOneOptionalLevelDeep) {
    struct TypeCase {
        const char* name;
        PyType type;
        bool reported;
    };
    const TypeCase cases[] = {
        {"datetime", PyType::simple(PyType::Kind::DateTime), true},
        {"Optional[datetime]", optional_of(PyType::Kind::DateTime), true},
        {"Optional[Optional[datetime]]", PyType::optional(optional_of(PyType::Kind::DateTime)), false},
        {"DateTime", PyType::sql("DateTime"), true},
        {"sql name in lower case", PyType::sql("datetime"), true},
        {"DateTime(6)", PyType::sql("DateTime", {"6"}), true},
        {"DateTime(timezone=True)", PyType::sql("DateTime", {"timezone=True"}), false},
        {"Optional[DateTime]", PyType::optional(PyType::sql("DateTime")), false},
        {"Date", PyType::sql("Date"), false},
        {"other text datetime", PyType::other("datetime"), false},
    };
    for (const TypeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = check({M("Event", "events").pk().col("at", typed(c.type))});
        std::vector<Expected> want;
        if (c.reported)
            want.push_back({"DateTime column `Event.at` is timezone-naive; pass timezone=True", attr_at(2, "at")});
        expect_code(got, "TVRK-H205", want);
    }
}

TEST(ModelPracticeRules, ModelsAreCheckedInListOrderAndRulesInTheirFixedOrder) {
    const auto got = check({
        M("Node", "nodes")
            .arg("Index")
            .col("at",
                 [](ColumnInfo& c) {
                     c.py_type = PyType::optional(PyType::simple(PyType::Kind::DateTime));
                     c.args.nullable_false_given = true;
                     c.args.default_value = "[]";
                     c.args.server_default = "'[]'";
                 })
            .fk("a", "nodes")
            .fk("b", "nodes")
            .rel("parent", "Node", [](RelationshipInfo& r) { r.backref = "children"; }),
        M("User", "users"),
    });
    std::vector<std::string> codes;
    for (const Diagnostic& d : got) codes.push_back(d.code);
    const std::vector<std::string> want = {"TVRK-W104", "TVRK-H106", "TVRK-H202", "TVRK-W203", "TVRK-W204", "TVRK-H205",
                                           "TVRK-W304", "TVRK-W411", "TVRK-H414", "TVRK-W501", "TVRK-W104"};
    EXPECT_EQ(codes, want);

    // The class letter follows the severity; only the legacy rule is tagged.
    for (const Diagnostic& d : got) {
        SCOPED_TRACE(d.code);
        ASSERT_EQ(d.code.size(), 9u);
        const char letter = d.severity == Severity::Warning ? 'W' : d.severity == Severity::Hint ? 'H' : '?';
        EXPECT_EQ(d.code[5], letter);
        EXPECT_EQ(d.source, "tavrik");
        EXPECT_EQ(d.tags, d.code == "TVRK-W501" ? std::vector<int>{2} : std::vector<int>{});
    }
}

TEST(ModelPracticeRules, TargetListedUnderAStaleLocationIsNotFound) {
    // The index still names Profile, but its file no longer lists it: the
    // pair cannot be confirmed, so the scalar side is reported.
    WorkspaceIndex index;
    const ModelInfo profile = M("Profile", "profiles")
                                  .pk()
                                  .rel("user", "User", [](RelationshipInfo& r) { r.back_populates = "profile"; })
                                  .info;
    index_file_models(index, "file:///profile.py", {profile});
    index.file_models.insert("file:///profile.py", {});
    const std::vector<ModelInfo> models = {
        M("User", "users").pk().rel("profile", "Profile", [](RelationshipInfo& r) { r.back_populates = "user"; }).info};
    index_file_models(index, "file:///user.py", models);
    expect_code(check_model_practices(models, index), "TVRK-H414",
                {{"Scalar relationship `User.profile` uses lazy=\"select\" (N+1 risk); consider lazy=\"joined\"",
                  attr_at(2, "profile")}});
}

}  // namespace
}  // namespace tavrik::rules

// The other entry point, check_model_consistency, built with the shared
// model builders.
namespace tavrik::rules::model_cases {
namespace {

TEST(ModelConsistencyRules, RulesRunInTheirFixedOrder) {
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

TEST(ModelConsistencyRules, EmptyModelListGivesNothing) {
    WorkspaceIndex index;
    index_file_models(index, kB, {model("User", "users", 0)});
    EXPECT_TRUE(check_model_consistency({}, index).empty());
}

}  // namespace
}  // namespace tavrik::rules::model_cases
