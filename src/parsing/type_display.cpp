// The one display of an interpreted annotation type, shared by diagnostics,
// hover, completion, signature help and the schema.
#include <cstddef>

#include "parsing/extractor.hpp"

namespace tavrik::parsing {

std::string format_python_type(const PyType& type) {
    // Optional layers are unwrapped in a loop so that a deeply nested
    // annotation cannot exhaust the stack.
    std::size_t layers = 0;
    const PyType* t = &type;
    while (t && t->kind == PyType::Kind::Optional) {
        ++layers;
        t = t->inner.get();
    }

    std::string out;
    for (std::size_t i = 0; i < layers; ++i) out += "Optional[";
    if (t) {
        switch (t->kind) {
            case PyType::Kind::Int: out += "int"; break;
            case PyType::Kind::Str: out += "str"; break;
            case PyType::Kind::Float: out += "float"; break;
            case PyType::Kind::Bool: out += "bool"; break;
            case PyType::Kind::DateTime: out += "datetime"; break;
            case PyType::Kind::List: out += "List[" + t->text + "]"; break;
            case PyType::Kind::Quoted: out += "\"" + t->text + "\""; break;
            case PyType::Kind::Sql:
                out += t->text;
                if (!t->args.empty()) {
                    out += "(";
                    for (std::size_t i = 0; i < t->args.size(); ++i) {
                        if (i > 0) out += ", ";
                        out += t->args[i];
                    }
                    out += ")";
                }
                break;
            case PyType::Kind::Other: out += t->text; break;
            case PyType::Kind::Optional: break;  // unreachable: unwrapped above
        }
    }
    out.append(layers, ']');
    return out;
}

}  // namespace tavrik::parsing
