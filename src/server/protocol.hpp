// Protocol JSON of the server's records and the conversion of positions at
// the protocol boundary: client positions become byte columns of the stored
// text on arrival, byte columns become the negotiated encoding just before
// anything is sent.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "index/index.hpp"
#include "server/connection.hpp"
#include "util/diagnostic.hpp"
#include "util/lines.hpp"

namespace tavrik::server {

// "utf-8" when that encoding was negotiated, else "utf-16".
std::string_view position_encoding(bool utf8_positions);

// Decoding of required members throws nlohmann's exceptions, which the
// connection answers as invalid parameters.
ClientPosition position_from_json(const Json& value);
ClientRange range_from_json(const Json& value);

// A client position as (line, byte column) of `text`; its numbers unchanged
// without text.
Position to_byte_position(const std::optional<std::string>& text, const ClientPosition& client,
                          std::string_view encoding);
// A byte-column range of `text` as client characters; unchanged without text.
Range to_client_range(const std::optional<std::string>& text, const Range& bytes, std::string_view encoding);
// The same against a line index of the text, for many ranges of one text.
Range to_client_range(const std::optional<util::LineIndex>& lines, const Range& bytes, std::string_view encoding);

// Ranges of any number of documents converted between byte columns and the
// client's characters, for the many ranges of one request or answer: each
// document's stored text is read and its lines indexed once, at its first
// range, so no range costs a copy of the text or a scan from its top.
// Documents without a stored text pass their ranges unchanged.
class RangeConverter {
public:
    RangeConverter(const WorkspaceIndex& index, std::string_view encoding);

    Range to_client(const std::string& uri, const Range& bytes);
    Range to_bytes(const std::string& uri, const Range& client);

private:
    struct Document {
        explicit Document(std::optional<std::string> stored);
        std::optional<std::string> text;
        std::optional<util::LineIndex> lines;  // views `text`, so a document never moves
    };

    const Document& document(const std::string& uri);

    const WorkspaceIndex& index_;
    std::string encoding_;
    std::map<std::string, std::unique_ptr<Document>> documents_;
};

// Converted copies of one document's diagnostics, read against its stored
// text at the time of the call.
Json client_diagnostics(const WorkspaceIndex& index, const std::string& uri,
                        const std::vector<Diagnostic>& diagnostics, std::string_view encoding);

// The same, read against `text`, the text the diagnostics were found in.
Json client_diagnostics(const std::optional<std::string>& text, const std::vector<Diagnostic>& diagnostics,
                        std::string_view encoding);

}  // namespace tavrik::server
