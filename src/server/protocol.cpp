/*
 * Converts positions between the client's characters and byte columns of stored text, and builds
 * the protocol JSON of diagnostics. The free functions work against one text or its line index.
 * RangeConverter reads each document's stored text and indexes its lines once per URI, keeping
 * them in a map. client_diagnostics builds one line index per list, then converts each
 * diagnostic's range before serializing it. Wherever no stored text exists, positions pass through
 * unchanged.
 */
#include "server/protocol.hpp"

#include "features/code_action_json.hpp"
#include "util/positions.hpp"

namespace tavrik::server {

std::string_view position_encoding(bool utf8_positions) { return utf8_positions ? "utf-8" : "utf-16"; }

ClientPosition position_from_json(const Json& value) {
    return {value.at("line").get<uint32_t>(), value.at("character").get<uint32_t>()};
}

ClientRange range_from_json(const Json& value) {
    return {position_from_json(value.at("start")), position_from_json(value.at("end"))};
}

Position to_byte_position(const std::optional<std::string>& text, const ClientPosition& client,
                          std::string_view encoding) {
    // Without a stored text, the client's character count is taken as the byte column as it
    // stands.
    if (!text) return {client.line, client.character};
    return {client.line, util::position_to_byte_column(*text, client.line, client.character, encoding)};
}

Range to_client_range(const std::optional<std::string>& text, const Range& bytes, std::string_view encoding) {
    if (!text) return bytes;
    // Only columns are converted; line numbers are the same in both encodings.
    const auto convert = [&](const Position& p) {
        return Position{p.line, util::byte_column_to_character(*text, p.line, p.character, encoding)};
    };
    return {convert(bytes.start), convert(bytes.end)};
}

Range to_client_range(const std::optional<util::LineIndex>& lines, const Range& bytes, std::string_view encoding) {
    if (!lines) return bytes;
    const auto convert = [&](const Position& p) {
        return Position{p.line, util::byte_column_to_character(*lines, p.line, p.character, encoding)};
    };
    return {convert(bytes.start), convert(bytes.end)};
}

// The line index is built from the member `text` after the move, so it refers to the document's
// own copy.
RangeConverter::Document::Document(std::optional<std::string> stored) : text(std::move(stored)) {
    if (text) lines.emplace(*text);
}

RangeConverter::RangeConverter(const WorkspaceIndex& index, std::string_view encoding)
    : index_(index), encoding_(encoding) {}

const RangeConverter::Document& RangeConverter::document(const std::string& uri) {
    auto found = documents_.find(uri);
    // Only the first range of a URI reads the stored text. A missing text is cached too, so a text
    // stored later is not seen by this converter.
    if (found == documents_.end()) {
        found = documents_.emplace(uri, std::make_unique<Document>(index_.file_texts.get(uri))).first;
    }
    return *found->second;
}

Range RangeConverter::to_client(const std::string& uri, const Range& bytes) {
    return to_client_range(document(uri).lines, bytes, encoding_);
}

Range RangeConverter::to_bytes(const std::string& uri, const Range& client) {
    const std::optional<util::LineIndex>& lines = document(uri).lines;
    // A document with no stored text keeps the client's numbers as byte columns.
    if (!lines) return client;
    const auto convert = [&](const Position& p) {
        return Position{p.line, util::position_to_byte_column(*lines, p.line, p.character, encoding_)};
    };
    return {convert(client.start), convert(client.end)};
}

Json client_diagnostics(const WorkspaceIndex& index, const std::string& uri,
                        const std::vector<Diagnostic>& diagnostics, std::string_view encoding) {
    // An empty list never reads the stored text, because the other overload returns an empty array
    // before it looks at the text.
    return client_diagnostics(diagnostics.empty() ? std::nullopt : index.file_texts.get(uri), diagnostics, encoding);
}

Json client_diagnostics(const std::optional<std::string>& text, const std::vector<Diagnostic>& diagnostics,
                        std::string_view encoding) {
    Json out = Json::array();
    if (diagnostics.empty()) return out;
    std::optional<util::LineIndex> lines;
    // One line index serves every diagnostic of the list, so no range rescans the text from its
    // top.
    if (text) lines.emplace(*text);
    // Each diagnostic is taken by value, so the caller's list keeps its byte ranges.
    for (Diagnostic d : diagnostics) {
        d.range = to_client_range(lines, d.range, encoding);
        out.push_back(features::diagnostic_to_json(d));
    }
    return out;
}

}  // namespace tavrik::server
