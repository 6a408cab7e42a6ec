// Model extraction: declarative model classes, their columns, relationships
// and table arguments, and the file's `Annotated` type aliases.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <tree_sitter/api.h>

#include "parsing/class_body.hpp"
#include "parsing/python.hpp"
#include "parsing/records.hpp"
#include "parsing/syntax_tree.hpp"

namespace tavrik::parsing {

// Read-only lookup of workspace aliases by name.
using AliasLookup = std::function<std::optional<AliasColumnArgs>(const std::string&)>;

std::vector<ModelInfo> parse_python_file(std::string_view source, const SyntaxTree& tree, const AliasLookup& workspace_aliases);

AliasTable collect_file_type_aliases(std::string_view source, const SyntaxTree& tree);

PyType interpret_annotation(std::string_view text, const ImportContext& context);
PyType interpret_mapped_annotation(std::string_view text, const ImportContext& context);
std::optional<std::string> annotation_target_name(const PyType& type);
std::string format_python_type(const PyType& type);

// --- Model discovery -----------------------------------------------------------

// A class deriving directly from SQLAlchemy's `DeclarativeBase` (or its
// no-metaclass form), or from `MappedAsDataclass` alone.
bool is_declarative_base_class(TSNode class_node, std::string_view source, const ImportContext& context);

// The file's named top-level classes by name (the later of two equal names
// wins). Keys are views into the source.
using ClassMap = std::unordered_map<std::string_view, TSNode>;

// Bodies of same-file base classes already read during one file's
// extraction, by class name, so a base shared by many models is read once.
using BaseBodyCache = std::unordered_map<std::string_view, ClassBodyParts>;

// Adds the columns and relationships of the same-file base classes named in
// `superclasses` (and of their own bases, depth first) for names `parts` does
// not hold yet. A base that maps its own table contributes nothing and is not
// followed. `visited` holds the classes already read for this model (at
// first the model itself); all views point into `source`.
void inherit_base_class_attributes(const std::vector<std::string_view>& superclasses, const ClassMap& class_map,
                                   std::string_view source, const ImportContext& context, ClassBodyParts& parts,
                                   std::unordered_set<std::string_view>& visited, BaseBodyCache& cache);

}  // namespace tavrik::parsing
