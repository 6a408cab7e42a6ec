// Builders of model records for the tests of check_model_practices, each
// attribute on a row of its own, and a runner for tables of cases that
// compares the diagnostics of one code with the expected ones.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "index/index.hpp"
#include "rules/rules.hpp"

namespace tavrik::rules::practice_cases {

// Attribute names start at byte column 4 of their row, class names at 6.
inline NodeRange attr_at(uint32_t row, const std::string& name) {
    // Example: "id" on row 3 gives {3, 4, 3, 6}. The columns count bytes, so a non-ASCII name
    // widens the range by its byte length.
    return {row, 4, row, 4 + static_cast<uint32_t>(name.size())};
}
// Example: "Node" on row 0 gives {0, 6, 0, 10}.
inline NodeRange class_at(uint32_t row, const std::string& name) {
    return {row, 6, row, 6 + static_cast<uint32_t>(name.size())};
}

// A model built the way extraction would leave it; each attribute gets a row
// of its own so every diagnostic's range tells where it points.
struct M {
    // The record under construction. check copies it, so an M can be reused.
    ModelInfo info;
    // The last row used. The class name takes first_row, and each col, rel or arg moves to the
    // next row before placing itself.
    uint32_t row = 0;

    explicit M(std::string name, std::optional<std::string> table = std::nullopt, uint32_t first_row = 0)
        : row(first_row) {
        info.name = std::move(name);
        info.tablename = std::move(table);
        info.name_range = class_at(row, info.name);
    }
    // Columns default to an Int type. The tweak runs after the name range is set, so it can
    // override type or range. Columns are keyed by name, so reusing a name replaces the column but
    // still uses up a row.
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
        // A primary key column always named "id".
        return col("id", [](ColumnInfo& c) { c.args.primary_key = true; });
    }
    M& fk(std::string name, std::string table) {
        return col(std::move(name), [table](ColumnInfo& c) {
            // Points the column at "<table>.id", the shape the fk helper gives every foreign key.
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
    // column_ranges gets one default range per column string, so rules that index ranges by column
    // position stay in bounds. The argument itself spans 8..40 on a fresh row.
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

// Indexes the models under one URI before checking, so rules that look up other models or tables
// find them in the index.
inline std::vector<Diagnostic> check(const std::vector<M>& built) {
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

// Keeps the diagnostics of one code in emitted order and compares them with the expectations
// position by position.
inline void expect_code(const std::vector<Diagnostic>& got, const std::string& code,
                        const std::vector<Expected>& want) {
    std::vector<Expected> found;
    for (const Diagnostic& d : got) {
        if (d.code != code) continue;
        found.push_back(
            {d.message, {d.range.start.line, d.range.start.character, d.range.end.line, d.range.end.character}});
    }
    // ASSERT rather than EXPECT, so a wrong count ends the check before found[i] could run past
    // the end.
    ASSERT_EQ(found.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(found[i].message, want[i].message);
        EXPECT_EQ(found[i].range, want[i].range);
    }
}

// Returns a tweak for rel that sets the relationship's lazy value.
inline auto lazy(std::string value) {
    return [value](RelationshipInfo& r) { r.lazy = value; };
}
// Returns a tweak for col that replaces the default Int type.
inline auto typed(PyType t) {
    return [t](ColumnInfo& c) { c.py_type = t; };
}
inline PyType optional_of(PyType::Kind k) { return PyType::optional(PyType::simple(k)); }

// One row of a case table: the models to build, the code to look at, and the diagnostics of that
// code expected in order.
struct Case {
    const char* name;
    const char* code;
    std::vector<M> models;
    std::vector<Expected> expected;
};

// Each case gets a fresh index through check, and its name is traced so a failure shows which row
// failed.
inline void run_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_code(check(c.models), c.code, c.expected);
    }
}

}  // namespace tavrik::rules::practice_cases
