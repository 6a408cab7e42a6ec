#include "server/handlers.hpp"

#include <optional>
#include <string>

#include "server/documents.hpp"
#include "server/logging.hpp"
#include "server/protocol.hpp"
#include "server/workspace.hpp"

namespace tavrik::server {

namespace {

constexpr std::string_view kTarget = "tavrik::server";

std::string_view encoding_of(const ServerState& state) { return position_encoding(state.utf8_positions->load()); }

// A request about one point of one document: the position as received, and
// as (line, byte column) of the document's stored text.
struct DocumentPoint {
    std::string uri;
    Position received;
    Position bytes;
};

DocumentPoint document_point(const ServerState& state, const Json& params) {
    DocumentPoint point;
    point.uri = params.at("textDocument").at("uri").get<std::string>();
    point.received = position_from_json(params.at("position"));
    point.bytes = to_byte_position(state.index->file_texts.get(point.uri), point.received, encoding_of(state));
    return point;
}

// The fields every point event starts with.
LogField uri_field(const DocumentPoint& p) { return {"uri", p.uri}; }
LogField line_field(const DocumentPoint& p) { return {"line", p.received.line}; }
LogField col_field(const DocumentPoint& p) { return {"col", p.received.character}; }

}  // namespace

Json goto_definition(const ServerState& state, const Json& params) {
    const DocumentPoint at = document_point(state, params);
    const std::string text = state.index->file_texts.get(at.uri).value_or(std::string{});
    // No definition feature is linked in yet: nothing is ever found.
    std::optional<std::string> target_uri;
    Json answer = nullptr;
    log_event(LogLevel::debug, kTarget, "goto_definition",
              {uri_field(at), line_field(at), col_field(at), {"target", target_uri.value_or("none")}});
    return answer;
}

Json references(const ServerState& state, const Json& params) {
    const DocumentPoint at = document_point(state, params);
    Json locations = Json::array();
    log_event(LogLevel::debug, kTarget, "references",
              {uri_field(at), line_field(at), col_field(at), {"n", locations.size()}});
    return locations.empty() ? Json(nullptr) : locations;
}

Json hover(const ServerState& state, const Json& params) {
    const DocumentPoint at = document_point(state, params);
    std::optional<Json> card;
    log_event(LogLevel::debug, kTarget, "hover",
              {uri_field(at), line_field(at), col_field(at), {"found", card.has_value()}});
    return card ? *card : Json(nullptr);
}

Json completion(const ServerState& state, const Json& params) {
    const DocumentPoint at = document_point(state, params);
    const std::string text = state.index->file_texts.get(at.uri).value_or(std::string{});
    std::optional<Json> items;
    log_event(LogLevel::debug, kTarget, "completion",
              {uri_field(at), line_field(at), col_field(at), {"n", items ? items->size() : 0}});
    return items ? *items : Json(nullptr);
}

Json provide_signature_help(const ServerState& state, const Json& params) {
    const DocumentPoint at = document_point(state, params);
    const std::string text = state.index->file_texts.get(at.uri).value_or(std::string{});
    return nullptr;
}

Json provide_code_actions(const ServerState&, const Json&) { return Json::array(); }

Json code_action_resolve(const ServerState&, const Json& params) { return params; }

Json provide_inlay_hints(const ServerState&, const Json&) { return Json::array(); }

Json prepare_rename(const ServerState& state, const Json& params) {
    document_point(state, params);
    return nullptr;
}

Json rename(const ServerState& state, const Json& params) {
    document_point(state, params);
    return nullptr;
}

Json provide_workspace_symbols(const ServerState&, const Json&) { return Json::array(); }

Json provide_document_diagnostics(const ServerState& state, const Json& params) {
    const std::string uri = params.at("textDocument").at("uri").get<std::string>();
    const std::vector<Diagnostic> stored = state.index->file_diagnostics.get(uri).value_or(std::vector<Diagnostic>{});
    return Json{{"kind", "full"}, {"items", client_diagnostics(*state.index, uri, stored, encoding_of(state))}};
}

std::span<const RequestRoute> request_routes() {
    static constexpr RequestRoute kRoutes[] = {
        {"initialize", initialize},
        {"shutdown", shutdown},
        {"workspace/executeCommand", execute_command},
        {"textDocument/definition", goto_definition},
        {"textDocument/references", references},
        {"textDocument/hover", hover},
        {"textDocument/completion", completion},
        {"textDocument/signatureHelp", provide_signature_help},
        {"textDocument/codeAction", provide_code_actions},
        {"codeAction/resolve", code_action_resolve},
        {"textDocument/inlayHint", provide_inlay_hints},
        {"textDocument/prepareRename", prepare_rename},
        {"textDocument/rename", rename},
        {"workspace/symbol", provide_workspace_symbols},
        {"textDocument/diagnostic", provide_document_diagnostics},
    };
    return kRoutes;
}

std::span<const NotificationRoute> notification_routes() {
    static constexpr NotificationRoute kRoutes[] = {
        {"initialized", initialized},
        {"textDocument/didOpen", did_open},
        {"textDocument/didChange", did_change},
        {"textDocument/didSave", did_save},
        {"textDocument/didClose", did_close},
        {"workspace/didChangeWatchedFiles", did_change_watched_files},
    };
    return kRoutes;
}

}  // namespace tavrik::server
