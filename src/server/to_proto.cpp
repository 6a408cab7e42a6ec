/*
 * Writes features' answers as protocol JSON, turning each byte-column Position into client units
 * just before it is written. The helpers here take a LineIndex pointer that may be null, and null
 * leaves every number as it came. The public overloads look up a document's index and encoding
 * through DocumentLines by uri. The diagnostics writers build one LineIndex per call from the text
 * given, and only when there is at least one diagnostic.
 */
#include "server/to_proto.hpp"

#include <utility>

namespace tavrik::server::to_proto {

namespace {

ClientPosition client_position(const util::LineIndex* lines, const Position& bytes, util::PositionEncoding encoding) {
    // With no line index there is no text to count against, so the byte column is sent unchanged.
    if (!lines) return {bytes.line, bytes.character};
    // Only the column is converted; the line number is the same in both units.
    return {bytes.line, util::byte_column_to_character(*lines, bytes.line, bytes.character, encoding)};
}

ClientRange client_range(const util::LineIndex* lines, const Range& bytes, util::PositionEncoding encoding) {
    return {client_position(lines, bytes.start, encoding), client_position(lines, bytes.end, encoding)};
}

Json diagnostic(const Diagnostic& diagnostic, const ClientRange& at) {
    Json out = {{"range", range(at)},
                {"severity", static_cast<int>(diagnostic.severity)},
                {"code", diagnostic.code},
                {"source", diagnostic.source},
                {"message", diagnostic.message}};
    // Matches the field's rule that an empty `tags` means absent, so the key is left out instead
    // of being written as [].
    if (!diagnostic.tags.empty()) out["tags"] = diagnostic.tags;
    return out;
}

Json text_edit(DocumentLines& lines, const std::string& uri, const features::TextEdit& edit) {
    return {{"range", range(lines, uri, edit.range)}, {"newText", edit.new_text}};
}

}  // namespace

ClientPosition client_position(DocumentLines& lines, const std::string& uri, const Position& bytes) {
    return client_position(lines.lines(uri), bytes, lines.encoding());
}

ClientRange client_range(DocumentLines& lines, const std::string& uri, const Range& bytes) {
    return client_range(lines.lines(uri), bytes, lines.encoding());
}

Json position(const ClientPosition& position) {
    return {{"line", position.line}, {"character", position.character}};
}

Json range(const ClientRange& range) { return {{"start", position(range.start)}, {"end", position(range.end)}}; }

Json range(DocumentLines& lines, const std::string& uri, const Range& bytes) {
    return range(client_range(lines, uri, bytes));
}

Json location(DocumentLines& lines, const features::Location& location) {
    return Json{{"uri", lines.client_uri(location.uri)}, {"range", range(lines, location.uri, location.range)}};
}

Json diagnostics(const std::optional<std::string>& text, const std::vector<Diagnostic>& diagnostics,
                 util::PositionEncoding encoding) {
    Json out = Json::array();
    // Returns before building a line index, so an empty list costs no pass over the text.
    if (diagnostics.empty()) return out;
    std::optional<util::LineIndex> lines;
    if (text) lines.emplace(*text);
    // One index serves every diagnostic of the document, not one per diagnostic; null when no text
    // was given.
    const util::LineIndex* index = lines ? &*lines : nullptr;
    for (const Diagnostic& d : diagnostics) out.push_back(diagnostic(d, client_range(index, d.range, encoding)));
    return out;
}

Json diagnostics(const WorkspaceIndex& index, const std::string& uri, const std::vector<Diagnostic>& diagnostics,
                 util::PositionEncoding encoding) {
    // The stored text is fetched only when a diagnostic needs it, and an absent text leaves the
    // ranges as byte columns.
    return to_proto::diagnostics(diagnostics.empty() ? std::nullopt : index.file_texts.get(uri), diagnostics, encoding);
}

Json workspace_edit(DocumentLines& lines, const features::WorkspaceEdit& edit) {
    Json changes = Json::object();
    for (const auto& [uri, edits] : edit.changes) {
        Json list = Json::array();
        for (const features::TextEdit& e : edits) list.push_back(text_edit(lines, uri, e));
        // The key is the uri as the client knows it, while the edits were converted against the
        // lines stored under the server's own uri.
        changes[lines.client_uri(uri)] = std::move(list);
    }
    return {{"changes", std::move(changes)}};
}

nlohmann::json action_data(const features::ActionData& data) {
    // nlohmann's objects keep their members sorted by name.
    nlohmann::json out = nlohmann::json::object();
    out["action_id"] = data.action_id;
    out["uri"] = data.uri;
    out["model_name"] = data.model_name;
    if (data.rel_name) out["rel_name"] = *data.rel_name;
    if (data.model_position) {
        // This column is the byte column as stored, not converted, since the data returns to the
        // server as it was.
        out["model_position"] = {{"line", data.model_position->line}, {"column", data.model_position->character}};
    }
    return out;
}

Json code_action(DocumentLines& lines, const std::string& document_uri, const features::CodeAction& action) {
    Json out = {{"title", action.title}};
    if (action.kind) out["kind"] = *action.kind;
    if (action.diagnostics) {
        Json list = Json::array();
        for (const Diagnostic& d : *action.diagnostics) {
            list.push_back(diagnostic(d, client_range(lines, document_uri, d.range)));
        }
        out["diagnostics"] = std::move(list);
    }
    if (action.edit) out["edit"] = workspace_edit(lines, *action.edit);
    if (action.is_preferred) out["isPreferred"] = *action.is_preferred;
    // The nlohmann object becomes a Json by way of its text form, so its members arrive in the
    // dump's order, sorted by name.
    if (action.data) out["data"] = Json::parse(action_data(*action.data).dump());
    return out;
}

}  // namespace tavrik::server::to_proto
