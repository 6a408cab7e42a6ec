// The relationship rules: E401 to W409 of check_model_consistency, W411 to
// H415 and the legacy W501 of check_model_practices.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "rule_cases.hpp"

namespace tavrik::rules::cases {
namespace {

// These cases cover E401 to W409, one block per rule. Each block has cases that must report and
// neighbours that must stay silent, and each case names only the codes it checks. The file checked
// is always kA; users or kB supply the targets that are looked up through the index.
TEST(RelationshipRules, EachPassTriggersAndHoldsBack) {
    const std::string e401 = "TVRK-E401", w402 = "TVRK-W402", w403 = "TVRK-W403", w404 = "TVRK-W404", w405 = "TVRK-W405",
                      h406 = "TVRK-H406", h407 = "TVRK-H407", w408 = "TVRK-W408", w409 = "TVRK-W409";
    // User lives in kB on row 0 with an int id on row 1. Any case that resolves the target User
    // needs this file indexed.
    const File users{kB, {model("User", "users", 0, {column("id", kInt, 1)})}};
    // Post in the checked file, User in another one.
    auto post = [&](std::vector<ColumnInfo> columns, RelationshipInfo r) {
        return std::vector<File>{{kA, {model("Post", "posts", 0, std::move(columns), {std::move(r)})}}, users};
    };
    // Post.author (row 1) names posts through back_populates. The argument decides what User
    // holds: nothing at all when it is nullopt, which is the W403 case, or else the one
    // counterpart whose agreement W402 judges.
    auto pair = [&](std::optional<RelationshipInfo> counterpart) {
        std::vector<RelationshipInfo> rels;
        if (counterpart) rels.push_back(*counterpart);
        return std::vector<File>{{kA, {model("Post", "posts", 0, {}, {back(rel("author", "User", 1), "posts")})}},
                                 {kB, {model("User", "users", 0, {column("id", kInt, 1)}, rels)}}};
    };
    // Marks a relationship as annotated with a list, turning the default scalar into a collection
    // for W404 and H406.
    auto list_of = [](RelationshipInfo r) {
        r.is_list = true;
        return r;
    };
    // Sets uselist explicitly, so W404 compares it with the annotation's list or scalar form.
    auto uselist = [](RelationshipInfo r, bool value) {
        r.uselist = value;
        return r;
    };
    // Drops the relationship() argument and its range, leaving only the annotation's target. E401
    // then has no argument range to point at and falls back to the whole statement, as the second
    // case expects.
    auto annotation_only = [](RelationshipInfo r) {
        r.target_arg.reset();
        r.target_range.reset();
        return r;
    };
    // user_id on row 2 is a foreign key to users.id. The H407 cases share it, and one of them
    // marks it unique.
    const ColumnInfo user_fk = column("user_id", kInt, 2, "users.id");

    // Expected hits: E401 accepts the table name users for User and says nothing when both
    // argument and annotation are empty. W402 reports at the counterpart's back_populates range on
    // its own row. H406 is silenced by a column named after the relationship or the target, a
    // foreign key either way, a collection, a secondary table, a table-name target, or incomplete
    // columns on either side.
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
        // SQLAlchemy refuses a counterpart that points at another class,
        // whatever it names.
        {"counterpart points at another class", {w402, w403},
         {{kA, {model("Post", "posts", 0, {}, {back(rel("author", "User", 1), "posts")}),
                model("Comment", "comments", 5, {}, {back(rel("author", "User", 6), "posts")})}},
          {kB, {model("User", "users", 0, {column("id", kInt, 1)}, {back(list_of(rel("posts", "Comment", 2)), "author")})}}},
         {{w402, {"`User.posts.back_populates` should be \"author\" but is \"author\" on a relationship to `Comment`",
                  back_at(1, "posts")}}}},
        {"counterpart points at a base of the model", {w402, w403},
         {{kA, {with(model("Post", "posts", 0, {}, {back(rel("author", "User", 1), "posts")}),
                     [](ModelInfo& m) { m.bases = {"Entry"}; }),
                model("Entry", "entries", 5, {column("id", kInt, 6)})}},
          {kB, {model("User", "users", 0, {column("id", kInt, 1)}, {back(list_of(rel("posts", "Entry", 2)), "author")})}}},
         {}},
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

// The rules of check_model_practices.
TEST(RelationshipRules, SelfReferencesLoadingStrategiesAndLegacyBackref) {
    // Each M builder puts the class on row 0, id on row 1 and each later attribute on the next
    // row. That is why Node.parent, the first relationship after pk, is expected at attr_at(2,
    // "parent").
    run_cases({
        {"self reference without remote_side",
         {"TVRK-W411"},
         one_file({M("Node", "nodes").pk().rel("parent", "Node")}),
         {{"TVRK-W411",
           {"Self-referential relationship `Node.parent` needs remote_side= to orient the self-join",
            attr_at(2, "parent")}}}},
        {"self reference with remote_side",
         {"TVRK-W411"},
         one_file(
             {M("Node", "nodes").pk().rel("parent", "Node", [](RelationshipInfo& r) { r.remote_side_given = true; })}),
         {}},
        {"self reference as a list",
         {"TVRK-W411"},
         one_file({M("Node", "nodes").pk().rel("children", "Node", [](RelationshipInfo& r) { r.is_list = true; })}),
         {}},

        {"scalar side of a many-to-many",
         {"TVRK-W413"},
         one_file({M("Tag", "tags")
                       .pk()
                       .rel("posts", "Post",
                            [](RelationshipInfo& r) {
                                // Tag.posts is the many-to-many collection side, and Post.tags
                                // below names it back with the same secondary.
                                r.is_list = true;
                                r.secondary = "post_tags";
                                r.back_populates = "tags";
                            }),
                   M("Post", "posts", 10).pk().rel("tags", "Tag", [](RelationshipInfo& r) {
                       // Post.tags is annotated as a scalar over the same secondary. Post starts
                       // on row 10, so tags on row 12 is where W413 points.
                       r.secondary = "post_tags";
                       r.back_populates = "posts";
                   })}),
         {{"TVRK-W413",
           {"Relationship `Post.tags` is typed as a scalar but `Tag.posts` is a many-to-many collection; use "
            "Mapped[list[Tag]]",
            attr_at(12, "tags")}}}},
        // A list would break every `category.group.x` of a many-to-one.
        {"scalar over its own key against a many-to-many collection",
         {"TVRK-W413"},
         one_file({M("Group", "groups")
                       .pk()
                       .rel("categories", "Category",
                            [](RelationshipInfo& r) {
                                // Group.categories is a many-to-many collection without
                                // back_populates. Only Category.group below names the pair.
                                r.is_list = true;
                                r.secondary = "group_to_categories";
                            }),
                   M("Category", "categories", 10).pk().fk("group_id", "groups").rel("group", "Group", [](RelationshipInfo& r) {
                       // Category.group is scalar over its own group_id key with foreign_keys
                       // given. The case expects W413 to stay silent even though the counterpart
                       // is a many-to-many collection.
                       r.back_populates = "categories";
                       r.foreign_keys_given = true;
                   })}),
         {}},
        {"uselist given on the scalar side",
         {"TVRK-W413"},
         one_file({M("Tag", "tags")
                       .pk()
                       .rel("posts", "Post",
                            [](RelationshipInfo& r) {
                                // Tag.posts is again the collection with a secondary, but the
                                // scalar side below sets uselist=False.
                                r.is_list = true;
                                r.secondary = "post_tags";
                            }),
                   M("Post", "posts", 10)
                       .pk()
                       .rel("tags", "Tag",
                            [](RelationshipInfo& r) {
                                // An explicit uselist=False on Post.tags is enough for W413 to
                                // accept the scalar form.
                                r.back_populates = "posts";
                                r.uselist = false;
                            })}),
         {}},
        {"counterpart without secondary",
         {"TVRK-W413"},
         one_file(
             {M("Tag", "tags").pk().rel("posts", "Post", [](RelationshipInfo& r) { r.is_list = true; }),
              M("Post", "posts", 10).pk().rel("tags", "Tag", [](RelationshipInfo& r) { r.back_populates = "posts"; })}),
         {}},

        {"scalar loaded by select",
         {"TVRK-H414"},
         one_file({M("Post", "posts")
                       .pk()
                       .rel("author", "User")
                       .rel("editor", "User", lazy("select"))
                       .rel("owner", "User", lazy("joined"))}),
         {{"TVRK-H414",
           {"Scalar relationship `Post.author` uses lazy=\"select\" (N+1 risk); consider lazy=\"joined\"",
            attr_at(2, "author")}},
          {"TVRK-H414",
           {"Scalar relationship `Post.editor` uses lazy=\"select\" (N+1 risk); consider lazy=\"joined\"",
            attr_at(3, "editor")}}}},
        {"one-to-one pair on neither side, many-to-one side reported",
         {"TVRK-H414"},
         one_file({M("User", "users")
                       .pk()
                       .rel("profile", "Profile", [](RelationshipInfo& r) { r.back_populates = "user"; })
                       .rel("posts", "Post",
                            [](RelationshipInfo& r) {
                                // User.posts is the collection side of the many-to-one
                                // Post.author, unlike the scalar User.profile above it.
                                r.is_list = true;
                                r.back_populates = "author";
                            }),
                   M("Profile", "profiles", 10)
                       .pk()
                       .rel("user", "User", [](RelationshipInfo& r) { r.back_populates = "profile"; }),
                   M("Post", "posts", 20)
                       .pk()
                       .rel("author", "User", [](RelationshipInfo& r) { r.back_populates = "posts"; })}),
         {{"TVRK-H414",
           {"Scalar relationship `Post.author` uses lazy=\"select\" (N+1 risk); consider lazy=\"joined\"",
            attr_at(22, "author")}}}},
        {"counterpart not found",
         {"TVRK-H414"},
         one_file(
             {M("Post", "posts").pk().rel("author", "User", [](RelationshipInfo& r) { r.back_populates = "posts"; })}),
         {{"TVRK-H414",
           {"Scalar relationship `Post.author` uses lazy=\"select\" (N+1 risk); consider lazy=\"joined\"",
            attr_at(2, "author")}}}},
        // Neither the loading strategy nor the counterpart is known.
        {"**kwargs may pass lazy and back_populates",
         {"TVRK-H414"},
         one_file({M("Post", "posts").pk().rel("author", "User", [](RelationshipInfo& r) { r.keyword_splat = true; })}),
         {}},
        {"back_populates of unknown value",
         {"TVRK-H414"},
         one_file({M("Post", "posts")
                       .pk()
                       .rel("author", "User", [](RelationshipInfo& r) { r.back_populates_given = true; })}),
         {}},

        {"collection loaded by join",
         {"TVRK-H415"},
         one_file({M("User", "users")
                       .pk()
                       .rel("posts", "Post",
                            [](RelationshipInfo& r) {
                                // A joined collection gets H415. The selectin collection tags and
                                // the scalar boss loaded by join, which come next, do not.
                                r.is_list = true;
                                r.lazy = "joined";
                            })
                       .rel("tags", "Tag",
                            [](RelationshipInfo& r) {
                                // selectin is the strategy the H415 message recommends, so this
                                // collection is expected to pass.
                                r.is_list = true;
                                r.lazy = "selectin";
                            })
                       .rel("boss", "User", lazy("joined"))}),
         {{"TVRK-H415",
           {"Collection relationship `User.posts` uses lazy=\"joined\" (row blow-up); prefer lazy=\"selectin\"",
            attr_at(2, "posts")}}}},

        {"backref of any value",
         {"TVRK-W501"},
         one_file({M("User", "users")
                       .pk()
                       .rel("posts", "Post", [](RelationshipInfo& r) { r.backref = ""; })
                       .rel("tags", "Tag")}),
         {{"TVRK-W501",
           {"`User.posts` uses `backref` (legacy); declare an explicit back_populates pair instead",
            attr_at(2, "posts")}}}},
    });
}

// `Ingredient.unit` (uselist=False) over its own key `unit_id` is a
// many-to-one unless the other side, found by either side's back_populates,
// holds one object too.
TEST(RelationshipRules, OneToOneHintReadsTheOtherSideFromBothEnds) {
    // Ingredient sits on row 0, id on row 1, unit_id on row 2 and unit on row 3. Unit starts on
    // row 10. The hint is expected only when exactly one scalar counterpart is found by name in
    // either direction. A collection, a backref, a back_populates of unknown value, two
    // candidates, or a counterpart targeting another class all keep it quiet.
    const std::string h407 = "TVRK-H407";
    // The tweak runs after the fixed settings, so a case can add back_populates or backref to
    // Ingredient.unit or override them. Capturing tweak by reference holds up because rel calls
    // the lambda before ingredient returns.
    auto ingredient = [](const std::function<void(RelationshipInfo&)>& tweak) {
        return M("Ingredient", "ingredients").pk().fk("unit_id", "units").rel("unit", "Unit", [&](RelationshipInfo& r) {
            r.annotation_target = "Unit";
            r.uselist = false;
            // An empty std::function means no tweak, which is why ingredient({}) is allowed.
            if (tweak) tweak(r);
        });
    };
    // Sets Ingredient.unit's back_populates, so the counterpart is found from Ingredient's end.
    auto names = [](std::string value) { return [value](RelationshipInfo& r) { r.back_populates = value; }; };
    // A scalar counterpart on Unit annotated as Ingredient. With a value, it names unit back and
    // the pair is found from Unit's end. With nullopt, it names nothing.
    auto scalar = [](std::optional<std::string> back) {
        return [back](RelationshipInfo& r) {
            r.annotation_target = "Ingredient";
            r.back_populates = back;
        };
    };
    // A collection counterpart. Once found, it makes Ingredient.unit a plain many-to-one, so no
    // hint is expected.
    auto collection = [](std::optional<std::string> back) {
        return [back](RelationshipInfo& r) {
            r.is_list = true;
            r.back_populates = back;
        };
    };
    // The hint points at the foreign-key column unit_id on row 2, not at the relationship on row
    // 3.
    const Hits hint = {{h407, {"One-to-one relationship `unit` but FK column `unit_id` is not unique", attr_at(2, "unit_id")}}};
    run_cases({
        {"no counterpart", {h407}, one_file({ingredient({}), M("Unit", "units", 10).pk()}), {}},
        {"counterpart named nowhere", {h407},
         one_file({ingredient({}), M("Unit", "units", 10).pk().rel("ingredient", "Ingredient", scalar(std::nullopt))}), {}},
        {"collection named by back_populates", {h407},
         one_file({ingredient(names("ingredients")),
                   M("Unit", "units", 10).pk().rel("ingredients", "Ingredient", collection("unit"))}),
         {}},
        {"collection naming it back", {h407},
         one_file({ingredient({}), M("Unit", "units", 10).pk().rel("ingredients", "Ingredient", collection("unit"))}),
         {}},
        {"collection by uselist=True naming it back", {h407},
         one_file({ingredient({}), M("Unit", "units", 10).pk().rel("ingredients", "Ingredient", [](RelationshipInfo& r) {
                       // uselist=True without a list annotation still counts as a collection, so
                       // the pair stays many-to-one.
                       r.uselist = true;
                       r.back_populates = "unit";
                   })}),
         {}},
        {"back_populates names a relationship to another class", {h407},
         one_file({ingredient(names("ingredient")), M("Unit", "units", 10).pk().rel("ingredient", "Recipe", scalar("unit")),
                   M("Recipe", "recipes", 20).pk()}),
         {}},
        {"backref makes a collection", {h407},
         one_file({ingredient([](RelationshipInfo& r) { r.backref = "ingredients"; }), M("Unit", "units", 10).pk()}), {}},
        {"counterpart's back_populates unknown", {h407},
         one_file({ingredient({}), M("Unit", "units", 10).pk().rel("ingredient", "Ingredient", [](RelationshipInfo& r) {
                       // back_populates was written but its value is not known. The case expects
                       // no hint when the counterpart's link cannot be read.
                       r.annotation_target = "Ingredient";
                       r.back_populates_given = true;
                   })}),
         {}},
        {"two naming it back", {h407},
         one_file({ingredient({}), M("Unit", "units", 10)
                                       .pk()
                                       .rel("first", "Ingredient", scalar("unit"))
                                       .rel("second", "Ingredient", scalar("unit"))}),
         {}},
        {"scalar named by back_populates", {h407},
         one_file({ingredient(names("ingredient")), M("Unit", "units", 10).pk().rel("ingredient", "Ingredient", scalar("unit"))}),
         hint},
        {"scalar naming it back", {h407},
         one_file({ingredient({}), M("Unit", "units", 10).pk().rel("ingredient", "Ingredient", scalar("unit"))}), hint},
        {"uselist=False naming it back", {h407},
         one_file({ingredient({}), M("Unit", "units", 10).pk().rel("ingredient", "Ingredient", [](RelationshipInfo& r) {
                       // uselist=False without an annotation target is still a scalar side that
                       // names unit back, so the hint is expected as in the two scalar cases
                       // above.
                       r.uselist = false;
                       r.back_populates = "unit";
                   })}),
         hint},
    });
}

// Only check_model_practices runs. The expected H414 at User.profile (row 2) shows that a
// counterpart missing from its listed file counts as not found, so the one-to-one pair exemption
// no longer applies.
TEST(RelationshipRules, TargetListedUnderAStaleLocationIsNotFound) {
    // The index still names Profile, but its file no longer lists it: the
    // pair cannot be confirmed, so the scalar side is reported.
    WorkspaceIndex index;
    // Profile.user would name profile back, which would make this a one-to-one pair and silence
    // H414 on User.profile.
    const ModelInfo profile = M("Profile", "profiles")
                                  .pk()
                                  .rel("user", "User", [](RelationshipInfo& r) { r.back_populates = "profile"; })
                                  .info;
    index_file_models(index, "file:///profile.py", {profile});
    // After this call the index's entry for profile.py lists no models. The test expects Profile
    // then to be unreachable through that file.
    index.file_models.insert("file:///profile.py", {});
    const std::vector<ModelInfo> models = {
        M("User", "users").pk().rel("profile", "Profile", [](RelationshipInfo& r) { r.back_populates = "user"; }).info};
    // User is indexed under its own file, and that same list is passed as the checked models.
    index_file_models(index, "file:///user.py", models);
    expect_hits(check_model_practices("file:///user.py", models, index), {"TVRK-H414"},
                {{"TVRK-H414",
                  {"Scalar relationship `User.profile` uses lazy=\"select\" (N+1 risk); consider lazy=\"joined\"",
                   attr_at(2, "profile")}}});
}

}  // namespace
}  // namespace tavrik::rules::cases
