/*
 * Renders the indexed workspace's mapped classes as one text diagram: a Mermaid erDiagram, a
 * Graphviz DOT digraph, or Unicode boxes. render_schema calls collect_drawn_models once, which
 * copies every model that has a table name (optionally only from documents a predicate accepts),
 * orders them by class name, and pairs each with its columns in declaration order and its
 * relationships to other drawn classes. It then hands that list to one renderer. Each renderer
 * escapes names for its own grammar. The box renderer builds its rows with format_column_rows and
 * format_relationship_lines, which are also callable from outside this file.
 */
#include "schema/schema.hpp"

#include <algorithm>
#include <utility>
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>


#include <fmt/format.h>

#include "parsing/extractor.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace tavrik::schema {

namespace {

// Printed in place of a diagram when no model is drawn: inside a Mermaid or DOT comment, or bare
// for boxes.
constexpr std::string_view kNoModels = "No SQLAlchemy models found in workspace.";
// One box-drawing character that is three UTF-8 bytes long, so box widths below are counted with
// util::char_count, never with size().
constexpr std::string_view kHorizontal = "─";
constexpr std::string_view kArrow = " → ";

// A model as drawn, with its columns in declaration order and only the
// relationships whose target is itself drawn, sorted by name.
struct DrawnModel {
    // An owned copy taken out of the index under its guard.
    ModelInfo model;
    std::vector<ColumnInfo> columns;
    std::vector<RelationshipInfo> relationships;
};

enum class RelationshipKind { Scalar, Collection, ManyToMany };

// A non-list relationship is scalar; a list with a secondary table is many-to-many, and any other
// list is a collection.
RelationshipKind kind_of(const RelationshipInfo& r) {
    if (!r.is_list) return RelationshipKind::Scalar;
    return r.secondary ? RelationshipKind::ManyToMany : RelationshipKind::Collection;
}

// The columns come out of a keyed map in key order; the stable sort by start row, then start
// column, restores source order. A column at row 4 sorts before one at row 5, whatever their
// names.
std::vector<ColumnInfo> sorted_model_columns(const ModelInfo& model) {
    std::vector<ColumnInfo> out;
    out.reserve(model.columns.size());
    for (const auto& [key, column] : model.columns) out.push_back(column);
    std::stable_sort(out.begin(), out.end(), [](const ColumnInfo& a, const ColumnInfo& b) {
        if (a.name_range.start_row != b.name_range.start_row) return a.name_range.start_row < b.name_range.start_row;
        return a.name_range.start_column < b.name_range.start_column;
    });
    return out;
}

std::vector<RelationshipInfo> sorted_diagram_relationships(const ModelInfo& model,
                                                           const std::set<std::string>& drawn_names) {
    std::vector<RelationshipInfo> out;
    for (const auto& [key, relationship] : model.relationships) {
        // Relationships to a class that is not drawn (no table name, or in an excluded document)
        // are left out, so every drawn edge ends at a drawn entity.
        if (drawn_names.count(relationship.target) != 0) out.push_back(relationship);
    }
    // std::string orders byte-wise as unsigned characters, a prefix first.
    std::stable_sort(out.begin(), out.end(),
                     [](const RelationshipInfo& a, const RelationshipInfo& b) { return a.name < b.name; });
    return out;
}

// Copies every model with a table name out of the index, one file's list
// under its guard at a time, so a concurrent replacement is seen whole or not.
// Sorted by class name; models of one name by document, then in file order,
// so the diagram does not depend on how the index lays out its documents.
std::vector<DrawnModel> collect_drawn_models(const WorkspaceIndex& index, const DrawnDocuments& drawn_documents) {
    std::vector<std::pair<std::string, std::vector<ModelInfo>>> files;
    index.file_models.for_each([&](const std::string& uri, const std::vector<ModelInfo>& list) {
        // An empty predicate draws every document.
        if (drawn_documents && !drawn_documents(uri)) return;
        std::vector<ModelInfo> drawn;
        for (const ModelInfo& m : list) {
            if (m.tablename) drawn.push_back(m);
        }
        // A file with no model that has a table name adds nothing.
        if (!drawn.empty()) files.emplace_back(uri, std::move(drawn));
    });
    // Sorting by URI first lets the stable name sort below keep same-named classes in URI order,
    // then in file order.
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<ModelInfo> models;
    for (auto& [uri, list] : files) {
        for (ModelInfo& m : list) models.push_back(std::move(m));
    }
    std::stable_sort(models.begin(), models.end(),
                     [](const ModelInfo& a, const ModelInfo& b) { return a.name < b.name; });

    // Only names are kept, so when two drawn classes share a name, a relationship naming either
    // one is kept.
    std::set<std::string> drawn_names;
    for (const ModelInfo& m : models) drawn_names.insert(m.name);

    std::vector<DrawnModel> out;
    out.reserve(models.size());
    for (ModelInfo& m : models) {
        DrawnModel d;
        d.columns = sorted_model_columns(m);
        d.relationships = sorted_diagram_relationships(m, drawn_names);
        d.model = std::move(m);
        out.push_back(std::move(d));
    }
    return out;
}

// The column's type with every Optional layer taken off.
const PyType& shown_type(const PyType& type) {
    const PyType* t = &type;
    while (t->kind == PyType::Kind::Optional && t->inner) t = t->inner.get();
    return *t;
}

std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    // Reserves bytes: three per kHorizontal piece.
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    return fmt::format("{}", fmt::join(parts, separator));
}

// ---- Mermaid ----------------------------------------------------------------

// Characters the erDiagram grammar reads inside an attribute's type or name:
// ASCII letters, digits and a few marks, and everything from U+00C0 on but
// the white space of JavaScript patterns.
bool is_mermaid_word_char(char32_t c) {
    // In ASCII, only letters, digits and the listed marks are word characters; space, quotes and
    // every other mark end a word.
    if (c < 0x80) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
               c == '-' || c == '[' || c == ']' || c == '(' || c == ')' || c == '.' || c == ',' || c == '*';
    }
    // Code points from 0x80 to 0xBF fail the 0xC0 test below on their own, so this list only needs
    // the white space above that.
    const bool js_space = c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
                          c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
    return c >= 0xC0 && !js_space;
}

// Checks only the first byte. Any byte from 0x80 on counts, so a word that begins with a
// multi-byte character needs no prefix. A digit, '-', '[' or '.' cannot start a word.
bool is_mermaid_word_start(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '*' ||
           static_cast<unsigned char>(c) >= 0x80;
}

bool is_ascii_word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The grammar takes PK, FK and UK standing alone at a word's start as a key
// marker, whatever the case.
bool starts_with_key_marker(std::string_view word) {
    // "PK" and "pk.x" start with a marker. "pkey" and "Fk_id" do not, because their third
    // character is an ASCII word character.
    if (word.size() < 2) return false;
    const std::string head = util::ascii_upper_case(word.substr(0, 2));
    if (head != "PK" && head != "FK" && head != "UK") return false;
    return word.size() == 2 || !is_ascii_word_char(word[2]);
}

// `text` as one word an erDiagram attribute line accepts for a type or a
// name. Ordinary words come back unchanged; quotes are dropped, every other
// run of characters the grammar does not read becomes one "_", and a word
// that would not start a type or name gets a "_" in front.
std::string mermaid_word(std::string_view text) {
    std::string out;
    bool gap = false;
    for (std::size_t at = 0; at < text.size();) {
        // Characters that fail to decode count as gaps, like unreadable characters. A gap adds its
        // "_" only once a later readable character arrives, so leading and trailing gaps vanish: "
        // a b " gives "a_b".
        const util::Utf8Char c = util::decode_utf8_char(text, at);
        if (c.code_point == '"' || c.code_point == '\'') {
            // dropped
        } else if (c.valid && is_mermaid_word_char(c.code_point)) {
            if (gap && !out.empty()) out += '_';
            gap = false;
            out.append(text.substr(at, c.length));
        } else {
            gap = true;
        }
        at += c.length;
    }
    // When nothing readable is left, "unknown" still gives the line a word. Otherwise, "order's"
    // gives "orders", "1st" gives "_1st", and "pk" gives "_pk".
    if (out.empty()) return "unknown";
    if (is_mermaid_word_start(out.front()) && !starts_with_key_marker(out)) return out;
    return fmt::format("_{}", out);
}

std::string mermaid_type(const PyType& declared) {
    // Optional layers are stripped first, so Optional[int] is drawn as int.
    const PyType& t = shown_type(declared);
    switch (t.kind) {
        case PyType::Kind::Int: return "int";
        case PyType::Kind::Str: return "string";
        case PyType::Kind::Float: return "float";
        case PyType::Kind::Bool: return "boolean";
        case PyType::Kind::DateTime: return "datetime";
        case PyType::Kind::List: return "array";
        case PyType::Kind::Quoted:
        case PyType::Kind::Sql:
        // Free-text types are lower-cased, then made into one word: "Numeric(10, 2)" becomes
        // "numeric(10,_2)", since the space is a gap.
        case PyType::Kind::Other: return mermaid_word(util::lower_case(t.text));
        case PyType::Kind::Optional: break;  // only an Optional without payload gets here
    }
    // Any kind not returned above is first written as Python type text, then made into one word.
    return mermaid_word(util::lower_case(parsing::format_python_type(t)));
}

// An entity: its upper-case name, quoted when the grammar would read the
// bare word as one of its keywords.
std::string mermaid_entity(std::string_view name) {
    // Matched after upper-casing, so a class named "End" becomes the entity "END", which is
    // written quoted.
    static constexpr std::array<std::string_view, 9> keywords = {"CLASS", "CLASSDEF", "END",      "ERDIAGRAM", "MANY",
                                                                 "ONE",   "STYLE",    "SUBGRAPH", "TO"};
    std::string upper = util::upper_case(name);
    if (std::find(keywords.begin(), keywords.end(), upper) == keywords.end()) return upper;
    return fmt::format("\"{}\"", upper);
}

std::string render_mermaid(const std::vector<DrawnModel>& models) {
    std::string out = "%%{init: {'theme': 'base', 'themeVariables': {'fontSize': '14px'}}}%%\nerDiagram\n";
    if (models.empty()) {
        out += "    %% ";
        out += kNoModels;
        out += '\n';
        return out;
    }
    for (const DrawnModel& d : models) {
        const std::string upper_name = mermaid_entity(d.model.name);
        // Every relationship is drawn from its owning class, so a pair declared on both sides
        // yields two lines. All relationship lines come before the blank line and the entity
        // blocks.
        for (const RelationshipInfo& r : d.relationships) {
            std::string_view cardinality;
            switch (kind_of(r)) {
                // Mermaid crow's-foot notation: "||" is exactly one and "o{" is zero or more. A
                // collection is one-to-many; many-to-many is zero-or-more on both ends.
                case RelationshipKind::Scalar: cardinality = "||--||"; break;
                case RelationshipKind::Collection: cardinality = "||--o{"; break;
                case RelationshipKind::ManyToMany: cardinality = "}o--o{"; break;
            }
            out += "    " + upper_name + ' ';
            out += cardinality;
            out += ' ' + mermaid_entity(r.target) + " : \"" + r.name + "\"\n";
        }
    }
    out += '\n';
    for (const DrawnModel& d : models) {
        out += "    " + mermaid_entity(d.model.name) + " {\n";
        for (const ColumnInfo& c : d.columns) {
            std::vector<std::string> markers;
            if (c.args.primary_key) markers.emplace_back("PK");
            if (c.args.foreign_key) markers.emplace_back("FK");
            if (c.args.unique) markers.emplace_back("UK");
            // Each attribute line is type, name, then any markers, for example "int author_id FK"
            // or "int id PK, UK".
            out += "        " + mermaid_type(c.py_type) + ' ' + mermaid_word(c.name);
            if (!markers.empty()) out += ' ' + join(markers, ", ");
            out += '\n';
        }
        out += "    }\n";
    }
    return out;
}

// ---- Graphviz ---------------------------------------------------------------

// Text inside a quoted DOT label: the quote and backslash would end or bend
// the string, and braces, bars and angle brackets are record-shape syntax.
std::string dot_label_text(std::string_view text) {
    // A backslash goes before each special character and the character is kept, so "a|b" becomes
    // "a\|b".
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '"':
            case '\\':
            case '{':
            case '}':
            case '|':
            case '<':
            case '>': out += '\\'; break;
            default: break;
        }
        out += c;
    }
    return out;
}

bool is_dot_keyword(std::string_view id) {
    static constexpr std::array<std::string_view, 6> keywords = {"node", "edge", "graph", "digraph", "subgraph",
                                                                 "strict"};
    // Compared in lower case, so "Node", "NODE" and "node" all match.
    const std::string lower = util::ascii_lower_case(id);
    return std::find(keywords.begin(), keywords.end(), lower) != keywords.end();
}

// A node identifier: written bare when DOT reads it as a plain identifier
// (bytes above 127 included), quoted otherwise, so a class named `Node` or
// `Graph` does not turn into a DOT keyword.
std::string dot_node_id(std::string_view name) {
    auto plain_char = [](unsigned char c, bool first) {
        return c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 0x80 ||
               (!first && c >= '0' && c <= '9');
    };
    // Empty names and keywords are always quoted. "User2" stays bare, while "2User" and "Graph"
    // are quoted.
    bool plain = !name.empty() && !is_dot_keyword(name);
    for (std::size_t i = 0; plain && i < name.size(); ++i) {
        plain = plain_char(static_cast<unsigned char>(name[i]), i == 0);
    }
    if (plain) return std::string(name);
    std::string out = "\"";
    for (char c : name) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

std::string render_graphviz(const std::vector<DrawnModel>& models) {
    std::string out = "digraph schema {\n  rankdir=LR;\n  node [shape=record, fontname=\"monospace\"];\n\n";
    if (models.empty()) {
        out += "  // ";
        out += kNoModels;
        out += "\n}\n";
        return out;
    }
    for (const DrawnModel& d : models) {
        const ModelInfo& m = d.model;
        out += "  " + dot_node_id(m.name) + " [label=\"{" + dot_label_text(m.name) + " (" +
               dot_label_text(m.tablename.value_or("")) + ")|";
        for (const ColumnInfo& c : d.columns) {
            std::vector<std::string> flags;
            if (c.args.primary_key) flags.emplace_back("PK");
            if (c.args.foreign_key) flags.emplace_back("FK");
            if (c.args.unique) flags.emplace_back("UQ");
            out += dot_label_text(c.name) + " : " + dot_label_text(parsing::format_python_type(shown_type(c.py_type)));
            if (!flags.empty()) out += " (" + join(flags, ", ") + ")";
            // "\l" ends each column line and left-justifies it inside the record.
            out += "\\l";
        }
        out += "}\"];\n";
    }
    out += '\n';

    // Among drawn models sharing a table name, the last in name order wins.
    std::map<std::string, std::string> model_by_table;
    // The value_or is never needed here, because every drawn model has a table name.
    for (const DrawnModel& d : models) model_by_table[d.model.tablename.value_or("")] = d.model.name;

    for (const DrawnModel& d : models) {
        const std::string from = dot_node_id(d.model.name);
        for (const ColumnInfo& c : d.columns) {
            if (!c.args.foreign_key) continue;
            const ForeignKeyTarget& fk = *c.args.foreign_key;
            // A foreign key to a table that no drawn model declares draws no edge.
            auto to = model_by_table.find(fk.table);
            if (to == model_by_table.end()) continue;
            out += "  " + from + " -> " + dot_node_id(to->second) + " [label=\"" + dot_label_text(c.name);
            out += kArrow;
            out += dot_label_text(fk.table) + "." + dot_label_text(fk.column) + "\"];\n";
        }
        for (const RelationshipInfo& r : d.relationships) {
            // Scalar and collection relationships draw no edge; apart from many-to-many ones, the
            // only edges are the foreign-key edges above.
            if (kind_of(r) != RelationshipKind::ManyToMany) continue;
            out += "  " + from + " -> " + dot_node_id(r.target) + " [label=\"" + dot_label_text(r.name) +
                   " (m2m)\", dir=both];\n";
        }
    }
    out += "}\n";
    return out;
}

// ---- Boxes ------------------------------------------------------------------

void write_box_line(std::string& out, std::string_view text, std::size_t inner_width) {
    out += "│ ";
    out += text;
    // The space after the left bar counts toward inner_width, so the text plus its padding fills
    // the box exactly. With an inner width of 12 and 8 characters of text, 3 spaces follow. The
    // text must be shorter than inner_width.
    out.append(inner_width - 1 - util::char_count(text), ' ');
    out += "│\n";
}

std::string render_boxes(const std::vector<DrawnModel>& models) {
    if (models.empty()) return std::string(kNoModels) + '\n';
    std::string out;
    std::vector<std::string> foreign_key_lines;
    for (const DrawnModel& d : models) {
        const ModelInfo& m = d.model;
        const std::string title = m.name + " (" + m.tablename.value_or("") + ")";
        const std::vector<std::string> rows = format_column_rows(d.columns);
        const std::vector<std::string> links = format_relationship_lines(d.relationships);

        std::size_t widest = util::char_count(title);
        for (const std::string& row : rows) widest = std::max(widest, util::char_count(row));
        for (const std::string& line : links) widest = std::max(widest, util::char_count(line));
        // Two more than the widest line, for one space on each side.
        const std::size_t inner = widest + 2;
        const std::string rule = repeat(kHorizontal, inner);

        // Centres the title, with the odd space going to the right: an inner width of 14 and a
        // title of 9 leave 5 spare, 2 on the left and 3 on the right.
        const std::size_t spare = inner - util::char_count(title);
        out += "┌" + rule + "┐\n";
        out += "│";
        out.append(spare / 2, ' ');
        out += title;
        out.append(spare - spare / 2, ' ');
        out += "│\n";
        out += "├" + rule + "┤\n";
        for (const std::string& row : rows) write_box_line(out, row, inner);
        if (!links.empty()) {
            out += "├" + rule + "┤\n";
            for (const std::string& line : links) write_box_line(out, line, inner);
        }
        out += "└" + rule + "┘\n\n";

        // Foreign keys from every model are gathered and printed once, after all boxes, under a
        // single heading.
        for (const ColumnInfo& c : d.columns) {
            if (!c.args.foreign_key) continue;
            std::string line = "  " + m.name + "." + c.name;
            line += kArrow;
            line += c.args.foreign_key->table + "." + c.args.foreign_key->column;
            foreign_key_lines.push_back(std::move(line));
        }
    }
    if (!foreign_key_lines.empty()) {
        out += "Foreign Keys:\n";
        for (const std::string& line : foreign_key_lines) out += line + '\n';
    }
    return out;
}

}  // namespace

SchemaFormat schema_format_from_name(std::string_view name) {
    // Names must match exactly; any other name, the empty one included, gives Mermaid.
    if (name == "ascii") return SchemaFormat::Ascii;
    if (name == "graphviz") return SchemaFormat::Graphviz;
    return SchemaFormat::Mermaid;
}

std::vector<std::string> format_column_rows(const std::vector<ColumnInfo>& columns) {
    std::vector<std::string> rows;
    rows.reserve(columns.size());
    for (const ColumnInfo& c : columns) {
        std::vector<std::string> flags;
        if (c.args.primary_key) flags.emplace_back("PK");
        if (c.args.foreign_key) flags.emplace_back("FK");
        if (c.args.unique) flags.emplace_back("UQ");
        // Flags in a fixed order: PK, FK, UQ, then NN for a column that is not nullable. For
        // example, "id: int [PK,NN]".
        if (!c.args.nullable) flags.emplace_back("NN");
        std::string row = c.name + ": " + parsing::format_python_type(shown_type(c.py_type));
        if (!flags.empty()) row += " [" + join(flags, ",") + "]";
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<std::string> format_relationship_lines(const std::vector<RelationshipInfo>& relationships) {
    std::vector<std::string> lines;
    lines.reserve(relationships.size());
    for (const RelationshipInfo& r : relationships) {
        std::string line = r.name;
        line += kArrow;
        switch (kind_of(r)) {
            case RelationshipKind::Scalar: line += r.target; break;
            // A collection of Target is shown as "list[Target]", and a many-to-many adds " (m2m)".
            case RelationshipKind::Collection: line += "list[" + r.target + "]"; break;
            case RelationshipKind::ManyToMany: line += "list[" + r.target + "] (m2m)"; break;
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

std::string render_schema(const WorkspaceIndex& index, SchemaFormat format, const DrawnDocuments& drawn) {
    // The Mermaid case breaks out to the shared return after the switch, so a format value outside
    // the enum also renders Mermaid.
    const std::vector<DrawnModel> models = collect_drawn_models(index, drawn);
    switch (format) {
        case SchemaFormat::Ascii: return render_boxes(models);
        case SchemaFormat::Graphviz: return render_graphviz(models);
        case SchemaFormat::Mermaid: break;
    }
    return render_mermaid(models);
}

}  // namespace tavrik::schema
