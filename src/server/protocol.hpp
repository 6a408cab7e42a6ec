// Protocol JSON of the server's records and the conversion of positions at
// the protocol boundary: client positions become byte columns of the stored
// text on arrival, byte columns become the negotiated encoding just before
// anything is sent.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "index/index.hpp"
#include "rules/diagnostic.hpp"
#include "server/jsonrpc.hpp"

namespace tavrik::server {

// "utf-8" when that encoding was negotiated, else "utf-16".
std::string_view position_encoding(bool utf8_positions);

// Decoding of required members throws nlohmann's exceptions, which the
// connection answers as invalid parameters.
Position position_from_json(const Json& value);
Range range_from_json(const Json& value);

// A client position as (line, byte column) of `text`; unchanged without text.
Position to_byte_position(const std::optional<std::string>& text, const Position& client,
                          std::string_view encoding);
// A byte-column range of `text` as client characters; unchanged without text.
Range to_client_range(const std::optional<std::string>& text, const Range& bytes, std::string_view encoding);

// Converted copies of one document's diagnostics, read against its stored
// text at the time of the call.
Json client_diagnostics(const WorkspaceIndex& index, const std::string& uri,
                        const std::vector<Diagnostic>& diagnostics, std::string_view encoding);

// The same, read against `text`, the text the diagnostics were found in.
Json client_diagnostics(const std::optional<std::string>& text, const std::vector<Diagnostic>& diagnostics,
                        std::string_view encoding);

}  // namespace tavrik::server
