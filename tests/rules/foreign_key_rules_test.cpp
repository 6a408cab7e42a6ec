// The foreign-key rules: E301, E302 and W303 of check_model_consistency, W304
// of check_model_practices.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rule_cases.hpp"

namespace tavrik::rules::cases {
namespace {

// E301 flags a target that neither a table name nor a class name resolves, and E302 a resolved
// model lacking the named column. W303 flags a type that differs from the target's. It looks past
// Optional, skips targets declared by a bare Column call, and does not compare two SQL types. When
// a word is both a table name and a class name, the table decides, so user.email is checked on
// Account.
TEST(ForeignKeyRules, TargetsAndTypesAcrossFiles) {
    const std::string e301 = "TVRK-E301", e302 = "TVRK-E302", w303 = "TVRK-W303";
    const File users{kB,
                     {model("User", "users", 0,
                            {column("id", kInt, 1), column("code", opt(kInt), 2), column("legacy", kColumnCall, 3),
                             column("kind", PyType::sql("String", {"20"}), 4)})}};
    auto post = [&](ColumnInfo c) { return std::vector<File>{{kA, {model("Post", "posts", 0, {std::move(c)})}}, users}; };

    run_cases({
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
    // The first model in the file's list is User; marking it incomplete means its columns may live
    // in a base that cannot be read.
    incomplete_users.second.front().columns_incomplete = true;
    auto post_to_incomplete = [&](ColumnInfo c) {
        return std::vector<File>{{kA, {model("Post", "posts", 0, {std::move(c)})}}, incomplete_users};
    };
    // Against an incomplete target, neither a missing column nor a type mismatch is reported. A
    // source model marked incomplete is still checked against a complete target.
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

// A table declared with Table in another file is a known target, so E301 does not fire for it. It
// has no model, so E302 never applies to it, and only gone stays unknown.
TEST(ForeignKeyRules, TablesDeclaredWithTableAreKnown) {
    WorkspaceIndex index;
    const std::vector<ModelInfo> posts{model("Post", "posts", 0,
                                             {column("a", kInt, 1, "post_tags.post_id"), column("b", kInt, 2, "gone.id")})};
    index_file_models(index, kA, posts);
    index_file_tables(index, kB, {"post_tags"});
    std::vector<std::string> unknown;
    // The table-name map is built from the index plus this file's models, and the check reads
    // both.
    for (const Diagnostic& d : check_model_consistency(kA, posts, index, build_table_name_map(index, posts))) {
        // A declared table has no model, so there is no column to look for.
        EXPECT_NE(d.code, "TVRK-E302") << d.message;
        if (d.code == "TVRK-E301") unknown.push_back(d.message);
    }
    EXPECT_EQ(unknown, std::vector<std::string>{"Foreign key references unknown table `gone`"});
}

TEST(ForeignKeyRules, TargetNoLongerListedByItsFile) {
    WorkspaceIndex index;
    index_file_models(index, kB, {model("User", "users", 0, {column("id", kStr, 1)})});
    // The name and table entries stay while the file's list forgets the model.
    index.file_models.insert(kB, {});
    const std::vector<ModelInfo> posts{
        model("Post", "posts", 0, {column("a", kInt, 1, "users.id"), column("b", kInt, 2, "users.email")})};
    index_file_models(index, kA, posts);
    for (const Diagnostic& d : check_model_consistency(kA, posts, index, build_table_name_map(index, posts))) {
        EXPECT_NE(d.code, "TVRK-E301") << d.message;
        EXPECT_NE(d.code, "TVRK-E302") << d.message;
        EXPECT_NE(d.code, "TVRK-W303") << d.message;
    }
}

// The rules of check_model_practices.
TEST(ForeignKeyRules, RelationshipOverTwoKeysToItsTargetIsAmbiguous) {
    run_cases({
        {"two foreign keys to the target's table",
         {"TVRK-W304"},
         one_file(
             {M("User", "users").pk(),
              M("Post", "posts", 10).pk().fk("author_id", "users").fk("editor_id", "users").rel("author", "User")}),
         {{"TVRK-W304",
           {"Relationship `Post.author` is ambiguous: `Post` has 2 FKs to `User`; add foreign_keys=",
            attr_at(14, "author")}}}},
        {"target given by class name and by table name",
         {"TVRK-W304"},
         one_file({M("User", "users").pk(),
                   M("Post", "posts", 10).pk().fk("author_id", "User").fk("editor_id", "users").rel("author", "User")}),
         {{"TVRK-W304",
           {"Relationship `Post.author` is ambiguous: `Post` has 2 FKs to `User`; add foreign_keys=",
            attr_at(14, "author")}}}},
        {"foreign_keys given",
         {"TVRK-W304"},
         one_file({M("User", "users").pk(),
                   M("Post", "posts", 10)
                       .pk()
                       .fk("a", "users")
                       .fk("b", "users")
                       .rel("author", "User", [](RelationshipInfo& r) { r.foreign_keys_given = true; })}),
         {}},
        {"one foreign key",
         {"TVRK-W304"},
         one_file({M("User", "users").pk(), M("Post", "posts", 10).pk().fk("a", "users").rel("author", "User")}),
         {}},
        {"target not indexed counts only its class name",
         {"TVRK-W304"},
         one_file({M("Post", "posts").pk().fk("a", "users").fk("b", "users").rel("author", "User")}),
         {}},
    });
}

}  // namespace
}  // namespace tavrik::rules::cases
