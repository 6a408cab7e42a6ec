// The fixed tables that completion offers: keyword arguments of
// `mapped_column` and `relationship`, loading and cascade values, Alembic
// operations and the scoped snippets. Texts are inserted as they are: "$1",
// "${1:name}" and "$0" are the editor's snippet placeholders.
#pragma once

#include <array>
#include <string_view>

namespace tavrik::features {

struct KeywordSnippet {
    std::string_view name;
    std::string_view insert_text;
    std::string_view detail;
};

struct ValueChoice {
    std::string_view value;
    std::string_view description;
};

struct AlembicOpSnippet {
    std::string_view op;
    std::string_view description;  // markdown
    std::string_view snippet;      // inserted after the "op." already typed
};

struct ScopedSnippet {
    std::string_view match_key;
    std::string_view label;
    std::string_view body;
    bool module_only = false;  // offered only outside class bodies
    bool class_only = false;   // offered only inside class bodies
};

extern const std::array<KeywordSnippet, 9> COLUMN_KWARGS;
extern const std::array<KeywordSnippet, 10> RELATIONSHIP_KWARGS;
extern const std::array<ValueChoice, 9> LAZY_VALUES;
extern const std::array<ValueChoice, 9> CASCADE_VALUES;
extern const std::array<AlembicOpSnippet, 14> ALEMBIC_OPS;
extern const std::array<ScopedSnippet, 12> SNIPPETS;

}  // namespace tavrik::features
