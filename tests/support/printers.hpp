// Readable GoogleTest output for extraction records.
#pragma once

#include <ostream>

#include "parsing/records.hpp"

namespace tavrik {

inline void PrintTo(const NodeRange& r, std::ostream* os) {
    *os << r.start_row << ':' << r.start_column << '-' << r.end_row << ':' << r.end_column;
}

inline void PrintTo(const PyType& t, std::ostream* os) {
    static const char* const names[] = {"Int", "Str", "Float", "Bool", "DateTime",
                                        "Optional", "List", "Quoted", "Sql", "Other"};
    *os << names[t.variant_index()];
    if (t.kind == PyType::Kind::Optional) {
        *os << '[';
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

}  // namespace tavrik
