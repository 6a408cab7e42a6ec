/*
 * Tests the migration rules and the per-environment revision graph over small indexes built by
 * hand. The builders script and op put each value on a fixed row and column, so an expected
 * diagnostic range can be written with on_row. index_of feeds the scripts into a fresh index, and
 * compute_migration_environments derives heads and retired tables for each environment key.
 * check_migration_rules then checks one script against both. Results are reduced to Found records
 * (code, message, range) so that whole vectors compare with one EXPECT_EQ. Several tests overwrite
 * the computed heads to keep the several-heads rule out of cases about other rules.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "rules/rules.hpp"

namespace tavrik::rules {
namespace {

// NodeRange is {start_row, start_column, end_row, end_column}, as operator<< below prints it; this
// builds one confined to a single row.
NodeRange on_row(uint32_t row, uint32_t start, uint32_t end) { return {row, start, row, end}; }

// A script as extraction records it: `revision = "..."` on row 1 and
// `down_revision = ...` on row 2, each range covering the value.
MigrationInfo script(std::optional<std::string> revision, DownRevision down = DownRevision::none()) {
    MigrationInfo m;
    // The value range starts at column 11, the opening quote, and ends two past the text for both
    // quotes. For "a1b2" (size 4) that is 11..17, and for "b" it is 11..14, as later tests expect.
    // The size is read here, before the move on the next line empties the optional.
    if (revision) m.revision_range = on_row(1, 11, 13 + static_cast<uint32_t>(revision->size()));
    m.revision = std::move(revision);
    m.down_revision = std::move(down);
    // The down_revision range is the same 16..30 whatever the value, even for
    // DownRevision::none(), so every W701 expectation uses on_row(2, 16, 30).
    m.down_revision_range = on_row(2, 16, 30);
    return m;
}

// `op.<name>("<table>")` on its own row; the table string starts at column 20.
MigrationOp op(std::string name, std::optional<std::string> table, uint32_t row) {
    MigrationOp o;
    o.name = std::move(name);
    // The whole call spans 4..60. The no-argument W704 case reuses it as its none_name_range.
    o.range = on_row(row, 4, 60);
    // The table range covers the quoted string, 20 to 22 + size: "orders" gives 20..28 and
    // "reports" gives 20..29. As in script, the size is taken before table is moved out.
    if (table) o.table_range = on_row(row, 20, 22 + static_cast<uint32_t>(table->size()));
    o.table = std::move(table);
    return o;
}

// The script in the environment of the folder `environment`.
MigrationInfo in_environment(std::string environment, MigrationInfo m) {
    // Scripts left without an environment are grouped under the key "", which with_heads and
    // of("") read.
    m.environment = std::move(environment);
    return m;
}

// Marks the op as part of the downgrade. The retired-tables test shows that such ops do not retire
// a table.
MigrationOp undoing(MigrationOp o) {
    o.in_downgrade = true;
    return o;
}

// A script paired with the URI it is indexed under.
struct Indexed {
    std::string uri;
    MigrationInfo migration;
};

// Scripts are indexed in vector order, each under its own URI. The result is dereferenced with *
// wherever an index is needed.
SharedIndex index_of(const std::vector<Indexed>& scripts) {
    SharedIndex index = new_workspace_index();
    for (const Indexed& s : scripts) index_file_migrations(*index, s.uri, s.migration);
    return index;
}

// The environments of the index, with the heads of the scripts outside any
// environment replaced by `heads`.
MigrationEnvironments with_heads(const WorkspaceIndex& index, std::set<std::string> heads) {
    // The environments are computed from the index first, then only the heads of key "" are
    // replaced. That lets a case fix a single head and keep W702 silent without changing the
    // index.
    MigrationEnvironments environments = compute_migration_environments(index);
    environments.by_key[""].heads = std::move(heads);
    return environments;
}

// The parts of a Diagnostic the tests compare. The defaulted == lets EXPECT_EQ compare vectors of
// them.
struct Found {
    std::string code;
    std::string message;
    NodeRange range;

    bool operator==(const Found&) const = default;
};

// Turns each diagnostic's start and end positions back into a NodeRange, so expectations can be
// written with on_row. Order is kept, so the tests also check the order of the diagnostics.
std::vector<Found> found(const std::vector<Diagnostic>& got) {
    std::vector<Found> out;
    for (const Diagnostic& d : got) {
        out.push_back({d.code,
                       d.message,
                       {d.range.start.line, d.range.start.character, d.range.end.line, d.range.end.character}});
    }
    return out;
}

// Lets gtest print a mismatched Found as "code message @row:col-row:col" rather than as raw bytes.
std::ostream& operator<<(std::ostream& os, const Found& f) {
    return os << f.code << " " << f.message << " @" << f.range.start_row << ":" << f.range.start_column << "-"
              << f.range.end_row << ":" << f.range.end_column;
}

// A revision is a head when no script in the same environment names it as a parent. In the merge
// case, d lists b and c, so d is the only head. A parent that is never indexed ("zz") leaves both
// a and b as heads.
TEST(MigrationHeads, FollowTheChainAcrossForksMergesAndGaps) {
    struct Case {
        const char* name;
        std::vector<Indexed> scripts;
        std::set<std::string> heads;
    };
    // In the last case, the script without a revision names a, so a has a child and is not a head.
    // The script itself has no revision to be a head, so the set is empty.
    const Case cases[] = {
        {"linear chain",
         {{"file:///1.py", script("a")},
          {"file:///2.py", script("b", DownRevision::one("a"))},
          {"file:///3.py", script("c", DownRevision::one("b"))}},
         {"c"}},
        {"fork",
         {{"file:///1.py", script("a")},
          {"file:///2.py", script("b", DownRevision::one("a"))},
          {"file:///3.py", script("c", DownRevision::one("a"))}},
         {"b", "c"}},
        {"merge",
         {{"file:///1.py", script("a")},
          {"file:///2.py", script("b", DownRevision::one("a"))},
          {"file:///3.py", script("c", DownRevision::one("a"))},
          {"file:///4.py", script("d", DownRevision::many({"b", "c"}))}},
         {"d"}},
        {"missing parent keeps both ends",
         {{"file:///1.py", script("a")}, {"file:///2.py", script("b", DownRevision::one("zz"))}},
         {"a", "b"}},
        {"script without revision is never a head",
         {{"file:///1.py", script("a")}, {"file:///2.py", script(std::nullopt, DownRevision::one("a"))}},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // None of these scripts sets an environment, so all of them fall under key "".
        EXPECT_EQ(compute_migration_environments(*index_of(c.scripts)).of("").heads, c.heads);
    }
}

// W702 goes to every head script and lists all heads of the environment, sorted, whatever the
// order the scripts were indexed in.
TEST(MigrationRules, EveryHeadFileNamesAllHeadsSorted) {
    // Indexed in the reverse of their sorted order on purpose.
    MigrationInfo headless = script("c3d4", DownRevision::one("0001"));
    // The head keeps its revision "c3d4" but loses the range, so its diagnostic falls back to an
    // empty range.
    headless.revision_range.reset();
    const std::vector<Indexed> scripts = {{"file:///3.py", headless},
                                          {"file:///2.py", script("a1b2", DownRevision::one("0001"))},
                                          {"file:///1.py", script("0001")}};
    const SharedIndex index = index_of(scripts);
    const MigrationEnvironments environments = compute_migration_environments(*index);
    const std::string message = "Multiple head revisions detected: a1b2, c3d4";

    // scripts[1] is the head "a1b2". Its diagnostic points at its revision value, 11..17 on row 1.
    EXPECT_EQ(found(check_migration_rules(scripts[1].migration, *index, environments)),
              (std::vector<Found>{{"TVRK-W702", message, on_row(1, 11, 17)}}));
    // scripts[0] is the head without a revision range; the same message comes with a default
    // NodeRange.
    EXPECT_EQ(found(check_migration_rules(scripts[0].migration, *index, environments)),
              (std::vector<Found>{{"TVRK-W702", message, {}}}));
    // "0001" has two children, so it is not a head and gets no W702.
    EXPECT_TRUE(check_migration_rules(scripts[2].migration, *index, environments).empty());

    // One head: nobody is told.
    EXPECT_TRUE(check_migration_rules(scripts[1].migration, *index, with_heads(*index, {"a1b2"})).empty());
}

// Each table case runs against an index that also holds script "a" and a "users" model, so a
// parent "a" resolves and users is known.
TEST(MigrationRules, EachRuleFiresOnItsCaseAndNotOnItsNearMiss) {
    MigrationInfo unranged = script("b", DownRevision::one("gone"));
    // Without the down_revision range, W701 is still reported but with an empty range.
    unranged.down_revision_range.reset();

    MigrationOp none_name = op("drop_constraint", "users", 6);
    // A None constraint name with its own range: W704 points at 23..27 instead of the whole call.
    none_name.none_name_range = on_row(6, 23, 27);
    // Without a none_name_range, this op gives no W704.
    MigrationOp keyword_name = op("create_unique_constraint", "users", 7);  // constraint_name="uq_email"
    MigrationOp no_arguments = op("create_foreign_key", std::nullopt, 8);
    // No table means no H703. Setting none_name_range to the whole call makes W704 point at 4..60.
    no_arguments.none_name_range = no_arguments.range;

    // Each op case sits in script "b" with the indexed parent "a", so W701 stays quiet and only
    // the op rules can fire.
    const auto with_ops = [](std::vector<MigrationOp> ops) {
        MigrationInfo m = script("b", DownRevision::one("a"));
        m.ops = std::move(ops);
        return m;
    };

    struct Case {
        const char* name;
        MigrationInfo migration;
        std::vector<Found> expected;
    };
    // "A" against an indexed "a" shows parents are matched by exact case. With many({"x2", "a",
    // "x1"}), one W701 is given for each missing parent, in tuple order, all at the one
    // down_revision range.
    const Case cases[] = {
        {"parent indexed", script("b", DownRevision::one("a")), {}},
        {"first of the chain", script("b", DownRevision::none()), {}},
        {"parent missing",
         script("b", DownRevision::one("gone")),
         {{"TVRK-W701", "down_revision `gone` not found in migration chain", on_row(2, 16, 30)}}},
        {"parent named in another case",
         script("b", DownRevision::one("A")),
         {{"TVRK-W701", "down_revision `A` not found in migration chain", on_row(2, 16, 30)}}},
        {"two parents missing, in tuple order",
         script("b", DownRevision::many({"x2", "a", "x1"})),
         {{"TVRK-W701", "down_revision `x2` not found in migration chain", on_row(2, 16, 30)},
          {"TVRK-W701", "down_revision `x1` not found in migration chain", on_row(2, 16, 30)}}},
        {"parent missing without range",
         unranged,
         {{"TVRK-W701", "down_revision `gone` not found in migration chain", {}}}},

        {"tables modelled, created here or unnamed",
         with_ops({op("add_column", "users", 4), op("drop_table", "audit", 5), op("execute", std::nullopt, 6),
                   op("create_table", "ghosts", 7), op("create_table", "audit", 9)}),
         {}},
        {"table nobody declares",
         with_ops({op("add_column", "orders", 4), op("alter_column", "users", 5), op("drop_column", "orders", 6)}),
         {{"TVRK-H703", "Table `orders` not found in indexed models", on_row(4, 20, 28)},
          {"TVRK-H703", "Table `orders` not found in indexed models", on_row(6, 20, 28)}}},

        {"constraint names",
         with_ops({none_name, keyword_name, no_arguments}),
         {{"TVRK-W704",
           "op.drop_constraint uses None as the constraint name; name the constraint explicitly (or rely on a "
           "configured naming_convention) so the migration is reproducible and targetable",
           on_row(6, 23, 27)},
          {"TVRK-W704",
           "op.create_foreign_key uses None as the constraint name; name the constraint explicitly (or rely on a "
           "configured naming_convention) so the migration is reproducible and targetable",
           on_row(8, 4, 60)}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh index per case, so the ops and the models of one case cannot leak into the next.
        SharedIndex index = index_of({{"file:///a.py", script("a")}, {"file:///b.py", c.migration}});
        // Registers "users" as a modelled table. "orders" is never registered, so each op on it
        // gets H703 at its own table range.
        index->model_by_table.insert("users", "User");
        // A single head: the several-heads rule stays out of these cases.
        EXPECT_EQ(found(check_migration_rules(c.migration, *index, with_heads(*index, {"b"}))), c.expected);
    }
}

// Heads are computed separately for each environment key. head_count() adds them up across
// environments: in the second case 1 + 2 = 3.
TEST(MigrationEnvironments, EachEnvironmentHasAGraphOfItsOwn) {
    using Heads = std::map<std::string, std::set<std::string>>;
    struct Case {
        const char* name;
        std::vector<Indexed> scripts;
        Heads heads;
        std::size_t head_count;
    };
    // In the third case, tenant's x names a, which exists only in core. That does not close a in
    // core, and x, with no child, is a head of tenant.
    const Case cases[] = {
        {"one head in each of two environments",
         {{"file:///core/1.py", in_environment("file:///core", script("a"))},
          {"file:///core/2.py", in_environment("file:///core", script("b", DownRevision::one("a")))},
          {"file:///tenant/1.py", in_environment("file:///tenant", script("x"))},
          {"file:///tenant/2.py", in_environment("file:///tenant", script("y", DownRevision::one("x")))}},
         {{"file:///core", {"b"}}, {"file:///tenant", {"y"}}},
         2},
        {"the same ids in both environments",
         {{"file:///core/1.py", in_environment("file:///core", script("0001"))},
          {"file:///core/2.py", in_environment("file:///core", script("0002", DownRevision::one("0001")))},
          {"file:///tenant/1.py", in_environment("file:///tenant", script("0001"))},
          {"file:///tenant/2.py", in_environment("file:///tenant", script("0002", DownRevision::one("0001")))},
          {"file:///tenant/3.py", in_environment("file:///tenant", script("0003", DownRevision::one("0001")))}},
         {{"file:///core", {"0002"}}, {"file:///tenant", {"0002", "0003"}}},
         3},
        {"a parent named from another environment does not close a head",
         {{"file:///core/1.py", in_environment("file:///core", script("a"))},
          {"file:///tenant/1.py", in_environment("file:///tenant", script("x", DownRevision::one("a")))}},
         {{"file:///core", {"a"}}, {"file:///tenant", {"x"}}},
         2},
        {"scripts outside any environment form one",
         {{"file:///v/1.py", script("a")},
          {"file:///w/2.py", script("b", DownRevision::one("a"))},
          {"file:///core/1.py", in_environment("file:///core", script("c"))}},
         {{"", {"b"}}, {"file:///core", {"c"}}},
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MigrationEnvironments environments = compute_migration_environments(*index_of(c.scripts));
        Heads heads;
        // Flattens by_key into key → heads so that one comparison covers every environment.
        for (const auto& [key, environment] : environments.by_key) heads[key] = environment.heads;
        EXPECT_EQ(heads, c.heads);
        EXPECT_EQ(environments.head_count(), c.head_count);
        // Asking for a key no script uses gives an environment with no revisions rather than an
        // error.
        EXPECT_TRUE(environments.of("file:///elsewhere").revisions.empty());
    }
}

// W702 and W701 look only at the scripts of the checked script's own environment.
TEST(MigrationRules, ChainRulesStayInsideTheEnvironment) {
    const std::vector<Indexed> scripts = {
        {"file:///core/1.py", in_environment("file:///core", script("a"))},
        {"file:///core/2.py", in_environment("file:///core", script("b", DownRevision::one("a")))},
        {"file:///core/3.py", in_environment("file:///core", script("c", DownRevision::one("a")))},
        {"file:///tenant/1.py", in_environment("file:///tenant", script("x"))},
        {"file:///tenant/2.py", in_environment("file:///tenant", script("y", DownRevision::many({"x", "a"})))},
    };
    const SharedIndex index = index_of(scripts);
    const MigrationEnvironments environments = compute_migration_environments(*index);
    struct Case {
        const char* name;
        // Held by reference: the cases point into scripts, which lives for the whole test.
        const MigrationInfo& migration;
        std::vector<Found> expected;
    };
    // y lists x and a. Only a is reported, because a is declared in core and not in tenant. x is
    // not a head, since tenant's only head is y.
    const Case cases[] = {
        {"a head of the forked environment names its own heads only",
         scripts[1].migration,
         {{"TVRK-W702", "Multiple head revisions detected: b, c", on_row(1, 11, 14)}}},
        {"a parent declared only in another environment is missing",
         scripts[4].migration,
         {{"TVRK-W701", "down_revision `a` not found in migration chain", on_row(2, 16, 30)}}},
        {"a parent of the environment's one head", scripts[3].migration, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(found(check_migration_rules(c.migration, *index, environments)), c.expected);
    }
}

// A table dropped or renamed by an upgrade in the same environment is retired, and ops on it get
// no H703.
TEST(MigrationRules, TablesAnUpgradeOfTheSameEnvironmentRetiresAreNotHinted) {
    // Each script gets no parent, so the computed heads would be every script of the environment;
    // they are overwritten below.
    const auto with_ops = [](std::string revision, std::vector<MigrationOp> ops, std::string environment) {
        MigrationInfo m = script(std::move(revision));
        m.ops = std::move(ops);
        m.environment = std::move(environment);
        return m;
    };
    const MigrationInfo altering = with_ops("a",
                                            {op("add_column", "legacy", 4), op("add_column", "old", 5),
                                             op("add_column", "reports", 6), op("add_column", "audit", 7),
                                             undoing(op("drop_column", "legacy", 9))},
                                            "file:///db");
    const MigrationInfo dropping = with_ops(
        "b", {op("drop_table", "legacy", 4), undoing(op("create_table", "legacy", 6))}, "file:///db");
    const MigrationInfo renaming = with_ops(
        "c", {op("rename_table", "old", 4), undoing(op("rename_table", "users", 6))}, "file:///db");
    const MigrationInfo elsewhere = with_ops("e", {op("drop_table", "audit", 4)}, "file:///other");
    // A downgrade's drop undoes a creation: the table lives on.
    const MigrationInfo undone_here = with_ops("f", {undoing(op("drop_table", "reports", 6))}, "file:///db");
    const SharedIndex index = index_of({{"file:///db/a.py", altering},
                                        {"file:///db/b.py", dropping},
                                        {"file:///db/c.py", renaming},
                                        {"file:///other/e.py", elsewhere},
                                        {"file:///db/f.py", undone_here}});
    index->model_by_table.insert("users", "User");
    MigrationEnvironments environments = compute_migration_environments(*index);
    // One head each: only the table hints are asked here.
    environments.by_key["file:///db"].heads = {"a"};
    environments.by_key["file:///other"].heads = {"e"};

    // legacy is retired by b's upgrade drop_table and old by c's upgrade rename_table. c's
    // downgrade rename of users and f's downgrade drop of reports add nothing.
    EXPECT_EQ(environments.of("file:///db").retired_tables, (std::set<std::string>{"legacy", "old"}));
    EXPECT_EQ(environments.of("file:///other").retired_tables, (std::set<std::string>{"audit"}));
    struct Case {
        const char* name;
        const MigrationInfo& migration;
        std::vector<Found> expected;
    };
    const Case cases[] = {
        {"dropped or renamed by the same environment, but not undone or dropped elsewhere",
         altering,
         {{"TVRK-H703", "Table `reports` not found in indexed models", on_row(6, 20, 29)},
          {"TVRK-H703", "Table `audit` not found in indexed models", on_row(7, 20, 27)}}},
        {"the drop itself", dropping, {}},
        {"the rename itself", renaming, {}},
        {"a drop that only undoes", undone_here,
         {{"TVRK-H703", "Table `reports` not found in indexed models", on_row(6, 20, 29)}}},
        {"the drop of the other environment", elsewhere, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(found(check_migration_rules(c.migration, *index, environments)), c.expected);
    }
}

// Table names given by index_file_tables count as known tables alongside models.
TEST(MigrationRules, TablesDeclaredWithTableAreKnown) {
    MigrationInfo migration = script("b", DownRevision::one("a"));
    migration.ops = {op("add_column", "post_tags", 4), op("add_column", "old_tags", 5)};
    SharedIndex index = index_of({{"file:///a.py", script("a")}, {"file:///b.py", migration}});
    // "old_tags" has 8 bytes, so its table range on row 5 is 20..30.
    index_file_tables(*index, "file:///models.py", {"post_tags", "old_tags"});
    // Declared again without `old_tags`: that name is forgotten.
    index_file_tables(*index, "file:///models.py", {"post_tags"});
    // Only old_tags is reported, so the second index_file_tables call for the same URI replaced
    // the first set of names.
    EXPECT_EQ(found(check_migration_rules(migration, *index, compute_migration_environments(*index))),
              (std::vector<Found>{{"TVRK-H703", "Table `old_tags` not found in indexed models", on_row(5, 20, 30)}}));
}

// One script that trips all four rules: parent "gone" is missing (W701), a and b are both heads
// (W702), orders is unmodelled (H703), and the constraint name is None (W704).
TEST(MigrationRules, RulesComeInChainHeadsTablesNamesOrder) {
    MigrationOp unnamed = op("drop_constraint", "orders", 5);
    unnamed.none_name_range = on_row(5, 23, 27);
    MigrationInfo m = script("b", DownRevision::one("gone"));
    m.ops = {unnamed};
    const SharedIndex index = index_of({{"file:///a.py", script("a")}, {"file:///b.py", m}});

    std::vector<std::string> codes;
    for (const Diagnostic& d : check_migration_rules(m, *index, compute_migration_environments(*index))) {
        codes.push_back(d.code);
        // code[5] is the letter after "TVRK-". H must come with Hint severity, and any other
        // letter with Warning.
        EXPECT_EQ(d.severity, d.code[5] == 'H' ? Severity::Hint : Severity::Warning);
        EXPECT_EQ(d.source, "tavrik");
        EXPECT_TRUE(d.tags.empty());
    }
    // Diagnostics are emitted in rule order, not sorted by range: the W704 on row 5 comes after
    // the W701 on row 2 and the W702 on row 1.
    EXPECT_EQ(codes, (std::vector<std::string>{"TVRK-W701", "TVRK-W702", "TVRK-H703", "TVRK-W704"}));
}

}  // namespace
}  // namespace tavrik::rules
