// Whole files in every declaration style, read end to end.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "../support/printers.hpp"
#include "alembic/extractor.hpp"
#include "parsing/extractor.hpp"

namespace tavrik::parsing {
namespace {

// Reads a fixture whole in binary mode, so its bytes are kept as written. A file that can't be
// opened yields an empty string, which is why callers assert the text is not empty.
std::string read_fixture(const std::string& name) {
    std::ifstream in(std::string(TAVRIK_FIXTURES_DIR) + "/parsing/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Throws instead of returning a missing model, so looking up an absent name fails the test with
// that name in the message.
const ModelInfo& model_named(const std::vector<ModelInfo>& models, const std::string& name) {
    for (const ModelInfo& m : models) {
        if (m.name == name) return m;
    }
    throw std::runtime_error("no model " + name);
}

// The three fixture models must come out in this order. Between them they cover primary keys,
// nullability, imported types, mixin columns, table arguments and relationships.
TEST(BlogFixture, ModelsOfEveryStyle) {
    const std::string source = read_fixture("blog_models.py");
    ASSERT_FALSE(source.empty());
    const auto models = parse_python_file(source, parse_python(source), {});
    std::vector<std::string> names;
    for (const ModelInfo& m : models) names.push_back(m.name);
    ASSERT_EQ(names, (std::vector<std::string>{"Author", "Post", "Tag"}));

    const ModelInfo& author = model_named(models, "Author");
    EXPECT_EQ(author.docstring, "A person who writes posts.");
    ASSERT_EQ(author.columns.size(), 5u);
    EXPECT_TRUE(author.columns.at("id").args.primary_key);
    EXPECT_TRUE(author.columns.at("name").args.nullable_false_given);
    EXPECT_TRUE(author.columns.at("account").args.imported_type);
    EXPECT_TRUE(author.columns.at("email").args.nullable);
    EXPECT_EQ(author.columns.at("created_at").py_type, PyType::simple(PyType::Kind::DateTime));  // from the mixin
    ASSERT_EQ(author.table_args.size(), 1u);
    EXPECT_EQ(author.table_args[0].name, "uq_authors_email");
    const RelationshipInfo& posts = author.relationships.at("posts");
    EXPECT_EQ(posts.target, "Post");
    EXPECT_TRUE(posts.is_list);
    EXPECT_EQ(posts.cascade, "all, delete-orphan");

    const ModelInfo& post = model_named(models, "Post");
    // This is an ASSERT because foreign_key is dereferenced on the next line.
    ASSERT_TRUE(post.columns.at("author_id").args.foreign_key);
    EXPECT_EQ(post.columns.at("author_id").args.foreign_key->target, "authors.id");
    // Here the Index name is the first entry of columns, and the indexed column follows it.
    EXPECT_EQ(post.table_args.at(0).columns, (std::vector<std::string>{"ix_posts_title", "title"}));
    const RelationshipInfo& written_by = post.relationships.at("author");
    // target_arg holds the text of relationship's first argument, which here names the same class
    // as target would.
    EXPECT_EQ(written_by.target_arg, "Author");
    ASSERT_EQ(written_by.foreign_keys.size(), 1u);
    EXPECT_EQ(written_by.foreign_keys[0].attribute, "author_id");

    const ModelInfo& tag = model_named(models, "Tag");
    EXPECT_EQ(tag.tablename, "tags");
    EXPECT_TRUE(tag.columns.at("id").args.primary_key);
    EXPECT_TRUE(tag.columns.at("label").args.unique);
}

// Each operation is flattened to name:table:column, with "-" for an absent part and ":unnamed"
// when the operation has a range for a None constraint name. The whole list is then compared in
// order.
TEST(BlogFixture, MigrationScript) {
    const std::string source = read_fixture("add_posts.py");
    const auto info = alembic::extract_migration(source, parse_python(source));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->revision, "2b7c");
    EXPECT_EQ(info->down_revision, DownRevision::one("1a9f"));
    EXPECT_EQ(info->message, "Add posts");
    std::vector<std::string> ops;
    for (const MigrationOp& op : info->ops) {
        ops.push_back(op.name + ":" + op.table.value_or("-") + ":" + op.column.value_or("-") +
                      (op.none_name_range ? ":unnamed" : ""));
    }
    EXPECT_EQ(ops, (std::vector<std::string>{"create_table:posts:-", "add_column:posts:-",
                                             "create_foreign_key:posts:-:unnamed", "drop_constraint:posts:-:unnamed",
                                             "drop_column:posts:title", "drop_table:posts:-"}));
}

// Four threads each parse the same text twenty times. Every thread writes only its own slot of
// results and reads source without changing it. Each final result must equal the single-threaded
// parse.
TEST(BlogFixture, ThreadsParseIndependently) {
    const std::string source = read_fixture("blog_models.py");
    const auto expected = parse_python_file(source, parse_python(source), {});
    std::vector<std::vector<ModelInfo>> results(4);
    std::vector<std::thread> threads;
    for (auto& result : results) {
        threads.emplace_back([&source, &result] {
            for (int i = 0; i < 20; ++i) result = parse_python_file(source, parse_python(source), {});
        });
    }
    for (std::thread& t : threads) t.join();
    for (const auto& result : results) EXPECT_EQ(result, expected);
}

}  // namespace
}  // namespace tavrik::parsing
