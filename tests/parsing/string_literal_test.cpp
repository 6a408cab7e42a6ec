/*
 * Checks how Python string literals are read into their values and written back. value_of wraps an
 * expression as the right side of an assignment, parses it, and steps down to the right field
 * before calling string_literal_value, so those cases test the whole-node reader.
 * string_token_value works on raw token text instead. restyled_string_literal builds a new literal
 * for a new value from an old literal's style.
 */
#include "parsing/string_literal.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "parsing/python.hpp"

namespace tavrik::parsing {
namespace {

// The value of the right side of `x = <expression>`.
std::optional<std::string> value_of(const std::string& expression) {
    const std::string source = "x = " + expression + "\n";
    const SyntaxTree tree = parse_python(source);
    // Each step is optional. If the parse gives no assignment, the chain stays empty and the
    // helper records a failure, so an expected nullopt cannot pass by accident.
    auto statement = first_named_child(tree.root());
    auto assignment = statement ? first_named_child(*statement) : std::nullopt;
    auto right = assignment ? child_by_field(*assignment, "right") : std::nullopt;
    if (!right) {
        ADD_FAILURE() << "no assignment in " << source;
        return std::nullopt;
    }
    return string_literal_value(*right, source);
}

TEST(StringLiteralValue, ReadsWhatPythonReads) {
    struct Case {
        const char* expression;
        std::optional<std::string> value;
    };
    // Adjacent literals are joined, even across a comment and with different prefixes, and
    // parentheses are looked through. An f-string or bytes part, an operator, a name, a call or a
    // tuple gives nullopt. So does an escape the reader cannot turn into text, such as a named
    // character, a lone surrogate or a hex escape with one digit.
    const Case cases[] = {
        {R"("Child")", "Child"},
        {R"('Child')", "Child"},
        {R"(u"Child")", "Child"},
        {R"(U'Child')", "Child"},
        {R"(R"Parent")", "Parent"},
        {R"(r"a\d")", "a\\d"},
        {R"("""all, delete""")", "all, delete"},
        {"'''\n  x\n'''", "\n  x\n"},  // triple quotes keep their white space
        {R"("all, " 'delete-orphan')", "all, delete-orphan"},
        {"(\"all, \"  # options\n u\"delete\")", "all, delete"},
        {R"((("users")))", "users"},
        {R"("")", ""},
        // Escapes as Python decodes them.
        {R"("Ch\x69ld")", "Child"},
        {R"("caf\u00e9 \U0001F600")", "caf\u00e9 \U0001F600"},
        {R"("a\tb\\c\"d\'e")", "a\tb\\c\"d'e"},
        {R"("\101\0")", std::string("A\0", 2)},
        {R"("a\db")", "a\\db"},  // an unknown escape keeps its backslash
        {"\"a\\\nb\"", "ab"},    // a continued line
        // Not a text literal whose value is known.
        {R"("\N{BULLET}")", std::nullopt},
        {R"("\ud800")", std::nullopt},
        {R"("\x4")", std::nullopt},
        {R"(f"Child")", std::nullopt},
        {R"(F"{x}")", std::nullopt},
        {R"(rf"x")", std::nullopt},
        {R"(b"x")", std::nullopt},
        {R"(Rb"x")", std::nullopt},
        {R"("a" f"b")", std::nullopt},
        {R"("a" + "b")", std::nullopt},
        {R"(CASCADE)", std::nullopt},
        {R"(names.CHILD)", std::nullopt},
        {R"(str("x"))", std::nullopt},
        {R"(("a", "b"))", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expression);
        EXPECT_EQ(value_of(c.expression), c.value);
    }
}

TEST(StringTokenValue, NeedsOneWholeToken) {
    struct Case {
        const char* token;
        std::optional<std::string> value;
    };
    // The input must be exactly one whole token: a conditional expression, an escaped closing
    // quote, the ur prefix, unquoted text and empty text all give nullopt. A CR LF pair inside
    // triple quotes becomes one line feed, but inside single quotes it gives nullopt.
    const Case cases[] = {
        {R"("Child")", "Child"},
        {"'a\r\nb'", std::nullopt},          // a line break inside single quotes
        {"'''a\r\nb'''", "a\nb"},            // read as a line feed
        {R"("A" if x else "B")", std::nullopt},
        {R"("a\")", std::nullopt},
        {R"(r"a\")", std::nullopt},
        {R"(ur"a")", std::nullopt},
        {R"("a)", std::nullopt},
        {R"(Child)", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.token);
        EXPECT_EQ(string_token_value(c.token), c.value);
    }
}

TEST(RestyledStringLiteral, KeepsPrefixAndQuoteOrGivesNone) {
    struct Case {
        const char* old;
        const char* value;
        std::optional<std::string> literal;
    };
    // The old prefix and quote are kept when the value fits them unescaped. A triple-quoted,
    // joined, bytes or non-literal old value falls back to plain double quotes. A value that would
    // need an escape in the kept style gives nothing, rather than switching quotes. Such values
    // hold the literal's own quote, a backslash under a raw prefix, or a line break.
    const Case cases[] = {
        {R"("x")", "children", R"("children")"},
        {R"('x')", "children", R"('children')"},
        {R"(u'x')", "children", R"(u'children')"},
        {R"(R"x")", "all, delete-orphan", R"(R"all, delete-orphan")"},
        {R"("""x""")", "y", R"("y")"},
        {R"(("a" 'b'))", "ab", R"("ab")"},
        {R"(b"x")", "y", R"("y")"},
        {R"(User.id)", "users.id", R"("users.id")"},
        {R"('x')", "it's", std::nullopt},
        {R"("x")", "say \"hi\"", std::nullopt},
        {R"(r"x")", "a\\b", std::nullopt},
        {R"("x")", "a\nb", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.old);
        EXPECT_EQ(restyled_string_literal(c.old, c.value), c.literal);
    }
}

}  // namespace
}  // namespace tavrik::parsing
