// The column rule W201 of check_model_consistency.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model_cases.hpp"

namespace tavrik::rules {
namespace {

using namespace model_cases;

TEST(ColumnRules, NullableForeignKeyNeedsAnOptionalType) {
    const std::string w201 = "TVRK-W201";
    const File users{kB,
                     {model("User", "users", 0,
                            {column("id", kInt, 1), column("code", opt(kInt), 2), column("legacy", kColumnCall, 3),
                             column("kind", PyType::sql("String", {"20"}), 4)})}};
    auto post = [&](ColumnInfo c) { return std::vector<File>{{kA, {model("Post", "posts", 0, {std::move(c)})}}, users}; };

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
    });
}

}  // namespace
}  // namespace tavrik::rules
