// The column rules: W201 of check_model_consistency, H202 to H205 of
// check_model_practices.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rule_cases.hpp"

namespace tavrik::rules::cases {
namespace {

// W201 fires only when a foreign-key column is nullable=True yet has a plain, non-Optional type.
// An Optional type, a primary key, a bare Column call or the lack of a foreign key each keep it
// silent.
TEST(ColumnRules, NullableForeignKeyNeedsAnOptionalType) {
    const std::string w201 = "TVRK-W201";
    const File users{kB,
                     {model("User", "users", 0,
                            {column("id", kInt, 1), column("code", opt(kInt), 2), column("legacy", kColumnCall, 3),
                             column("kind", PyType::sql("String", {"20"}), 4)})}};
    // Each case puts one column on Post in file kA beside User in kB, so every key resolves across
    // files.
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

// The rules of check_model_practices.
TEST(ColumnRules, OptionalAgainstNullableDefaultsAndTimeZones) {
    // H202 needs an Optional type together with an explicit nullable=False. W204 needs both
    // default and server_default, and H205 needs a DateTime type without timezone=True.
    run_cases({
        {"optional but not nullable",
         {"TVRK-H202"},
         one_file({M("User", "users")
                       .pk()
                       .col("bio",
                            [](ColumnInfo& c) {
                                c.py_type = optional_of(PyType::Kind::Str);
                                // This flag records that nullable=False was written, which is what
                                // H202 compares against the Optional annotation.
                                c.args.nullable_false_given = true;
                            })}),
         {{"TVRK-H202",
           {"Column `User.bio` is typed Optional but declared nullable=False; the annotation and the column disagree",
            attr_at(2, "bio")}}}},
        {"optional and nullable",
         {"TVRK-H202"},
         one_file({M("User", "users").pk().col("bio", typed(optional_of(PyType::Kind::Str)))}),
         {}},
        {"not optional, not nullable",
         {"TVRK-H202"},
         one_file({M("User", "users").pk().col("bio", [](ColumnInfo& c) { c.args.nullable_false_given = true; })}),
         {}},

        {"both defaults",
         {"TVRK-W204"},
         one_file({M("User", "users")
                       .pk()
                       .col("n",
                            [](ColumnInfo& c) {
                                c.args.default_value = "0";
                                // The server default is kept as its source text, quotes included.
                                c.args.server_default = "\"0\"";
                            })}),
         {{"TVRK-W204",
           {"Column `User.n` sets both default and server_default; they can diverge \u2014 keep one",
            attr_at(2, "n")}}}},
        {"server default only",
         {"TVRK-W204"},
         one_file({M("User", "users").pk().col("n", [](ColumnInfo& c) { c.args.server_default = "\"0\""; })}),
         {}},

        {"naive datetime",
         {"TVRK-H205"},
         one_file({M("Event", "events").pk().col("at", typed(PyType::simple(PyType::Kind::DateTime)))}),
         {{"TVRK-H205", {"DateTime column `Event.at` is timezone-naive; pass timezone=True", attr_at(2, "at")}}}},
    });
}

// The default's source text is trimmed of whitespace, Unicode spaces and separators included. It
// is reported only when what remains is a list or dict literal or a call to list, set or dict.
// Quoted text, immutable constructors, unbalanced brackets, larger expressions, empty text and
// text that is not valid UTF-8 are left alone.
TEST(ColumnRules, MutableDefaultsAreRecognisedByTheirTrimmedText) {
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
        // A fresh one-file workspace per case, so only this default can raise W203.
        const auto got = practice_diagnostics(one_file(
            {M("User", "users").pk().col("tags", [&](ColumnInfo& col) { col.args.default_value = written; })}));
        if (c.reported) {
            expect_hits(got, {"TVRK-W203"},
                        {{"TVRK-W203",
                          {"Mutable default `" + written +
                               "` on `User.tags` is shared across rows; wrap it in a callable, e.g. default=list",
                           attr_at(2, "tags")}}});
        } else {
            expect_hits(got, {"TVRK-W203"}, {});
        }
    }
}

// H205 looks through one Optional, and only for the Python datetime kind.
// Optional[Optional[datetime]] and an Optional around SQL DateTime are not reported, nor is
// timezone=True, Date or non-type text. The SQL name matches regardless of case, and arguments
// other than timezone=True do not help.
TEST(ColumnRules, NaiveDateTimeIsFoundOneOptionalLevelDeep) {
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
        const auto got = practice_diagnostics(one_file({M("Event", "events").pk().col("at", typed(c.type))}));
        // It stays empty unless the case expects a report, so a silent case also asserts that no
        // H205 appears.
        Hits want;
        if (c.reported)
            want.push_back(
                {"TVRK-H205", {"DateTime column `Event.at` is timezone-naive; pass timezone=True", attr_at(2, "at")}});
        expect_hits(got, {"TVRK-H205"}, want);
    }
}

}  // namespace
}  // namespace tavrik::rules::cases
