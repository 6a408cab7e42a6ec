/*
 * Checks the Python parsing helpers against small inline sources. It covers quote stripping,
 * identifier prefixes, node text, the walk over positional arguments, and the import context that
 * maps local names to qualified names. Most tests loop over a table of cases under SCOPED_TRACE,
 * so a failure names its case. context_of parses a source and builds its ImportContext from the
 * root. The later tests feed that context to resolve_qualified_name and to the column and typing
 * predicates, so a name counts only once build_import_context has recorded its import.
 */
#include "parsing/python.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tavrik::parsing {
namespace {

// The tree is local and is destroyed on return. The returned context must therefore hold what the
// tests need without it, since they query the context after this call.
ImportContext context_of(const std::string& source) {
    const SyntaxTree tree = parse_python(source);
    return build_import_context(tree.root(), source);
}

TEST(StripStringQuotes, RemovesPythonQuotes) {
    struct Case {
        const char* text;
        const char* expected;
    };
    // A lone quote, an empty text and the unterminated triple quotes all expect the empty string.
    // A caller thus gets no text, rather than a leftover quote, when the closing quote is missing
    // or shares characters with the opening one. With four to six quote characters, for example,
    // the opening and closing runs of three overlap.
    const Case cases[] = {
        {"\"users\"", "users"},
        {"'users'", "users"},
        {"\" a \"", " a "},                      // single quotes keep inner white space
        {"\"\"\"\n\n  Hello\n\n\"\"\"", "Hello"},  // triple quotes trim it
        {"'''a'''", "a"},
        {"\"'a'\"", "a"},                        // inner single quotes go too
        {"r\"x\"", "r\"x"},                      // a prefix keeps its opening quote
        {"\"\"", ""},
        {"\"", ""},
        {"", ""},
        // Unterminated triple quotes whose ends overlap.
        {"\"\"\"", ""},
        {"\"\"\"\"", ""},
        {"'''''", ""},
        {"\"\"\"\"\"\"", ""},
    };
    // SCOPED_TRACE puts the input text into any failure message, since the array gives no index.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(strip_string_quotes(c.text), c.expected);
    }
}

TEST(TextHelpers, IdentifierPrefixIsUnicodeAware) {
    struct Case {
        const char* text;
        const char* expected;
    };
    // In these cases the prefix stops at the first character that is not a letter, digit or
    // underscore, judged on decoded characters rather than bytes: the bracket, the dot, the space
    // after the digit, the hyphen. A leading byte that is not valid UTF-8 gives the empty prefix
    // rather than a partial one.
    const Case cases[] = {
        {"Owner[int]", "Owner"},
        {"Ünïcode_1.x", "Ünïcode_1"},
        {"\u0663x y", "\u0663x"},  // an Arabic-Indic digit is numeric
        {"a-b", "a"},
        {"\xff" "abc", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(leading_identifier_chars(c.text), c.expected);
    }
}

TEST(NodeText, InvalidUtf8GivesTheEmptyTextForThatNodeOnly) {
    // Only the first literal holds the invalid byte. The expected list shows that its node gives
    // empty text, while the literal on the next line still gives its full text with its quotes, so
    // one bad node does not blank the rest.
    const std::string source = "x = \"\xff\"\ny = 'ok'\n";
    const SyntaxTree tree = parse_python(source);
    std::vector<std::string> texts;
    // Returning Descend lets the walk go on into every child, and the expected order shows the
    // string nodes arrive in source order.
    walk_descendants(tree.root(), [&](TSNode node) {
        if (has_kind(node, "string")) texts.emplace_back(node_text(node, source));
        return WalkStep::Descend;
    });
    EXPECT_EQ(texts, (std::vector<std::string>{"", "'ok'"}));
}

TEST(NextPositionalArgument, SkipsKeywordArguments) {
    // Keywords sit on both sides of the string, so the walk must skip one before it and one after
    // it; only the integer and the string are expected.
    const std::string source = "f(1, x=2, \"s\", y=3)\n";
    const SyntaxTree tree = parse_python(source);
    std::optional<TSNode> arguments;
    // Stop ends the walk at the first argument_list, which here is the call's only one.
    walk_descendants(tree.root(), [&](TSNode node) {
        if (!has_kind(node, "argument_list")) return WalkStep::Descend;
        arguments = node;
        return WalkStep::Stop;
    });
    ASSERT_TRUE(arguments);
    // The walk keeps its place among the named children. Each next_positional_argument call
    // resumes after the argument it last returned, and the loop ends when the call gives an empty
    // optional.
    NamedChildWalk walk(*arguments);
    std::vector<std::string> kinds;
    while (auto argument = next_positional_argument(walk)) kinds.emplace_back(node_kind(*argument));
    EXPECT_EQ(kinds, (std::vector<std::string>{"integer", "string"}));
}

TEST(ResolveQualifiedName, FollowsEveryImportStyle) {
    struct Case {
        const char* name;
        const char* source;
        const char* query;
        std::optional<std::string> expected;
    };
    // Each case pairs a source with a dotted name, expecting the qualified name or nullopt when no
    // import binds it. A star import supplies only the names listed for that module, as the case
    // names put it: Column from sqlalchemy, but not Sequence and not a dotted name. Among several
    // star imports the first that provides the name decides. In the three-wildcard case that is
    // sqlalchemy.sql, listed second, and not the later sqlalchemy.
    const Case cases[] = {
        {"module alias", "import sqlalchemy as sa\n", "sa.Column", "sqlalchemy.Column"},
        {"aliased from-import", "from sqlalchemy import Column as C\n", "C", "sqlalchemy.Column"},
        {"from-imported module", "from sqlalchemy import orm\n", "orm.relationship", "sqlalchemy.orm.relationship"},
        {"dotted plain import", "import sqlalchemy.orm\n", "sqlalchemy.orm.Mapped", "sqlalchemy.orm.Mapped"},
        {"relative module kept as written", "from .models import User\n", "User", ".models.User"},
        {"later import replaces earlier", "from a import X\nfrom b import X\n", "X", "b.X"},
        {"never imported", "import os\n", "Column", std::nullopt},
        {"unknown head of dotted name", "import os\n", "sa.Column", std::nullopt},
        {"wildcard provides listed name", "from sqlalchemy import *\n", "Column", "sqlalchemy.Column"},
        {"wildcard ignores unlisted name", "from sqlalchemy import *\n", "Sequence", std::nullopt},
        {"wildcard ignores dotted name", "from sqlalchemy import *\n", "sa.Column", std::nullopt},
        {"first wildcard that provides decides", "from typing import *\nfrom sqlalchemy.sql import *\nfrom sqlalchemy import *\n",
         "Column", "sqlalchemy.sql.Column"},
        {"wildcard of typing", "from sqlalchemy.orm import *\nfrom typing import *\n", "Annotated", "typing.Annotated"},
        {"import under if body", "if TYPE_CHECKING:\n    from models import User\n", "User", "models.User"},
        {"nested if bodies", "if a:\n    if b:\n        import sqlalchemy as sa\n", "sa.Text", "sqlalchemy.Text"},
        {"import under else", "if a:\n    pass\nelse:\n    from models import User\n", "User", std::nullopt},
        {"import under elif", "if a:\n    pass\nelif b:\n    from models import User\n", "User", std::nullopt},
        {"import under try", "try:\n    from models import User\nexcept ImportError:\n    pass\n", "User", std::nullopt},
        {"import in a function", "def f():\n    from models import User\n", "User", std::nullopt},
        {"import in a class", "class A:\n    from models import User\n", "User", std::nullopt},
        {"parenthesised names", "from sqlalchemy.orm import (\n    Mapped,\n    relationship as rel,\n)\n", "rel",
         "sqlalchemy.orm.relationship"},
    };
    // Only module-level imports and those in if bodies, nested or not, reach the context; the
    // cases under else, elif, try, a function or a class all expect nullopt. A later import of the
    // same name replaces the earlier one, and a relative module keeps its leading dot instead of
    // being resolved.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(resolve_qualified_name(context_of(c.source), c.query), c.expected);
    }
}

TEST(ReadImports, PlainImportsRecordEveryNameAndTheFirstSegmentOnce) {
    // A plain import of a dotted module records the full name and also its first segment, mapped
    // to itself, and an alias maps to the module it names. Both statement orders give the same
    // map, so the segment a recorded by import a.b and the alias z entry for a neither replace nor
    // duplicate each other.
    const std::map<std::string, std::string> expected = {{"a.b", "a.b"}, {"a", "a"}, {"z", "a"}, {"c", "c"}};
    for (const char* source : {"import a.b, c\nimport a as z\n", "import a as z\nimport a.b, c\n"}) {
        SCOPED_TRACE(source);
        EXPECT_EQ(context_of(source).module_aliases, expected);
    }
    // With an alias, only the alias is recorded; neither a.b nor its first segment a appears.
    const ImportContext aliased_only = context_of("import a.b as ab\n");
    EXPECT_EQ(aliased_only.module_aliases, (std::map<std::string, std::string>{{"ab", "a.b"}}));

    // Star imports go to wildcard_modules in source order, a relative one with its dot, and add
    // nothing to from_imports.
    const ImportContext wildcard = context_of("from x import *\nfrom .y import *\n");
    EXPECT_EQ(wildcard.wildcard_modules, (std::vector<std::string>{"x", ".y"}));
    EXPECT_TRUE(wildcard.from_imports.empty());
}

TEST(ImportPredicates, AcceptOnlyTheirQualifiedNames) {
    // mapped_column is accepted both from the orm import and through the sa alias. Column is
    // accepted through the alias of sqlalchemy.schema and through sa. A bare Column that was never
    // imported is refused, and Annotated from typing_extensions is not taken for typing's
    // Annotated.
    const ImportContext context = context_of(
        "from sqlalchemy.orm import mapped_column\nfrom sqlalchemy.schema import Column as SchemaColumn\n"
        "import sqlalchemy as sa\nfrom typing_extensions import Annotated\n");
    EXPECT_TRUE(is_mapped_column_call(context, "mapped_column"));
    EXPECT_TRUE(is_mapped_column_call(context, "sa.mapped_column"));
    EXPECT_TRUE(is_column_constructor_call(context, "SchemaColumn"));
    EXPECT_TRUE(is_column_constructor_call(context, "sa.Column"));
    EXPECT_FALSE(is_column_constructor_call(context, "Column"));
    EXPECT_FALSE(is_typing_annotated("Annotated", context));

    // As in the single-wildcard reading above, Column resolves to sqlalchemy.sql.Column here, yet
    // the predicate refuses it. It accepts a set of qualified names, not any name ending in
    // Column.
    const ImportContext sql_wildcard = context_of("from sqlalchemy.sql import *\n");
    EXPECT_FALSE(is_column_constructor_call(sql_wildcard, "Column"));
}

}  // namespace
}  // namespace tavrik::parsing
