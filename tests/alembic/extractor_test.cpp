/*
 * Tests of the Alembic migration extraction, run on Python parsed by parsing::parse_python.
 * Sources carry «» markers that parse_snippet strips, turning each marked span into an expected
 * NodeRange in text order, so the tests can compare the ranges the extractor reports. The cases
 * cover how revision, down_revision and the docstring message are read, and which op calls are
 * collected with their table, column and unnamed-constraint details. They also cover which blocks
 * are walked, which operations count as downgrade, and when extract_file_migration accepts a
 * script without an alembic import. Finally, deep, malformed or non-UTF-8 input must still give a
 * result.
 */
#include "alembic/extractor.hpp"

#include <gtest/gtest.h>

#include <string>

#include "../support/printers.hpp"
#include "../support/snippet.hpp"
#include "parsing/python.hpp"

namespace tavrik::alembic {
namespace {

using testing::parse_snippet;
using testing::Snippet;

// Parses the source and extracts from it in one step, as most cases need.
std::optional<MigrationInfo> migration_of(const std::string& source) {
    return extract_migration(source, parsing::parse_python(source));
}

// No info and no operations both give an empty list, which lets the hostile-input cases compare
// plain name lists.
std::vector<std::string> op_names(const std::optional<MigrationInfo>& info) {
    std::vector<std::string> names;
    if (info) {
        for (const MigrationOp& op : info->ops) names.push_back(op.name);
    }
    return names;
}

// Each source follows a string revision, so every case is a migration and only down_revision
// varies. Non-string literals in a tuple are dropped, and a tuple with no strings is none. Any
// non-literal element makes the value unknown. Implicit concatenation joins, an annotation is
// allowed and the last assignment wins.
TEST(ExtractMigration, ReadsRevisionAndDownRevision) {
    struct Case {
        const char* source;  // marked: the value of the last down_revision, when one is assigned
        DownRevision expected;
    };
    const char* rev = "revision = \"abc\"\n";
    const Case cases[] = {
        {"down_revision = «(\"a1\", \"b2\")»\n", DownRevision::many({"a1", "b2"})},
        {"down_revision = «\"a1\", 'b2'»\n", DownRevision::many({"a1", "b2"})},
        {"down_revision = «(\"a1\", 2, \"b2\")»\n", DownRevision::many({"a1", "b2"})},
        {"down_revision = «()»\n", DownRevision::none()},
        {"down_revision = «(1, 2)»\n", DownRevision::none()},
        {"down_revision = «None»\n", DownRevision::none()},
        {"down_revision = «[\"a1\"]»\n", DownRevision::many({"a1"})},
        {"down_revision = «u\"a1\"»\n", DownRevision::one("a1")},
        {"down_revision = «(\"a\" '1')»\n", DownRevision::one("a1")},
        // A value that is not a literal may name any revision.
        {"down_revision = «PREVIOUS»\n", DownRevision::unknown()},
        {"down_revision = «f\"a1\"»\n", DownRevision::unknown()},
        {"down_revision = «(\"a1\", PREVIOUS)»\n", DownRevision::unknown()},
        {"down_revision: Union[str, None] = «'a1'»\n", DownRevision::one("a1")},
        {"down_revision = 'x'\ndown_revision = «\"a1\"»\n", DownRevision::one("a1")},
        {"", DownRevision::none()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        // The snippet's text has the markers removed, and its ranges locate the marked spans in
        // that text.
        const Snippet snippet = parse_snippet(std::string(rev) + c.source);
        const auto info = migration_of(snippet.text);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->revision, "abc");
        EXPECT_EQ(info->down_revision, c.expected);
        // With no marker, as in the empty source, no range is expected.
        EXPECT_EQ(info->down_revision_range,
                  snippet.ranges.empty() ? std::nullopt : std::optional<NodeRange>(snippet.ranges[0]));
    }
}

// A revision that is a name or an f-string gives no migration when nothing else makes it one,
// while a string with a prefix in either case, such as U, counts.
TEST(ExtractMigration, NeedsAStringRevisionOrAnOperation) {
    EXPECT_FALSE(migration_of("revision = REV\ndef upgrade():\n    pass\n"));
    EXPECT_FALSE(migration_of("revision = f'g'\ndef upgrade():\n    pass\n"));
    EXPECT_EQ(migration_of("revision = U'g'\n")->revision, "g");
    EXPECT_FALSE(migration_of("import os\nx = 1\n"));

    const auto empty_upgrade = migration_of("revision = 'abc'\ndef upgrade():\n    pass\n");
    ASSERT_TRUE(empty_upgrade);
    EXPECT_TRUE(empty_upgrade->ops.empty());

    // The later non-string assignment replaces the first, so revision becomes none and its range
    // is that of REV. The one operation alone still makes this a migration.
    const Snippet snippet =
        parse_snippet("revision = 'abc'\nrevision = «REV»\ndef upgrade():\n    op.drop_table('users')\n");
    const auto named = migration_of(snippet.text);
    ASSERT_TRUE(named);
    EXPECT_EQ(named->revision, std::nullopt);
    EXPECT_EQ(named->revision_range, snippet.ranges[0]);
    EXPECT_EQ(named->ops.size(), 1u);

    const auto annotated = migration_of("revision: str = \"abc\"\n");
    ASSERT_TRUE(annotated);
    EXPECT_EQ(annotated->revision, "abc");
}

// Each case follows a revision assignment, so the string need not be the first statement. Empty
// and blank strings are skipped, and the first non-blank line is trimmed after escapes are
// decoded. An f-string is never taken as the message.
TEST(ExtractMigration, MessageIsTheFirstNonEmptyFirstLine) {
    struct Case {
        const char* source;
        std::optional<std::string> message;
    };
    const Case cases[] = {
        {"\"\"\"Add users\n\nRevision ID: abc\n\"\"\"\n", "Add users"},
        {"\"\"\"\n\n   Add users  \nmore\n\"\"\"\n", "Add users"},
        {"\"\"\"\"\"\"\n\"Second\"\n", "Second"},
        {"'   '\nx = 1\n'''Third\nline'''\n", "Third"},
        {"'\\nstarts with an escape'\n", "starts with an escape"},  // decoded, then trimmed
        {"u'''Prefixed'''\n", "Prefixed"},
        {"f'''Not a docstring'''\n'Fourth'\n", "Fourth"},
        {"\"\"\"\n", std::nullopt},  // unterminated
        {"x = 1\n", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        const auto info = migration_of(std::string("revision = 'abc'\n") + c.source);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->message, c.message);
    }
}

// Each call is placed in an upgrade body. Positional table and column arguments are read, while
// keyword ones are not. Constraint operations record where an unnamed (None) constraint is given.
// Plugin calls, create_index, execute and batch_alter_table carry only their name.
TEST(CollectMigrationOps, ReadsTableColumnAndConstraintName) {
    struct Case {
        const char* call;  // ranges: the call, then table, column and unnamed-constraint range when expected
        const char* name;
        bool table;
        bool column;
        bool none_name;
        const char* table_text = nullptr;
        const char* column_text = nullptr;
    };
    const Case cases[] = {
        {"«op.create_table(«\"users\"», sa.Column(\"id\"))»", "create_table", true, false, false, "users"},
        {"«op.drop_table(«'users'»)»", "drop_table", true, false, false, "users"},
        {"«op.rename_table(«\"old\"», \"new\")»", "rename_table", true, false, false, "old"},
        {"«op.create_table(name)»", "create_table", false, false, false},
        {"«op.add_column(«\"users\"», sa.Column(\"email\", sa.String()))»", "add_column", true, false, false, "users"},
        {"«op.drop_column(«\"users\"», «\"email\"»)»", "drop_column", true, true, false, "users", "email"},
        {"«op.alter_column(«\"users\"», «\"email\"», nullable=False)»", "alter_column", true, true, false, "users",
         "email"},
        {"«op.alter_column(table_name=\"users\", column_name=\"x\")»", "alter_column", false, false, false},
        {"«op.drop_constraint(«None», «\"users\"»)»", "drop_constraint", true, false, true, "users"},
        {"«op.drop_constraint(\"uq_email\", «\"users\"», type_=\"unique\")»", "drop_constraint", true, false, false,
         "users"},
        {"«op.drop_constraint(type_=\"unique\")»", "drop_constraint", false, false, true},
        {"«op.drop_constraint(constraint_name=\"uq\", table_name=\"users\")»", "drop_constraint", false, false, false},
        {"«op.create_foreign_key(constraint_name=«None», source_table=\"a\")»", "create_foreign_key", false, false,
         true},
        {"«op.create_unique_constraint(«None», «\"users\"», [\"email\"])»", "create_unique_constraint", true, false,
         true, "users"},
        {"«op.create_check_constraint(\"ck\", «\"users\"», \"x > 0\")»", "create_check_constraint", true, false, false,
         "users"},
        {"«op.create_primary_key(\"releases_pkey\", «\"releases\"», [\"id\"])»", "create_primary_key", true, false,
         false, "releases"},
        {"«op.create_primary_key(«None», «\"releases\"», [\"id\"])»", "create_primary_key", true, false, true,
         "releases"},
        {"«op.create_exclude_constraint(\"excl\", «\"releases\"», (\"period\", \"&&\"), using=\"gist\")»",
         "create_exclude_constraint", true, false, false, "releases"},
        {"«op.create_exclude_constraint(«None», «\"releases\"», (\"period\", \"&&\"))»", "create_exclude_constraint",
         true, false, true, "releases"},
        {"«op.create_table_comment(«\"orders\"», \"Placed orders\")»", "create_table_comment", true, false, false,
         "orders"},
        {"«op.drop_table_comment(«\"orders\"»)»", "drop_table_comment", true, false, false, "orders"},
        // Operations that plugins register on `op` name no table of theirs.
        {"«op.sync_enum_values(\"public\", \"status\", [\"new\"], [])»", "sync_enum_values", false, false, false},
        {"«op.create_entity(\"public\", \"users\")»", "create_entity", false, false, false},
        {"«op.inline_literal(\"users\")»", "inline_literal", false, false, false},
        {"«op.f(\"ix_users_email\")»", "f", false, false, false},
        {"«op.create_index(\"ix_email\", \"users\", [\"email\"])»", "create_index", false, false, false},
        {"«op.execute(\"DROP TABLE users\")»", "execute", false, false, false},
        {"«op.batch_alter_table(\"users\")»", "batch_alter_table", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        const Snippet snippet = parse_snippet(std::string("def upgrade():\n    ") + c.call + "\n");
        const auto info = migration_of(snippet.text);
        ASSERT_TRUE(info);
        ASSERT_EQ(info->ops.size(), 1u);
        MigrationOp expected;
        expected.name = c.name;
        size_t next = 0;
        expected.range = snippet.ranges.at(next++);
        // Markers come in text order; a marked None name precedes the table.
        const bool none_marked = snippet.ranges.size() > size_t{1} + (c.table ? 1 : 0) + (c.column ? 1 : 0);
        if (c.none_name) expected.none_name_range = none_marked ? snippet.ranges.at(next++) : expected.range;
        if (c.table) {
            expected.table = c.table_text;
            expected.table_range = snippet.ranges.at(next++);
        }
        if (c.column) {
            expected.column = c.column_text;
            expected.column_range = snippet.ranges.at(next++);
        }
        // Every marker must be consumed, so an extra or missing marker fails the case.
        EXPECT_EQ(next, snippet.ranges.size());
        EXPECT_EQ(info->ops[0], expected);
    }
}

// Module-level upgrade and downgrade functions, async included, are walked in source order. Inside
// them, the first branch of an if (nested ifs included), a try body and a with body are walked.
// Elif, else, except, finally, for, nested functions, decorated or class upgrades and other
// functions are not. Calls on batch_op or sa.op, and the op calls in the assignment, the await and
// the with header, are not collected either.
TEST(CollectMigrationOps, WalksOnlyTheBlocksThatRunUnconditionally) {
    const std::string source =
        "revision = 'abc'\n"
        "def downgrade():\n"
        "    op.drop_table('d1')\n"
        "async def upgrade():\n"
        "    op.create_table('u1')\n"
        "    if flag:\n"
        "        op.create_table('if_body')\n"
        "        if deeper:\n"
        "            op.create_table('nested_if')\n"
        "    elif other:\n"
        "        op.create_table('elif_body')\n"
        "    else:\n"
        "        op.create_table('else_body')\n"
        "    try:\n"
        "        op.create_table('try_body')\n"
        "    except Exception:\n"
        "        op.create_table('except_body')\n"
        "    finally:\n"
        "        op.create_table('finally_body')\n"
        "    with op.batch_alter_table('users') as batch_op:\n"
        "        batch_op.add_column(sa.Column('x'))\n"
        "        op.create_table('with_body')\n"
        "    for name in names:\n"
        "        op.create_table(name)\n"
        "    conn = op.get_bind()\n"
        "    await op.run_async(fn)\n"
        "    def helper():\n"
        "        op.create_table('helper')\n"
        "    sa.op.create_table('other_object')\n"
        "def other():\n"
        "    op.create_table('other_function')\n"
        "@decorated\n"
        "def upgrade():\n"
        "    op.create_table('decorated')\n"
        "def downgrade():\n"
        "    op.drop_table('d2')\n"
        "class upgrade:\n"
        "    op.create_table('class')\n";
    const auto info = migration_of(source);
    ASSERT_TRUE(info);
    std::vector<std::string> tables;
    // An operation with no table shows as its name in angle brackets, so one collected by mistake
    // would appear in the comparison.
    for (const MigrationOp& op : info->ops) tables.push_back(op.table.value_or("<" + op.name + ">"));
    EXPECT_EQ(tables, (std::vector<std::string>{"d1", "u1", "if_body", "nested_if", "try_body", "with_body", "d2"}));
}

// Without an alembic import, a script needs both a string revision and a module-level
// down_revision; one assigned only inside a function does not count. With the import, the revision
// alone is enough, even when the import appears only in a comment.
TEST(ExtractFileMigration, AScriptWithoutAnAlembicImportAssignsBothRevisionNames) {
    struct Case {
        const char* name;
        const char* source;
        std::optional<std::string> revision;  // none: not a migration script
    };
    const Case cases[] = {
        {"a merge that imports nothing",
         "revision = \"e0d5\"\ndown_revision = (\"a\", \"b\")\n\ndef upgrade():\n    pass\n", "e0d5"},
        {"annotated, with a typing import only",
         "from typing import Union\nrevision: str = \"e0d5\"\ndown_revision: Union[str, None] = None\n", "e0d5"},
        {"down revision first", "down_revision = \"a\"\nrevision = \"e0d5\"\n", "e0d5"},
        {"no down revision", "revision = \"e0d5\"\n\ndef upgrade():\n    pass\n", std::nullopt},
        {"no revision", "down_revision = \"a\"\n\ndef upgrade():\n    op.drop_table(\"users\")\n", std::nullopt},
        {"down revision only inside a function",
         "revision = \"1.0\"\n\ndef parent(module):\n    down_revision = module.down_revision\n", std::nullopt},
        {"a revision that is no string", "revision = REV\ndown_revision = \"a\"\n", std::nullopt},
        // With the import, a script is read as before.
        {"importing alembic, no down revision", "from alembic import op\nrevision = \"e0d5\"\n", "e0d5"},
        {"importing alembic in a comment", "# import alembic\nrevision = \"e0d5\"\n", "e0d5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<MigrationInfo> info = extract_file_migration(c.source, parsing::parse_python(c.source));
        ASSERT_EQ(info.has_value(), c.revision.has_value());
        if (info) {
            EXPECT_EQ(info->revision, c.revision);
        }
    }
}

// in_downgrade is true for operations of every downgrade function, one inside an if included, and
// false for upgrade ones, the body of a with included.
TEST(CollectMigrationOps, MarksTheOperationsOfDowngrade) {
    const std::string source =
        "revision = 'abc'\n"
        "def downgrade():\n"
        "    op.drop_table('d1')\n"
        "def upgrade():\n"
        "    op.create_table('u1')\n"
        "    with op.batch_alter_table('users'):\n"
        "        op.rename_table('u2', 'u3')\n"
        "def downgrade():\n"
        "    if flag:\n"
        "        op.drop_table('d2')\n";
    const auto info = migration_of(source);
    ASSERT_TRUE(info);
    std::vector<std::pair<std::string, bool>> marked;
    for (const MigrationOp& op : info->ops) marked.emplace_back(op.table.value_or(""), op.in_downgrade);
    EXPECT_EQ(marked, (std::vector<std::pair<std::string, bool>>{
                          {"d1", true}, {"u1", false}, {"u2", false}, {"d2", true}}));
}

TEST(ExtractMigration, SurvivesHostileInput) {
    // Builds depth nested if statements, each indented one space more than the last, with the
    // operation one level deeper still.
    auto nested_ifs = [](int depth) {
        std::string source = "revision = 'abc'\ndef upgrade():\n";
        for (int i = 0; i < depth; ++i) source += std::string(i + 1, ' ') + "if x:\n";
        return source + std::string(depth + 1, ' ') + "op.drop_table('deep')\n";
    };
    // Beyond a few hundred levels the grammar's indentation tracking gives
    // up and yields an error tree, which must still be walked safely.
    const auto too_deep = migration_of(nested_ifs(1500));
    ASSERT_TRUE(too_deep);
    EXPECT_EQ(too_deep->revision, "abc");

    struct Case {
        const char* name;
        std::string source;
        std::vector<std::string> ops;
    };
    // Deep parentheses keep the execute call, deep lists in down_revision give no operations, and
    // two hundred levels of if still reach the drop_table. The explicit length 53 keeps the bytes
    // after the embedded NUL in the source.
    const Case cases[] = {
        {"deep parentheses",
         "revision = 'a'\ndef upgrade():\n    op.execute(" + std::string(100000, '(') + std::string(100000, ')') + ")\n",
         {"execute"}},
        {"deep lists", "revision = 'a'\ndown_revision = " + std::string(100000, '[') + std::string(100000, ']') + "\n",
         {}},
        {"nested if statements", nested_ifs(200), {"drop_table"}},
        {"invalid UTF-8 and NUL bytes", std::string("revision = '\xff'\n\"\"\"\0\xfe\"\"\"\ndef upgrade():\n    op.x('\xc3')\n", 53),
         {"x"}},
        {"unterminated strings", "revision = '''\ndef upgrade():\n    op.drop_table(\"\"\"\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(op_names(migration_of(c.source)), c.ops);
    }
}

}  // namespace
}  // namespace tavrik::alembic
