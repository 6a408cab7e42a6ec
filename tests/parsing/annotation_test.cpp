/*
 * Tests how annotation text becomes a PyType through interpret_annotation,
 * interpret_mapped_annotation, strip_generic_wrapper and annotation_target_name. Each
 * interpretation gets an ImportContext built by parsing an import snippet, so the same text can
 * read differently. For example, "sa.String" is an SQL type only when sqlalchemy is imported as
 * sa, and Annotated is unwrapped only when it comes from typing. A last test feeds 100000 nested
 * layers and checks that the resulting Optional chain stays short.
 */
#include "parsing/annotation.hpp"

#include <gtest/gtest.h>

#include <string>

#include "../support/printers.hpp"
#include "parsing/extractor.hpp"

namespace tavrik::parsing {
namespace {

using Kind = PyType::Kind;

// Only the import snippet is parsed; the annotation text itself never goes through the parser.
ImportContext context_of(const std::string& source) {
    const SyntaxTree tree = parse_python(source);
    return build_import_context(tree.root(), source);
}

PyType opt(PyType inner) { return PyType::optional(std::move(inner)); }
PyType simple(Kind kind) { return PyType::simple(kind); }

const char* const typing_imports =
    "from typing import Annotated, Optional\nimport sqlalchemy as sa\n";

TEST(InterpretAnnotation, FollowsTheTextRules) {
    struct Case {
        const char* text;
        PyType expected;
        // Cases that test import-dependent reading override this third field.
        const char* imports = typing_imports;
    };
    // Leading and trailing whitespace, a non-breaking space included, is trimmed. "Set[...]" is
    // not a list. A union with two non-None members keeps them as other text. Call arguments are
    // split on commas and trimmed, with empty ones kept. When Annotated comes from elsewhere, the
    // text is read as a call named by everything before the first "(".
    const Case cases[] = {
        {"int", simple(Kind::Int)},
        {"\u00a0 str \n", simple(Kind::Str)},
        {"float", simple(Kind::Float)},
        {"bool", simple(Kind::Bool)},
        {"datetime", simple(Kind::DateTime)},
        {"datetime.datetime", simple(Kind::DateTime)},
        {"Optional[int]", opt(simple(Kind::Int))},
        {"int | None", opt(simple(Kind::Int))},
        {"None | int", opt(simple(Kind::Int))},
        {"Opt[int]", opt(simple(Kind::Int))},
        {"Optional[Optional[int]]", opt(opt(simple(Kind::Int)))},
        {"Optional[int | None]", opt(opt(simple(Kind::Int)))},
        {"int | str | None", opt(PyType::other("int | str"))},
        {"List[\"Address\"]", PyType::list("Address")},
        {"list['Address']", PyType::list("Address")},
        {"List[ Address ]", PyType::list("Address")},
        {"Set[Address]", PyType::other("Set[Address]")},
        {"\"Address\"", PyType::quoted("Address")},
        {"'Address'", PyType::quoted("Address")},
        {"Optional['Address']", opt(PyType::quoted("Address"))},
        {"'", PyType::quoted("")},
        {"String(50)", PyType::sql("String", {"50"})},
        {"Numeric(10, 2)", PyType::sql("Numeric", {"10", "2"})},
        {"String()", PyType::sql("String")},
        {"f(a,,b )", PyType::sql("f", {"a", "", "b"})},
        {"String(50", PyType::sql("String", {"50"})},  // no closing parenthesis: up to the end
        {"String", PyType::sql("String")},
        {"sa.String", PyType::sql("String")},
        {"sa.String", PyType::other("sa.String"), ""},
        {"sa.Column", PyType::other("sa.Column")},
        {"Annotated[int, mapped_column(primary_key=True)]", simple(Kind::Int)},
        {"Annotated[Optional[str], x]", opt(simple(Kind::Str))},
        {"Annotated[Annotated[str, a], b]", simple(Kind::Str)},
        {"Annotated[list[int], a]", PyType::list("int")},
        {"Annotated[int, mapped_column(primary_key=True)]",
         PyType::sql("Annotated[int, mapped_column", {"primary_key=True"}), "from other import Annotated\n"},
        {"Mapped[int]", PyType::other("Mapped[int]")},
        {"", PyType::other("")},
    };
    for (const Case& c : cases) {
        // The imports go into the trace because the same text appears in several cases with
        // different imports.
        SCOPED_TRACE(std::string(c.text) + " with imports: " + c.imports);
        EXPECT_EQ(interpret_annotation(c.text, context_of(c.imports)), c.expected);
    }
}

TEST(InterpretMappedAnnotation, LooksInsideMappedWrappers) {
    const ImportContext context = context_of(typing_imports);
    struct Case {
        const char* text;
        PyType expected;
    };
    // Any dotted prefix ending in ".Mapped" is unwrapped, as ".Mapped[int]" and
    // "Mappe.Mapped[int]" show, but "XMapped" is not. Text without a wrapper is read as a plain
    // annotation.
    const Case cases[] = {
        {"Mapped[int]", simple(Kind::Int)},
        {"orm.Mapped[int]", simple(Kind::Int)},
        {"sqlalchemy.orm.Mapped[Optional[str]]", opt(simple(Kind::Str))},
        {"Mapped [ str | None ]", opt(simple(Kind::Str))},
        {"Mapped[List['Address']]", PyType::list("Address")},
        {"Mapped[", PyType::other("")},
        {"Mapped[int", simple(Kind::Int)},  // no closing bracket: everything after "["
        {"XMapped[int]", PyType::other("XMapped[int]")},
        {".Mapped[int]", simple(Kind::Int)},
        {"Mappe.Mapped[int]", simple(Kind::Int)},
        {"int", simple(Kind::Int)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(interpret_mapped_annotation(c.text, context), c.expected);
    }
}

// The text must start with one of the pair's names, followed directly by "[", and end with "]".
// The inner text is returned untrimmed, so "list[ a ]" gives " a ".
TEST(StripGenericWrapper, NeedsTheNameTheBracketAndAClosingBracket) {
    const std::pair<std::string_view, std::string_view> wrappers{"List", "list"};
    EXPECT_EQ(strip_generic_wrapper("List[]", wrappers), std::optional<std::string_view>(""));
    EXPECT_EQ(strip_generic_wrapper("list[ a ]", wrappers), std::optional<std::string_view>(" a "));
    EXPECT_EQ(strip_generic_wrapper("List[", wrappers), std::nullopt);
    EXPECT_EQ(strip_generic_wrapper("Lis", wrappers), std::nullopt);
    EXPECT_EQ(strip_generic_wrapper("Listing[a]", wrappers), std::nullopt);
}

// Optional layers are peeled first. Quoted, list and other types yield a name, while builtin and
// SQL types yield none.
TEST(AnnotationTargetName, LooksThroughOptionalLayers) {
    EXPECT_EQ(annotation_target_name(opt(opt(PyType::quoted("Address")))), "Address");
    EXPECT_EQ(annotation_target_name(PyType::list("Address")), "Address");
    EXPECT_EQ(annotation_target_name(PyType::other("Owner")), "Owner");
    EXPECT_EQ(annotation_target_name(opt(simple(Kind::Int))), std::nullopt);
    EXPECT_EQ(annotation_target_name(PyType::sql("String")), std::nullopt);
}

TEST(InterpretAnnotation, AbsurdNestingEndsWithABoundedType) {
    const ImportContext context = context_of(typing_imports);
    const int depth = 100000;
    std::string optional_chain;
    std::string annotated_chain;
    // Builds 100000 layers of "Optional[" and of "Annotated[" around "int". The Annotated chain
    // closes each layer with ", x]".
    for (int i = 0; i < depth; ++i) {
        optional_chain += "Optional[";
        annotated_chain += "Annotated[";
    }
    optional_chain += "int";
    annotated_chain += "int";
    for (int i = 0; i < depth; ++i) {
        optional_chain += "]";
        annotated_chain += ", x]";
    }
    for (const std::string& text : {optional_chain, annotated_chain}) {
        const PyType type = interpret_annotation(text, context);
        int layers = 0;
        // Follows inner pointers while the kind is Optional to count how deep the result nests.
        // For the Annotated chain this is mainly a check that interpretation finishes.
        for (const PyType* t = &type; t->kind == Kind::Optional; t = t->inner.get()) ++layers;
        EXPECT_LT(layers, 100);
    }
}

}  // namespace
}  // namespace tavrik::parsing
