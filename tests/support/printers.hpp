// Readable GoogleTest output for extraction records.
#pragma once

#include <ostream>

#include "parsing/records.hpp"

namespace tavrik {

// Prints a range as start_row:start_column-end_row:end_column, for example 3:4-3:9; the foreign
// key printer below reuses it.
inline void PrintTo(const NodeRange& r, std::ostream* os) {
    *os << r.start_row << ':' << r.start_column << '-' << r.end_row << ':' << r.end_column;
}

inline void PrintTo(const PyType& t, std::ostream* os) {
    // The array is indexed by the kind's integer value, so it needs one name per PyType::Kind
    // enumerator, in the same order.
    static const char* const names[] = {"Int", "Str", "Float", "Bool", "DateTime",
                                        "Optional", "List", "Quoted", "Sql", "Other"};
    *os << names[static_cast<int>(t.kind)];
    // An Optional prints only its inner type in brackets, such as Optional[Int], and skips its
    // text and args.
    if (t.kind == PyType::Kind::Optional) {
        *os << '[';
        // A missing inner type prints as Optional[].
        if (t.inner) PrintTo(*t.inner, os);
        *os << ']';
        return;
    }
    if (!t.text.empty()) *os << "(\"" << t.text << "\")";
    if (!t.args.empty()) {
        *os << " args";
        for (const auto& a : t.args) *os << " \"" << a << '"';
    }
}

inline void PrintTo(const ColumnArgs& a, std::ostream* os) {
    *os << "{default=" << a.default_value.value_or("<none>") << " server_default=" << a.server_default.value_or("<none>")
        << " primary_key=" << a.primary_key << " nullable=" << a.nullable << " nullable_false_given="
        << a.nullable_false_given << " nullable_true_given=" << a.nullable_true_given << " unique=" << a.unique
        << " index=" << a.index << " imported_type=" << a.imported_type << " foreign_key=";
    if (a.foreign_key) {
        *os << a.foreign_key->target << '@';
        PrintTo(a.foreign_key->range, os);
    } else {
        *os << "<none>";
    }
    *os << '}';
}

}  // namespace tavrik
