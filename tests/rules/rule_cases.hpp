// Cases for the model rules: builders of model records, each element placed
// on fixed byte columns of its row so a diagnostic's range tells where it
// points, and one runner for tables of cases that runs both model-rule entry
// points (check_model_consistency, then check_model_practices) over a case's
// first file and compares the diagnostics of the chosen codes with the
// expected ones.
//
// A model is built either whole, every element given its row
// (`model("Post", "posts", 0, {column("author_id", kInt, 1, "users.id")})`),
// or row by row, each attribute on the row after the last
// (`M("Post", "posts").pk().fk("author_id", "users")`). Both place names the
// same way; a case lists files of either.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "index/index.hpp"
#include "rules/rules.hpp"

namespace tavrik::rules::cases {

using K = PyType::Kind;
inline const PyType kInt = PyType::simple(K::Int);
inline const PyType kStr = PyType::simple(K::Str);
inline const PyType kColumnCall = PyType::other("Column");
inline PyType opt(PyType t) { return PyType::optional(std::move(t)); }
inline PyType optional_of(K k) { return PyType::optional(PyType::simple(k)); }

inline uint32_t width(std::string_view s) { return static_cast<uint32_t>(s.size()); }
inline NodeRange span(uint32_t row, uint32_t col, uint32_t w) { return {row, col, row, col + w}; }

// Where the builders place each element of a declaration on its row; a quoted
// value is two bytes wider than its text.
inline NodeRange model_name_at(uint32_t row, std::string_view name) { return span(row, 6, width(name)); }
inline NodeRange attr_at(uint32_t row, std::string_view name) { return span(row, 4, width(name)); }
inline NodeRange statement_at(uint32_t row) { return span(row, 4, 90); }
inline NodeRange target_at(uint32_t row, std::string_view target) { return span(row, 30, width(target) + 2); }
inline NodeRange fk_at(uint32_t row, std::string_view target) { return span(row, 40, width(target) + 2); }
inline NodeRange back_at(uint32_t row, std::string_view value) { return span(row, 60, width(value) + 2); }
inline NodeRange cascade_at(uint32_t row, std::string_view value) { return span(row, 70, width(value) + 2); }
inline NodeRange arg_at(uint32_t row, uint32_t i, std::string_view text) {
    return span(row, 20 + 12 * i, width(text) + 2);
}
// A table argument written by M::arg, from byte column 8 to 40 of its row.
inline NodeRange table_arg_at(uint32_t row) { return {row, 8, row, 40}; }

template <typename T, typename F>
T with(T value, F&& edit) {
    edit(value);
    return value;
}

// ---- Models built whole, every element on the row given.

inline ColumnInfo column(std::string name, PyType type, uint32_t row, std::optional<std::string> fk = {}) {
    ColumnInfo c;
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

inline ColumnInfo nullable_true(ColumnInfo c) {
    c.args.nullable = true;
    c.args.nullable_true_given = true;
    return c;
}

// A scalar relationship whose first argument and annotation agree.
inline RelationshipInfo rel(std::string name, std::string target, uint32_t row) {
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

inline RelationshipInfo back(RelationshipInfo r, std::string value) {
    r.back_populates_range = back_at(r.range.start_row, value);
    r.back_populates = std::move(value);
    r.back_populates_given = true;
    return r;
}

// back_populates= written with a value that is not one plain string literal.
inline RelationshipInfo unknown_back(RelationshipInfo r) {
    r.back_populates_given = true;
    return r;
}

// A `**mapping` argument in the call.
inline RelationshipInfo splat(RelationshipInfo r) {
    r.keyword_splat = true;
    return r;
}

inline RelationshipInfo cascade(RelationshipInfo r, std::string value) {
    r.cascade_range = cascade_at(r.range.start_row, value);
    r.cascade = std::move(value);
    return r;
}

inline TableArg table_arg(std::string kind, std::vector<std::string> texts, uint32_t row) {
    TableArg a;
    a.kind = std::move(kind);
    for (uint32_t i = 0; i < texts.size(); ++i) a.column_ranges.push_back(arg_at(row, i, texts[i]));
    a.columns = std::move(texts);
    a.range = statement_at(row);
    return a;
}

inline ModelInfo model(std::string name, std::optional<std::string> table, uint32_t row,
                       std::vector<ColumnInfo> columns = {}, std::vector<RelationshipInfo> relationships = {}) {
    ModelInfo m;
    m.name_range = model_name_at(row, name);
    m.name = std::move(name);
    m.tablename = std::move(table);
    m.bases = {"Base"};
    for (ColumnInfo& c : columns) m.columns.insert_or_assign(c.name, std::move(c));
    for (RelationshipInfo& r : relationships) m.relationships.insert_or_assign(r.name, std::move(r));
    return m;
}

// ---- Models built row by row: the class name on the first row, each
// attribute on the row after the last, holding only what its tweak sets
// beyond its name (columns are typed int).

struct M {
    ModelInfo info;
    uint32_t row = 0;

    explicit M(std::string name, std::optional<std::string> table = std::nullopt, uint32_t first_row = 0)
        : row(first_row) {
        info.name = std::move(name);
        info.tablename = std::move(table);
        info.name_range = model_name_at(row, info.name);
    }
    M& col(std::string name, const std::function<void(ColumnInfo&)>& tweak = {}) {
        ColumnInfo c;
        c.name = name;
        c.py_type = PyType::simple(K::Int);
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
    // A table argument; its column texts get no ranges.
    M& arg(std::string kind, std::vector<std::string> strings = {}, std::optional<std::string> name = std::nullopt) {
        TableArg a;
        a.kind = std::move(kind);
        a.columns = std::move(strings);
        a.column_ranges.resize(a.columns.size());
        a.name = std::move(name);
        a.range = table_arg_at(++row);
        info.table_args.push_back(std::move(a));
        return *this;
    }

    // A built model stands wherever a record is asked for.
    operator ModelInfo() const { return info; }
};

inline auto lazy(std::string value) {
    return [value](RelationshipInfo& r) { r.lazy = value; };
}
inline auto typed(PyType t) {
    return [t](ColumnInfo& c) { c.py_type = t; };
}

// ---- Cases.

// A file's URI and the models it declares.
using File = std::pair<std::string, std::vector<ModelInfo>>;

inline const char* const kA = "file:///app/a.py";
inline const char* const kB = "file:///app/b.py";
inline const char* const kModels = "file:///models.py";

struct Hit {
    std::string message;
    NodeRange range;
};
using Hits = std::vector<std::pair<std::string, Hit>>;  // by code, in the order expected

struct Case {
    const char* name;
    std::vector<std::string> codes;  // the codes the case looks at, others are ignored
    std::vector<File> files;         // all indexed in order; the first one is checked
    Hits hits;
};

inline void index_files(WorkspaceIndex& index, const std::vector<File>& files) {
    for (const auto& [uri, models] : files) index_file_models(index, uri, models);
}

// check_model_consistency over the first file, every file indexed.
inline std::vector<Diagnostic> consistency_diagnostics(const std::vector<File>& files) {
    WorkspaceIndex index;
    index_files(index, files);
    const std::vector<ModelInfo>& models = files.front().second;
    return check_model_consistency(files.front().first, models, index, build_table_name_map(index, models));
}

// check_model_practices over the first file, every file indexed.
inline std::vector<Diagnostic> practice_diagnostics(const std::vector<File>& files) {
    WorkspaceIndex index;
    index_files(index, files);
    return check_model_practices(files.front().first, files.front().second, index);
}

// The models of one file, kModels.
inline std::vector<File> one_file(std::vector<ModelInfo> models) { return {{kModels, std::move(models)}}; }

inline std::string show(const std::string& code, const std::string& message, const Range& r) {
    return code + " " + message + " @" + std::to_string(r.start.line) + ":" + std::to_string(r.start.character) + "-" +
           std::to_string(r.end.line) + ":" + std::to_string(r.end.character);
}

// The properties every diagnostic of check_model_consistency has whatever
// rule built it.
inline void expect_well_formed(const Diagnostic& d) {
    ASSERT_EQ(d.code.size(), 9u) << d.code;
    EXPECT_EQ(d.code.substr(0, 5), "TVRK-");
    const char letter = d.code[5];
    const Severity expected = letter == 'E' ? Severity::Error : letter == 'W' ? Severity::Warning : Severity::Hint;
    EXPECT_TRUE(letter == 'E' || letter == 'W' || letter == 'H') << d.code;
    EXPECT_EQ(d.severity, expected) << d.code;
    EXPECT_EQ(d.source, "tavrik");
    EXPECT_TRUE(d.tags.empty());
}

// Expects the diagnostics of `codes` among `got`, in their order, to be `want`.
inline void expect_hits(const std::vector<Diagnostic>& got, const std::vector<std::string>& codes, const Hits& want) {
    std::vector<std::string> found;
    for (const Diagnostic& d : got) {
        for (const std::string& code : codes) {
            if (d.code == code) found.push_back(show(d.code, d.message, d.range));
        }
    }
    std::vector<std::string> expected;
    for (const auto& [code, hit] : want) expected.push_back(show(code, hit.message, Range::from(hit.range)));
    EXPECT_EQ(found, expected);
}

// Runs both model rule entry points on each case's first file; the codes a
// case looks at belong to one of them.
inline void run_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Diagnostic> got = consistency_diagnostics(c.files);
        for (const Diagnostic& d : got) expect_well_formed(d);
        for (Diagnostic& d : practice_diagnostics(c.files)) got.push_back(std::move(d));
        expect_hits(got, c.codes, c.hits);
    }
}

}  // namespace tavrik::rules::cases
