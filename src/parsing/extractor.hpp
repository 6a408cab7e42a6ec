// Model extraction: declarative model classes, their columns, relationships
// and table arguments, and the file's `Annotated` type aliases.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

}  // namespace tavrik::parsing
