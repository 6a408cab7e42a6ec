/*
 * Table-driven tests for the call readers declared in parsing/calls. Each case is a Python snippet
 * whose «» marks become snippet.ranges, and those ranges are copied into the expected struct after
 * the case's lambda has filled in the field values. The lambda starts from a default-constructed
 * struct, and the whole struct is compared, so any field a lambda leaves alone must also keep its
 * default in the reader's output. The column and alias tests parse the shared import header first,
 * because build_import_context decides which callees, such as FK or sa.ForeignKey, count as
 * recognised.
 */
#include "parsing/calls.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "../support/printers.hpp"
#include "../support/snippet.hpp"
#include "parsing/extractor.hpp"

namespace tavrik::parsing {
namespace {

using testing::parse_snippet;
using testing::Snippet;

// The first node of `kind` under the root, in source order.
std::optional<TSNode> find_first(const SyntaxTree& tree, std::string_view kind) {
    // walk_descendants is steered by the returned step: Descend keeps searching below a node that
    // does not match, and Stop ends the whole walk at the first match. So found holds the earliest
    // match in pre-order, or stays empty when the tree has none.
    std::optional<TSNode> found;
    walk_descendants(tree.root(), [&](TSNode node) {
        if (!has_kind(node, kind)) return WalkStep::Descend;
        found = node;
        return WalkStep::Stop;
    });
    return found;
}

// Binds sa to sqlalchemy, FK to ForeignKey, Annotated and mapped_column. With these bindings,
// aliased callees such as FK(...) and sa.ForeignKey(...) are read, while an unbound prefix such as
// fk.ForeignKey yields nothing.
const char* const imports =
    "import sqlalchemy as sa\nfrom sqlalchemy.orm import ForeignKey as FK\nfrom typing import Annotated\n"
    "from sqlalchemy.orm import mapped_column\n";

// The cases show that a ForeignKey string is split at its last dot ('a.b.c' gives table a.b and
// column c) and that a string with no dot gives no key. Of several ForeignKey calls, the one kept
// is the last that has a dot. nullable=None clears nullable without setting either given flag.
// Only literal True counts for the boolean keywords, so primary_key=1 reads as nothing,
// unique=False after unique=True leaves unique false, and unknown keywords are ignored.
TEST(ReadColumnKeywords, ReadsKeywordsAndForeignKeys) {
    struct Case {
        const char* call;  // the snippet's ranges: [0] the ForeignKey argument, when expected
        std::function<void(ColumnArgs&)> expect;
    };
    // Builds an expectation that sets only foreign_key. The empty range it leaves is filled from
    // the snippet's single mark in the loop below.
    auto foreign_key = [](const char* table, const char* column, const char* target) {
        return [=](ColumnArgs& a) { a.foreign_key = ForeignKeyTarget{table, column, target, {}}; };
    };
    const Case cases[] = {
        {"mapped_column()", [](ColumnArgs&) {}},
        {"mapped_column(ForeignKey(«\"users.id\"»), nullable=False)",
         [](ColumnArgs& a) {
             // nullable=False both clears nullable and records that the keyword was given, while
             // nullable=True in a later case only sets its given flag. This implies that a default
             // ColumnArgs has nullable true.
             a.foreign_key = ForeignKeyTarget{"users", "id", "users.id", {}};
             a.nullable = false;
             a.nullable_false_given = true;
         }},
        {"Column(Integer, ForeignKey(«User.id»))", foreign_key("User", "id", "User.id")},
        {"Column(ForeignKey(«'a.b.c'»))", foreign_key("a.b", "c", "a.b.c")},
        {"Column(ForeignKey(\"users\"))", [](ColumnArgs&) {}},
        {"Column(ForeignKey(\"a.b\"), ForeignKey(«\"c.d\"»))", foreign_key("c", "d", "c.d")},
        {"Column(ForeignKey(«\"a.b\"»), ForeignKey(\"nodot\"))", foreign_key("a", "b", "a.b")},
        {"Column(sa.ForeignKey(«\"a.b\"»))", foreign_key("a", "b", "a.b")},
        {"Column(FK(«\"a.b\"»))", foreign_key("a", "b", "a.b")},
        {"Column(fk.ForeignKey(\"a.b\"))", [](ColumnArgs&) {}},
        {"Column(nullable=None)", [](ColumnArgs& a) { a.nullable = false; }},
        {"Column(nullable=True)", [](ColumnArgs& a) { a.nullable_true_given = true; }},
        {"Column(nullable=True, nullable=False)",
         [](ColumnArgs& a) {
             // When both literals are given, both flags are set and nullable ends false.
             a.nullable = false;
             a.nullable_true_given = true;
             a.nullable_false_given = true;
         }},
        {"Column(String, default=\"x\", server_default=text(\"now()\"))",
         [](ColumnArgs& a) {
             // Default values are kept as their raw source text, quotes and call included, not as
             // evaluated values.
             a.default_value = "\"x\"";
             a.server_default = "text(\"now()\")";
         }},
        {"Column(primary_key=True, unique=True, index=True)",
         [](ColumnArgs& a) {
             a.primary_key = true;
             a.unique = true;
             a.index = true;
         }},
        {"Column(primary_key=1, unique=True, unique=False, other=True)", [](ColumnArgs&) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        // The call is appended after the import header as the snippet's final line, so the marks
        // in the call are the only marks the snippet carries.
        const Snippet snippet = parse_snippet(std::string(imports) + c.call + "\n");
        const SyntaxTree tree = parse_python(snippet.text);
        // The context is built from the same tree, so aliases bound by the header, such as FK and
        // sa, resolve for this call.
        const ImportContext context = build_import_context(tree.root(), snippet.text);
        // The column call is the last statement; its argument list is the
        // last top-level one.
        std::optional<TSNode> arguments;
        // Import statements never have a call as their first named child, so only the final
        // expression statement matches and sets arguments.
        for_each_named_child(tree.root(), [&](TSNode statement) {
            if (auto call = first_named_child(statement); call && has_kind(*call, "call")) {
                arguments = child_by_field(*call, "arguments");
            }
        });
        ASSERT_TRUE(arguments);
        ColumnArgs expected;
        c.expect(expected);
        // The assertion pins exactly one mark whenever a foreign key is expected. In the «"c.d"»
        // case this shows that the range belongs to the kept ForeignKey, not to the discarded
        // first one.
        if (expected.foreign_key) {
            ASSERT_EQ(snippet.ranges.size(), 1u);
            expected.foreign_key->range = snippet.ranges[0];
        }
        EXPECT_EQ(read_column_keywords(*arguments, snippet.text, context), expected);
    }
}

// Only the first positional argument can be the target: a string literal gives target_arg, a bare
// name also sets target_is_name, and a lambda, attribute, call or f-string gives nothing, even if
// a later string follows. Keyword values that are strings yield their contents, while non-literal
// secondary and backref keep their source text. Repeated keywords resolve to the last one, and a
// non-literal back_populates only sets back_populates_given.
TEST(ReadRelationshipCall, ReadsTargetAndKeywords) {
    struct Case {
        const char* call;  // ranges in order: target, then the keyword values that carry one
        std::function<void(RelationshipInfo&, const std::vector<NodeRange>&)> expect;
    };
    const Case cases[] = {
        {"relationship(«\"Address\"», back_populates=«\"user\"»)",
         [](RelationshipInfo& r, const auto& ranges) {
             r.target_arg = "Address";
             r.target_range = ranges[0];
             r.back_populates = "user";
             r.back_populates_range = ranges[1];
             r.back_populates_given = true;
         }},
        {"relationship(«Address»)",
         [](RelationshipInfo& r, const auto& ranges) {
             r.target_arg = "Address";
             r.target_is_name = true;
             r.target_range = ranges[0];
         }},
        {"relationship(lambda: Address)", [](RelationshipInfo&, const auto&) {}},
        {"relationship(models.Address)", [](RelationshipInfo&, const auto&) {}},
        {"relationship(pick(), \"Address\")", [](RelationshipInfo&, const auto&) {}},
        {"relationship(«\"A\"», \"B\")",
         [](RelationshipInfo& r, const auto& ranges) {
             r.target_arg = "A";
             r.target_range = ranges[0];
         }},
        {"relationship(«'A'», foreign_keys=[A.user_id])",
         [](RelationshipInfo& r, const auto& ranges) {
             r.target_arg = "A";
             r.target_range = ranges[0];
             r.foreign_keys_given = true;
             r.foreign_key_names = {"A.user_id"};
         }},
        {"relationship(uselist=False, viewonly=True, remote_side=[id])",
         [](RelationshipInfo& r, const auto&) {
             // uselist=False is expected as false here, and the non-literal uselist=some_flag
             // below is expected as false too.
             r.uselist = false;
             r.viewonly = true;
             r.remote_side_given = true;
             r.remote_side_names = {"id"};
         }},
        {"relationship(primaryjoin=\"A.id == B.a_id\", remote_side=pick())",
         [](RelationshipInfo& r, const auto&) {
             // primaryjoin only marks join_given, and remote_side=pick() is given but yields no
             // names, because a call is not a name list.
             r.join_given = true;
             r.remote_side_given = true;
         }},
        {"relationship(uselist=some_flag, viewonly=False)",
         [](RelationshipInfo& r, const auto&) {
             r.uselist = false;
             r.viewonly = false;
         }},
        {"relationship(lazy=\"selectin\", secondary=\"assoc\", cascade=«\"all, delete-orphan\"», backref='user')",
         [](RelationshipInfo& r, const auto& ranges) {
             r.lazy = "selectin";
             r.lazy_given = true;
             r.secondary = "assoc";
             r.cascade = "all, delete-orphan";
             r.cascade_range = ranges[0];
             r.backref = "user";
         }},
        {"relationship(back_populates=\"a\", back_populates=«\"b\"»)",
         [](RelationshipInfo& r, const auto& ranges) {
             r.back_populates = "b";
             r.back_populates_range = ranges[0];
             r.back_populates_given = true;
         }},
        // Only a string literal gives back_populates a known value.
        {"relationship(back_populates=«'''user'''»)",
         [](RelationshipInfo& r, const auto& ranges) {
             r.back_populates = "user";
             r.back_populates_range = ranges[0];
             r.back_populates_given = true;
         }},
        {"relationship(back_populates=«r\"user\"»)",
         [](RelationshipInfo& r, const auto& ranges) {
             r.back_populates = "user";
             r.back_populates_range = ranges[0];
             r.back_populates_given = true;
         }},
        {"relationship(back_populates=name)", [](RelationshipInfo& r, const auto&) { r.back_populates_given = true; }},
        // A literal is read as Python reads it, through parentheses,
        // implicit concatenation and escapes.
        {"relationship(back_populates=(«\"user\"»))",
         [](RelationshipInfo& r, const auto& ranges) {
             r.back_populates = "user";
             r.back_populates_range = ranges[0];
             r.back_populates_given = true;
         }},
        {"relationship(back_populates=«\"us\" \"er\"»)",
         [](RelationshipInfo& r, const auto& ranges) {
             r.back_populates = "user";
             r.back_populates_range = ranges[0];
             r.back_populates_given = true;
         }},
        {"relationship(back_populates=«\"us\\x65r\"»)",
         [](RelationshipInfo& r, const auto& ranges) {
             r.back_populates = "user";
             r.back_populates_range = ranges[0];
             r.back_populates_given = true;
         }},
        // Anything else has a value that is not known.
        {"relationship(back_populates=f\"user\")",
         [](RelationshipInfo& r, const auto&) { r.back_populates_given = true; }},
        {"relationship(back_populates=b\"user\")",
         [](RelationshipInfo& r, const auto&) { r.back_populates_given = true; }},
        {"relationship(back_populates=\"\\N{BULLET}\")",
         [](RelationshipInfo& r, const auto&) { r.back_populates_given = true; }},
        {"relationship(«u\"Address\"», cascade=«R'all, delete-orphan'», lazy=U\"joined\")",
         [](RelationshipInfo& r, const auto& ranges) {
             r.target_arg = "Address";
             r.target_range = ranges[0];
             r.cascade = "all, delete-orphan";
             r.cascade_range = ranges[1];
             r.lazy = "joined";
             r.lazy_given = true;
         }},
        {"relationship(f\"Address\", cascade=CASCADE, lazy=LAZY, secondary=assoc_table, backref=backref(\"x\"))",
         [](RelationshipInfo& r, const auto&) {
             // Non-literal values split here: lazy=LAZY only sets lazy_given, cascade=CASCADE
             // leaves cascade empty, and secondary and backref keep their source text.
             r.lazy_given = true;
             r.secondary = "assoc_table";
             r.backref = "backref(\"x\")";
         }},
        {"relationship(back_populates=\"a\", back_populates=b)",
         [](RelationshipInfo& r, const auto&) { r.back_populates_given = true; }},
        // A `**` argument may pass any keyword the call does not name.
        {"relationship(«\"Export\"», **common)",
         [](RelationshipInfo& r, const auto& ranges) {
             r.target_arg = "Export";
             r.target_range = ranges[0];
             r.keyword_splat = true;
         }},
        {"relationship(*args, **{\"lazy\": \"joined\"}, back_populates=«\"user\"»)",
         [](RelationshipInfo& r, const auto& ranges) {
             // A leading *args means there is no positional target, and the dict behind ** is not
             // read for keywords, so lazy stays unset even though it is spelled out there.
             r.keyword_splat = true;
             r.back_populates = "user";
             r.back_populates_range = ranges[0];
             r.back_populates_given = true;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        // No import context is built, because read_relationship_call takes only the argument node
        // and the text.
        const Snippet snippet = parse_snippet(std::string(c.call) + "\n");
        const SyntaxTree tree = parse_python(snippet.text);
        // Pre-order reaches the relationship call's own argument_list before the argument lists of
        // nested calls such as pick() or backref("x").
        auto arguments = find_first(tree, "argument_list");
        ASSERT_TRUE(arguments);
        RelationshipInfo expected;
        // The ranges are handed over in the order their marks appear, so a case indexes them as
        // target first, then the keyword values it marks.
        c.expect(expected, snippet.ranges);
        EXPECT_EQ(read_relationship_call(*arguments, snippet.text), expected);
    }
}

// The cases show pairs found anywhere in the string, including inside a list-like text and in
// triple quotes. A third segment is dropped ('a.b.c' gives only a.b), and "x." followed by a space
// forms no pair. Strings without a Name.Name pair give nothing.
TEST(ReadForeignKeyRefs, ScansNameDotNamePairsInsideTheString) {
    struct Case {
        const char* value;  // ranges: model, attribute, model, attribute, ...
        std::vector<std::pair<const char*, const char*>> refs;
    };
    const Case cases[] = {
        {"\"[«Address».«user_id», «Address».«billing_id»]\"", {{"Address", "user_id"}, {"Address", "billing_id"}}},
        {"'«a».«b».c'", {{"a", "b"}}},
        {"\"\"\"«A».«b»\"\"\"", {{"A", "b"}}},
        {"\"x. «y».«z»\"", {{"y", "z"}}},
        {"\"A\"", {}},
        {"\".\"", {}},
        {"\"\"", {}},
        {"\"\"\"\"", {}},  // unterminated: shorter than both triple quotes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // Each value is parsed as the foreign_keys keyword of a relationship call, so the
        // keyword's value node is the string literal under test.
        const Snippet snippet = parse_snippet(std::string("x = relationship(foreign_keys=") + c.value + ")\n");
        const SyntaxTree tree = parse_python(snippet.text);
        auto keyword = find_first(tree, "keyword_argument");
        ASSERT_TRUE(keyword);
        auto value = child_by_field(*keyword, "value");
        ASSERT_TRUE(value);
        std::vector<ForeignKeyRef> expected;
        // The marks come as model and attribute pairs, so a case needs exactly twice as many marks
        // as references, and reference i takes marks 2i and 2i+1.
        ASSERT_EQ(snippet.ranges.size(), 2 * c.refs.size());
        for (size_t i = 0; i < c.refs.size(); ++i) {
            expected.push_back(
                ForeignKeyRef{c.refs[i].first, c.refs[i].second, snippet.ranges[2 * i], snippet.ranges[2 * i + 1]});
        }
        EXPECT_EQ(read_foreign_key_refs(*value, snippet.text), expected);
    }
}

// Bare names, single-dot attributes and lists or tuples of them are read, with parentheses looked
// through. A single element that is not accepted (a call, a two-dot attribute) empties the whole
// result. Strings and lambdas give nothing, and [] gives an empty list.
TEST(ReadColumnNames, ReadsNamesAttributesAndListsOfThemOnly) {
    struct Case {
        const char* value;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"author_id", {"author_id"}},
        {"Book.author_id", {"Book.author_id"}},
        {"[author_id, Book.editor_id]", {"author_id", "Book.editor_id"}},
        {"(author_id,)", {"author_id"}},
        {"[(author_id)]", {"author_id"}},
        {"[author_id, pick()]", {}},
        {"[models.Book.author_id]", {}},
        {"\"Book.author_id\"", {}},
        {"lambda: [author_id]", {}},
        {"[]", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // There are no marks here, so the text is parsed directly instead of going through
        // parse_snippet.
        const std::string text = std::string("x = relationship(foreign_keys=") + c.value + ")\n";
        const SyntaxTree tree = parse_python(text);
        auto keyword = find_first(tree, "keyword_argument");
        ASSERT_TRUE(keyword);
        auto value = child_by_field(*keyword, "value");
        ASSERT_TRUE(value);
        EXPECT_EQ(read_column_names(*value, text), c.names);
    }
}

// Only the bare names Index, UniqueConstraint, CheckConstraint and PrimaryKeyConstraint are read;
// sa.Index and other callees give nullopt. Non-string positional arguments such as col are
// skipped. A name= string yields its contents, while name=None yields its source text "None".
TEST(ReadTableArg, ReadsRecognisedCallsOnly) {
    struct Case {
        const char* call;  // ranges: the call, then each string argument
        std::optional<TableArg> expected;
    };
    const Case cases[] = {
        {"«Index(«\"ix_email\"», «\"email\"»)»", TableArg{"Index", {"ix_email", "email"}, {}, std::nullopt, {}}},
        {"«UniqueConstraint(«\"a\"», «'b'», name=\"uq_ab\")»", TableArg{"UniqueConstraint", {"a", "b"}, {}, "uq_ab", {}}},
        {"«CheckConstraint(«\"x > 0\"», name=None)»", TableArg{"CheckConstraint", {"x > 0"}, {}, "None", {}}},
        {"«PrimaryKeyConstraint(«\"a\"», col, «\"b\"»)»", TableArg{"PrimaryKeyConstraint", {"a", "b"}, {}, {}, {}}},
        {"sa.Index(\"a\")", std::nullopt},
        {"Other(\"a\")", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        const Snippet snippet = parse_snippet(std::string(c.call) + "\n");
        const SyntaxTree tree = parse_python(snippet.text);
        auto call = find_first(tree, "call");
        ASSERT_TRUE(call);
        std::optional<TableArg> expected = c.expected;
        if (expected) {
            // The marks nest: the outer mark around the whole call opens first and becomes
            // ranges[0], and the marks of the string arguments follow in order. So the mark count
            // must be one more than the number of columns.
            ASSERT_EQ(snippet.ranges.size(), 1 + expected->columns.size());
            expected->range = snippet.ranges[0];
            expected->column_ranges.assign(snippet.ranges.begin() + 1, snippet.ranges.end());
        }
        EXPECT_EQ(read_table_arg(*call, snippet.text), expected);
    }
}

// The alias fills in only what own lacks: own's default wins, the alias's server_default is used,
// and the boolean flags combine, with primary_key coming from the alias and unique from own. The
// merged result is expected to hold neither own's imported_type nor its foreign_key.
TEST(MergeAliasColumnArgs, OwnValuesWinAndFlagsCombine) {
    AliasColumnArgs alias;
    alias.default_value = "1";
    alias.server_default = "'0'";
    alias.primary_key = true;
    alias.nullable = false;
    alias.nullable_false_given = true;

    ColumnArgs own;
    own.default_value = "2";
    own.unique = true;
    own.imported_type = true;
    own.foreign_key = ForeignKeyTarget{"a", "b", "a.b", {}};

    ColumnArgs merged = merge_alias_column_args(own, alias);
    EXPECT_EQ(merged.default_value, "2");
    EXPECT_EQ(merged.server_default, "'0'");
    EXPECT_TRUE(merged.primary_key && merged.unique && merged.nullable_false_given);
    EXPECT_FALSE(merged.nullable);  // own gave no nullable=, so the alias decides
    EXPECT_FALSE(merged.imported_type);
    EXPECT_FALSE(merged.foreign_key);

    // Once own also gives nullable=True, the merged nullable is true despite the alias's False,
    // and both given flags are carried over.
    own.nullable_true_given = true;
    merged = merge_alias_column_args(own, alias);
    EXPECT_TRUE(merged.nullable);
    EXPECT_TRUE(merged.nullable_true_given && merged.nullable_false_given);
}

// Aliases count only as plain assignments or type statements at the top level, with a single name
// as target and an Annotated from typing that holds a mapped_column. A ForeignKey inside the alias
// is dropped, and an alias of an earlier alias inherits that alias's arguments. A reference to a
// later alias is not resolved, and a redefinition replaces the earlier entry.
TEST(CollectFileTypeAliases, ReadsAnnotatedAliasesOfTheTopLevel) {
    AliasColumnArgs primary;
    primary.primary_key = true;
    AliasColumnArgs unique;
    unique.unique = true;
    AliasColumnArgs required;
    required.nullable = false;
    required.nullable_false_given = true;

    struct Case {
        const char* name;
        const char* source;
        AliasTable expected;
    };
    // Prepended to every case so that Annotated is bound to typing; the final check shows that a
    // binding from any other module counts for nothing.
    const char* typing = "from typing import Annotated\n";
    const Case cases[] = {
        {"assignment", "intpk = Annotated[int, mapped_column(primary_key=True)]\n", {{"intpk", primary}}},
        {"type statement", "type intpk = Annotated[int, mapped_column(primary_key=True)]\n", {{"intpk", primary}}},
        {"qualified Annotated", "import typing\nintpk = typing.Annotated[int, mapped_column(primary_key=True)]\n",
         {{"intpk", primary}}},
        {"foreign key dropped", "fk = Annotated[int, mapped_column(ForeignKey(\"a.b\"), nullable=False)]\n",
         {{"fk", required}}},
        {"alias of an earlier alias",
         "u = Annotated[int, mapped_column(unique=True)]\nv = Annotated[u, \"doc\"]\ntype w = Annotated[u, 1]\n",
         {{"u", unique}, {"v", unique}, {"w", unique}}},
        {"alias of a later alias", "v = Annotated[u, \"doc\"]\nu = Annotated[int, mapped_column(unique=True)]\n",
         {{"u", unique}}},
        {"redefinition replaces",
         "a = Annotated[int, mapped_column(unique=True)]\na = Annotated[int, mapped_column(primary_key=True)]\n",
         {{"a", primary}}},
        {"no mapped_column", "s = Annotated[str, 50]\n", {}},
        {"annotated assignment", "a: object = Annotated[int, mapped_column(unique=True)]\n", {}},
        {"nested in if", "if x:\n    a = Annotated[int, mapped_column(unique=True)]\n", {}},
        {"tuple target", "a, b = Annotated[int, mapped_column(unique=True)]\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source = std::string(typing) + c.source;
        EXPECT_EQ(collect_file_type_aliases(source, parse_python(source)), c.expected);
    }

    const std::string foreign = "from other import Annotated\nintpk = Annotated[int, mapped_column(primary_key=True)]\n"
                                "type pk = Annotated[int, mapped_column(primary_key=True)]\n";
    EXPECT_TRUE(collect_file_type_aliases(foreign, parse_python(foreign)).empty());
}

// The sa.mapped_column nested inside f(...) is found before the later top-level mapped_column,
// which shows a depth-first search through the annotation. The result is that call's argument
// list, so its text includes the parentheses.
TEST(FindMappedColumnArguments, FindsTheFirstCallDepthFirst) {
    const std::string source = std::string(imports) +
                               "x: Annotated[int, f(sa.mapped_column(unique=True)), mapped_column(index=True)]\n";
    const SyntaxTree tree = parse_python(source);
    const ImportContext context = build_import_context(tree.root(), source);
    auto type = find_first(tree, "type");
    ASSERT_TRUE(type);
    auto arguments = find_mapped_column_arguments(*type, source, context);
    ASSERT_TRUE(arguments);
    EXPECT_EQ(node_text(*arguments, source), "(unique=True)");
}

}  // namespace
}  // namespace tavrik::parsing
