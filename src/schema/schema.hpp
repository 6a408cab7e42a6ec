// Entity-relationship diagrams of the indexed models: Mermaid, Graphviz DOT
// and boxes drawn with box-drawing characters. Pure functions of the index.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "index/index.hpp"
#include "parsing/records.hpp"

namespace tavrik::schema {

enum class SchemaFormat { Mermaid, Graphviz, Ascii };

// Exact, case-sensitive: "ascii" and "graphviz" pick those formats, every
// other name (the empty one and "mermaid" included) picks Mermaid.
SchemaFormat schema_format_from_name(std::string_view name);

// Which documents, by URI, a diagram draws the models of; null draws every
// document's.
using DrawnDocuments = std::function<bool(const std::string& uri)>;

// The diagram of every model of the drawn documents that declares a table
// name, sorted by class name. Never fails: without such models the text is
// the format's empty form.
std::string render_schema(const WorkspaceIndex& index, SchemaFormat format, const DrawnDocuments& drawn = {});

// Box rows, one per column, for columns already in declaration order.
std::vector<std::string> format_column_rows(const std::vector<ColumnInfo>& columns);

// Box lines, one per relationship, for relationships already filtered and sorted.
std::vector<std::string> format_relationship_lines(const std::vector<RelationshipInfo>& relationships);

}  // namespace tavrik::schema
