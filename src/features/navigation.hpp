// Navigation over the workspace index: where a model or column is defined,
// go-to-definition and the references of a symbol.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "features/name_places.hpp"
#include "index/index.hpp"
#include "parsing/records.hpp"
#include "util/diagnostic.hpp"

namespace tavrik::features {

// A document URI and a range of byte columns of that document's stored text;
// the handler converts the columns into the negotiated encoding.
struct Location {
    std::string uri;
    Range range;

    bool operator==(const Location&) const = default;
};

Location make_location(std::string uri, const NodeRange& range);

// The class name of the model the index knows by `model_name`.
std::optional<Location> model_location(const std::string& model_name, const WorkspaceIndex& index);

// The attribute name of `column_name` in the first model called `model_name`
// of the file that defines that name.
std::optional<Location> column_location(const std::string& model_name, const std::string& column_name,
                                        const WorkspaceIndex& index);

// Where the name under (line, character) is defined. Everything is read from
// the index, the document's stored text included.
std::optional<Location> find_definition(const WorkspaceIndex& index, const std::string& uri, uint32_t line,
                                        uint32_t character);

// The places of the workspace that name the model, column or relationship
// under (line, character) in declaration texts, the declaration itself first
// when `include_declaration` holds. Empty when the position names nothing.
std::vector<Location> find_references(const WorkspaceIndex& index, const std::string& uri, uint32_t line,
                                      uint32_t character, bool include_declaration);

void prepend_location(std::vector<Location>& locations, Location location);

}  // namespace tavrik::features
