// Model extraction: declarative model classes, their columns, relationships
// and table arguments, and the file's `Annotated` type aliases.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <tree_sitter/api.h>

#include "parsing/class_body.hpp"
#include "parsing/python.hpp"
#include "parsing/records.hpp"
#include "parsing/syntax_tree.hpp"
#include "parsing/workspace_classes.hpp"

namespace tavrik::parsing {

// Read-only lookup of workspace aliases: the alias `name` as
// `from module import name` brings it in (the module as written).
using AliasLookup = std::function<std::optional<AliasColumnArgs>(const std::string& name, const std::string& module)>;

// What one file yields for the workspace before its models are completed
// with bases from other files.
struct FileExtraction {
    std::vector<ModelInfo> models;     // in source order, same-file bases inherited
    std::vector<PendingBases> pending;  // parallel to `models`
    std::vector<WorkspaceClass> classes;  // every top-level class and base binding, as a base of other files
    // Tables declared at module level with SQLAlchemy's `Table("name", ...)`:
    // known tables that are no model.
    std::vector<std::string> tables;
    TableNaming naming;
    // The classes that are no model but declare mapped attributes, each with
    // its own attributes only (see `ModelInfo`, whose table fields stay unset).
    std::vector<ModelInfo> declaring_classes;
    // What its `from ... import` statements bind, by which a class name it
    // writes is told apart from others of the same name.
    FromImports imports;
};

// The class bodies read from one text of a document, by their text, so the
// next text of the same document reads again only the bodies an edit
// touched. A body read under other imports or aliases is not reused.
struct ClassBodies {
    struct Read {
        uint32_t row = 0;     // where the body began
        uint32_t column = 0;
        std::shared_ptr<const ClassBodyParts> parts;
    };
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    ImportContext context;  // what every body here was read under
    std::unordered_map<std::string, Read, TextHash, std::equal_to<>> by_text;
};

// What the extraction may take from an earlier text and keep for the next.
struct BodyReuse {
    const ClassBodies* earlier = nullptr;  // bodies of an earlier text, taken when their text is the same
    ClassBodies* kept = nullptr;           // filled with this text's bodies
};

FileExtraction extract_python_file(std::string_view source, const SyntaxTree& tree,
                                   const AliasLookup& workspace_aliases, BodyReuse reuse = {});

// The file's models completed against the classes of `workspace`; without
// it, against no other file, so a base found in no file of its own marks the
// model's columns incomplete.
std::vector<ModelInfo> parse_python_file(std::string_view source, const SyntaxTree& tree,
                                         const AliasLookup& workspace_aliases, const ClassIndex* workspace = nullptr);

// Completes `extraction.models` with the bases `pending` names in other
// files, and settles `extraction.naming` against them.
void inherit_workspace_bases(FileExtraction& extraction, std::string_view uri, const ClassIndex& workspace);

AliasTable collect_file_type_aliases(std::string_view source, const SyntaxTree& tree);

PyType interpret_annotation(std::string_view text, const ImportContext& context);
PyType interpret_mapped_annotation(std::string_view text, const ImportContext& context);
std::optional<std::string> annotation_target_name(const PyType& type);
// Where the text of a `Mapped[...]` annotation writes the class that
// annotation_target_name reads, when it writes it as a string
// (`Mapped["User"]`, `Mapped[list["User"]]`, `Mapped[Optional["User"]]`):
// a view into `text` of the name without its quotes.
std::optional<std::string_view> quoted_annotation_target(std::string_view text, const ImportContext& context);
std::string format_python_type(const PyType& type);

// --- Model discovery -----------------------------------------------------------

// A class deriving directly from SQLAlchemy's `DeclarativeBase` (or its
// no-metaclass form), or from `MappedAsDataclass` alone.
bool is_declarative_base_class(TSNode class_node, std::string_view source, const ImportContext& context);

}  // namespace tavrik::parsing
