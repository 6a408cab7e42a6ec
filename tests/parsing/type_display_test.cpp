/*
 * Checks that format_python_type writes each kind of PyType as Python source text. Simple kinds
 * are written by name, Optional and List with square brackets, and quoted names in double quotes.
 * SQL types get their arguments in parentheses, joined by a comma and a space even when one is
 * empty, and other names are written as given.
 */
#include <gtest/gtest.h>

#include "parsing/extractor.hpp"

namespace tavrik::parsing {
namespace {

TEST(FormatPythonType, WritesEachVariant) {
    using K = PyType::Kind;
    // Built by hand with only its kind set, this Optional has no payload, and the expected text
    // shows empty brackets for it.
    PyType dangling;  // an Optional built by hand without its payload
    dangling.kind = K::Optional;
    const struct {
        const char* name;
        PyType type;
        const char* display;
    } cases[] = {
        {"int", PyType::simple(K::Int), "int"},
        {"str", PyType::simple(K::Str), "str"},
        {"float", PyType::simple(K::Float), "float"},
        {"bool", PyType::simple(K::Bool), "bool"},
        {"datetime", PyType::simple(K::DateTime), "datetime"},
        {"optional", PyType::optional(PyType::simple(K::Int)), "Optional[int]"},
        {"nested optional", PyType::optional(PyType::optional(PyType::quoted("User"))), "Optional[Optional[\"User\"]]"},
        {"list", PyType::list("Address"), "List[Address]"},
        {"quoted", PyType::quoted("Address"), "\"Address\""},
        {"bare sql", PyType::sql("String"), "String"},
        {"sql with one argument", PyType::sql("String", {"50"}), "String(50)"},
        {"sql with two arguments", PyType::sql("Numeric", {"10", "2"}), "Numeric(10, 2)"},
        {"sql with an empty argument", PyType::sql("f", {"a", ""}), "f(a, )"},
        {"other", PyType::other("Column"), "Column"},
        {"optional without payload", dangling, "Optional[]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(format_python_type(c.type), c.display);
    }
}

}  // namespace
}  // namespace tavrik::parsing
