/*
 * Implements the request handlers and the two routing tables the connection dispatches by method
 * name. Each handler makes one DocumentLines, turns the client's position or range into byte
 * columns of the stored text, refuses to answer from a document whose index entries belong to an
 * older text, asks one feature over `state.index`, and converts the result back through to_proto
 * with that same DocumentLines. await_analysis uses a route's Awaits to decide when the handler
 * may run. Until then it registers the reply in WaitingRequests, so that a later change can answer
 * it instead.
 */
#include "server/handlers.hpp"

#include <optional>
#include <string>

#include "features/code_action.hpp"
#include "features/completion.hpp"
#include "features/hover.hpp"
#include "features/inlay_hints.hpp"
#include "features/navigation.hpp"
#include "features/rename.hpp"
#include "features/signature_help.hpp"
#include "features/symbols.hpp"
#include "pipeline/passes.hpp"
#include "server/document_lines.hpp"
#include "server/documents.hpp"
#include "server/from_proto.hpp"
#include "server/lifecycle.hpp"
#include "server/to_proto.hpp"
#include "server/workspace.hpp"
#include "util/logging.hpp"

namespace tavrik::server {

using util::LogField;
using util::LogLevel;
using util::log_event;

namespace {

constexpr std::string_view kTarget = "tavrik::server";

// Loaded on every call, so requests see the encoding handle_initialize stored after negotiation.
util::PositionEncoding encoding_of(const ServerState& state) { return state.position_encoding->load(); }

// One reading of the stored texts serves every position of a request and
// its answer, so that each document is read and its lines indexed once.
DocumentLines document_lines(const ServerState& state) { return DocumentLines(*state.index, encoding_of(state)); }

// A request about one point of one document: the position as received, and
// as (line, byte column) of the document's stored text.
struct DocumentPoint {
    // The key from `textDocument.uri`, used both for index lookups and for the text `lines`
    // converts against.
    std::string uri;
    // Kept as the client sent it, for the log fields.
    ClientPosition received;
    // What the features are asked with. It equals `received` when the index holds no text for
    // `uri`.
    Position bytes;
};

// Throws through `at` when `position` is missing; per from_proto, the connection answers that as
// invalid parameters.
DocumentPoint document_point(DocumentLines& lines, const Json& params) {
    DocumentPoint point;
    point.uri = from_proto::document_key(params);
    point.received = from_proto::position(params.at("position"));
    // Needs `point.uri` first, because the conversion reads that document's stored text.
    point.bytes = from_proto::byte_position(lines, point.uri, point.received);
    return point;
}

// The stored text of `uri` as `lines` read it; empty when there is none.
std::string_view stored_text(DocumentLines& lines, const std::string& uri) {
    const std::string* text = lines.text(uri);
    // The view refers to the string `lines.text` returned rather than a copy, so callers use it
    // only while their `lines` is still in scope.
    return text ? std::string_view(*text) : std::string_view{};
}

// Optional members are written only when set, so an absent detail, sort text or insert text leaves
// the key out rather than sending null. Documentation always goes as markdown content, and enums
// are sent as their integer values.
Json completion_item_to_json(const features::CompletionItem& item) {
    Json out = {{"label", item.label}, {"kind", static_cast<int>(item.kind)}};
    if (item.detail) out["detail"] = *item.detail;
    if (item.documentation) out["documentation"] = {{"kind", "markdown"}, {"value", *item.documentation}};
    if (item.sort_text) out["sortText"] = *item.sort_text;
    if (item.insert_text) out["insertText"] = *item.insert_text;
    if (item.insert_text_format) out["insertTextFormat"] = static_cast<int>(*item.insert_text_format);
    return out;
}

// The answer always carries exactly one signature. Parameter documentation is written whatever its
// value, while the signature's own documentation is written only when present.
Json signature_help_to_json(const features::SignatureHelp& help) {
    const features::SignatureInformation& signature = help.signature;
    Json parameters = Json::array();
    for (const features::ParameterInformation& p : signature.parameters) {
        parameters.push_back(Json{{"label", p.label}, {"documentation", p.documentation}});
    }
    Json information = {{"label", signature.label}};
    if (signature.documentation) information["documentation"] = *signature.documentation;
    information["parameters"] = std::move(parameters);
    // The active parameter is written both on the signature and at the top level, from the two
    // separate fields of `help`.
    information["activeParameter"] = signature.active_parameter;
    return Json{{"signatures", Json::array({std::move(information)})},
                {"activeSignature", help.active_signature},
                {"activeParameter", help.active_parameter}};
}

// Whether what the index holds of `uri` is of its stored text. A text that
// yielded no analysis leaves the entries of an earlier text behind, whose
// names and ranges are not this one's: nothing is answered from them.
bool analysed(const ServerState& state, const std::string& uri) { return analysed_as_stored(*state.index, uri); }

// Refuses an edit that would land in a document whose entries are of another
// text, rather than leave the edit half made.
void require_analysed(const ServerState& state, const std::string& uri) {
    if (!analysed(state, uri)) {
        // kRequestFailed, not invalid parameters: the request is well formed, only the document's
        // analysis is stale.
        throw RequestError(rpc_error::kRequestFailed, uri + " could not be analysed; its text is left as it is");
    }
}

// The fields every point event starts with.
LogField uri_field(const DocumentPoint& p) { return {"uri", p.uri}; }
// The log shows the numbers the client sent, not byte columns, so a log line can be matched
// against the client's request.
LogField line_field(const DocumentPoint& p) { return {"line", p.received.line}; }
LogField col_field(const DocumentPoint& p) { return {"col", p.received.character}; }

}  // namespace

Json handle_definition(const ServerState& state, const Json& params) {
    DocumentLines lines = document_lines(state);
    // Decoding comes before the analysis check, so malformed parameters are refused even for a
    // document that is not analysed.
    const DocumentPoint at = document_point(lines, params);
    if (!analysed(state, at.uri)) return nullptr;
    const std::optional<features::Location> found =
        features::find_definition(*state.index, at.uri, at.bytes.line, at.bytes.character);
    log_event(LogLevel::debug, kTarget, "goto_definition",
              {uri_field(at), line_field(at), col_field(at), {"target", found ? found->uri : std::string("none")}});
    // The target's document is checked as well, since a location inside stale entries would name a
    // range of another text.
    if (!found || !analysed(state, found->uri)) return nullptr;
    return to_proto::location(lines, *found);
}

Json handle_references(const ServerState& state, const Json& params) {
    DocumentLines lines = document_lines(state);
    const DocumentPoint at = document_point(lines, params);
    // A missing `context` reads as an empty object, so `includeDeclaration` defaults to false.
    const Json& context = params.contains("context") ? params["context"] : Json::object();
    const bool include_declaration = context.value("includeDeclaration", false);
    if (!analysed(state, at.uri)) return nullptr;
    const std::vector<features::Location> found =
        features::find_references(*state.index, at.uri, at.bytes.line, at.bytes.character, include_declaration);
    log_event(LogLevel::debug, kTarget, "references",
              {uri_field(at), line_field(at), col_field(at), {"n", found.size()}});
    Json locations = Json::array();
    for (const features::Location& location : found) {
        // Locations in documents that are not analysed are dropped one by one, rather than
        // refusing the whole answer.
        if (analysed(state, location.uri)) locations.push_back(to_proto::location(lines, location));
    }
    // An empty list is answered as null, the same as when nothing was found.
    if (locations.empty()) return nullptr;
    return locations;
}

Json handle_hover(const ServerState& state, const Json& params) {
    DocumentLines lines = document_lines(state);
    const DocumentPoint at = document_point(lines, params);
    if (!analysed(state, at.uri)) return nullptr;
    const std::optional<features::HoverCard> card = features::compute_hover(*state.index, at.uri, at.bytes);
    log_event(LogLevel::debug, kTarget, "hover",
              {uri_field(at), line_field(at), col_field(at), {"found", card.has_value()}});
    if (!card) return nullptr;
    return Json{{"contents", {{"kind", "markdown"}, {"value", card->markdown}}},
                {"range", to_proto::range(lines, at.uri, card->range)}};
}

Json handle_completion(const ServerState& state, const Json& params) {
    DocumentLines lines = document_lines(state);
    const DocumentPoint at = document_point(lines, params);
    if (!analysed(state, at.uri)) return nullptr;
    // The feature gets the stored text alongside the byte position; the text is empty when `lines`
    // holds none.
    const std::string_view text = stored_text(lines, at.uri);
    const std::optional<std::vector<features::CompletionItem>> items =
        features::compute_completions(*state.index, at.uri, text, at.bytes.line, at.bytes.character);
    log_event(LogLevel::debug, kTarget, "completion",
              {uri_field(at), line_field(at), col_field(at), {"n", items ? items->size() : 0}});
    // No result (nullopt) is answered as null, while an empty vector becomes an empty array.
    if (!items) return nullptr;
    Json out = Json::array();
    for (const features::CompletionItem& item : *items) out.push_back(completion_item_to_json(item));
    return out;
}

Json handle_signature_help(const ServerState& state, const Json& params) {
    DocumentLines lines = document_lines(state);
    const DocumentPoint at = document_point(lines, params);
    if (!analysed(state, at.uri)) return nullptr;
    const std::string_view text = stored_text(lines, at.uri);
    const std::optional<features::SignatureHelp> help =
        features::compute_signature_help(*state.index, at.uri, text, at.bytes.line, at.bytes.character);
    // `Json(nullptr)` gives both branches of the conditional the same type.
    return help ? signature_help_to_json(*help) : Json(nullptr);
}

Json handle_code_action(const ServerState& state, const Json& params) {
    DocumentLines lines = document_lines(state);
    const std::optional<features::CodeActionParams> request = from_proto::code_action_params(params, lines);
    // Unlike the point requests, a malformed request or an unanalysed document answers an empty
    // list here, not null or an error.
    if (!request || !analysed(state, request->uri)) return Json::array();
    Json out = Json::array();
    for (const features::CodeAction& action : features::list_code_actions(*state.index, *request)) {
        // Every offered action's ranges are converted against the request's document.
        out.push_back(to_proto::code_action(lines, request->uri, action));
    }
    return out;
}

// The action keeps what the client sent; only the edit the resolution adds
// is converted, each range with the text of the document it changes.
Json handle_code_action_resolve(const ServerState& state, const Json& params) {
    std::optional<features::CodeAction> action = from_proto::code_action(params);
    // An action without a title goes back exactly as received.
    if (!action) return params;
    // Read without an edit of its own, an action comes back with one exactly
    // when the fix could be computed.
    const features::CodeAction resolved = features::resolve_code_action(*state.index, std::move(*action));
    if (!resolved.edit) return params;
    for (const auto& [uri, edits] : resolved.edit->changes) {
        // If any document the edit touches is not analysed, the action is returned without an
        // edit, so no partial edit is ever sent.
        if (!analysed(state, uri)) return params;
    }
    // Built only once an edit is known to need converting.
    DocumentLines lines = document_lines(state);
    // A copy of what the client sent: data, diagnostics and everything else return unchanged, and
    // only `edit` is added.
    Json out = params;
    out["edit"] = to_proto::workspace_edit(lines, *resolved.edit);
    return out;
}

Json handle_inlay_hint(const ServerState& state, const Json& params) {
    const std::string uri = from_proto::document_key(params);
    // `range` is required; a missing one throws before any analysis check.
    const ClientRange received = from_proto::range(params.at("range"));
    DocumentLines lines = document_lines(state);
    const Range requested = from_proto::byte_range(lines, uri, received);
    Json out = Json::array();
    // An empty array here, not null, is the answer for an unanalysed document.
    if (!analysed(state, uri)) return out;
    for (const features::InlayHint& hint : features::compute_inlay_hints(*state.index, uri, requested)) {
        // Each hint's byte position goes back to a client position against the same lines the
        // request range was read with.
        out.push_back(Json{{"position", to_proto::position(to_proto::client_position(lines, uri, hint.position))},
                           {"label", hint.label},
                           {"kind", hint.kind},
                           {"tooltip", hint.tooltip},
                           {"paddingLeft", hint.padding_left}});
    }
    return out;
}

Json handle_prepare_rename(const ServerState& state, const Json& params) {
    DocumentLines lines = document_lines(state);
    const DocumentPoint at = document_point(lines, params);
    if (!analysed(state, at.uri)) return nullptr;
    const std::optional<features::RenameTarget> target =
        features::prepare_rename_target(*state.index, at.uri, at.bytes.line, at.bytes.character);
    if (!target) return nullptr;
    // The placeholder is the current name; the range is converted against the request's document.
    return Json{{"range", to_proto::range(lines, at.uri, target->range)}, {"placeholder", target->name}};
}

Json handle_rename(const ServerState& state, const Json& params) {
    DocumentLines lines = document_lines(state);
    const DocumentPoint at = document_point(lines, params);
    // `newName` is required and must be a string; otherwise `at` or `get` throws and the request
    // is refused as invalid parameters.
    const std::string new_name = params.at("newName").get<std::string>();
    // The name is written into code and string literals as it is, so one
    // that is no identifier could break the code or inject some; refused
    // as a parameter the request cannot carry.
    if (std::optional<std::string> problem = features::check_new_name(new_name)) {
        throw RequestError(rpc_error::kInvalidParams, *problem);
    }
    // The name is checked before analysis, so a bad name is refused even for a document that is
    // not analysed.
    if (!analysed(state, at.uri)) return nullptr;
    const std::optional<features::RenameEditMap> edits =
        features::rename_symbol(*state.index, at.uri, at.bytes.line, at.bytes.character, new_name);
    if (!edits) return nullptr;
    // Every document is checked before any edit is converted, so the request fails as a whole
    // rather than answering part of a rename.
    for (const auto& [uri, list] : *edits) require_analysed(state, uri);
    Json changes = Json::object();
    for (const auto& [uri, list] : *edits) {
        Json converted = Json::array();
        for (const features::RenameEdit& edit : list) {
            converted.push_back(Json{{"range", to_proto::range(lines, uri, edit.range)}, {"newText", edit.new_text}});
        }
        // Keys go back in the client's spelling of each URI, the one `lines` maps the stored key
        // to.
        changes[lines.client_uri(uri)] = std::move(converted);
    }
    return Json{{"changes", std::move(changes)}};
}

Json handle_workspace_symbol(const ServerState& state, const Json& params) {
    const Json& query = params.contains("query") ? params["query"] : Json();
    // A missing query, or one that is not a string, searches with the empty string.
    const std::string text = query.is_string() ? query.get<std::string>() : std::string{};
    DocumentLines lines = document_lines(state);
    Json out = Json::array();
    for (const features::SymbolInformation& symbol : features::search_migration_symbols(*state.index, text)) {
        // Symbols in documents that are not analysed are skipped; the rest are still answered.
        if (!analysed(state, symbol.location.uri)) continue;
        Json item = {{"name", symbol.name},
                     {"kind", symbol.kind},
                     {"location", to_proto::location(lines, symbol.location)}};
        if (symbol.container_name) item["containerName"] = *symbol.container_name;
        out.push_back(std::move(item));
    }
    return out;
}

Json handle_diagnostic(const ServerState& state, const Json& params) {
    const std::string uri = from_proto::document_key(params);
    // A pull answers as of its moment, like any request: a list stored before
    // another document's update is computed again.
    const std::vector<Diagnostic> present = pipeline::present_document_list(*state.index, uri);
    // Always a full report with no result id. The encoding is read directly because
    // to_proto::diagnostics works from the index, not from `lines`.
    return Json{{"kind", "full"}, {"items", to_proto::diagnostics(*state.index, uri, present, encoding_of(state))}};
}

std::span<const RequestRoute> request_routes() {
    // Requests whose answers gather from every file (references, rename, resolve, workspace
    // symbols, pull diagnostics, commands) wait for the scan too; single-document requests wait
    // only for workspace analysis; lifecycle requests wait for nothing.
    static constexpr RequestRoute kRoutes[] = {
        {"initialize", handle_initialize, Awaits::nothing},
        {"shutdown", handle_shutdown, Awaits::nothing},
        {"workspace/executeCommand", handle_workspace_execute_command, Awaits::scan},
        {"textDocument/definition", handle_definition, Awaits::workspace},
        {"textDocument/references", handle_references, Awaits::scan},
        {"textDocument/hover", handle_hover, Awaits::workspace},
        {"textDocument/completion", handle_completion, Awaits::workspace},
        {"textDocument/signatureHelp", handle_signature_help, Awaits::workspace},
        {"textDocument/codeAction", handle_code_action, Awaits::workspace},
        {"codeAction/resolve", handle_code_action_resolve, Awaits::scan},
        {"textDocument/inlayHint", handle_inlay_hint, Awaits::workspace},
        {"textDocument/prepareRename", handle_prepare_rename, Awaits::workspace},
        {"textDocument/rename", handle_rename, Awaits::scan},
        {"workspace/symbol", handle_workspace_symbol, Awaits::scan},
        {"textDocument/diagnostic", handle_diagnostic, Awaits::scan},
    };
    // The table has static storage, so the returned span stays valid for the life of the program.
    return kRoutes;
}

namespace {

// Keeps `reply` among the requests a change answers, until `answer` runs;
// `answer` itself, at once, when nothing is pending.
void answer_after_analysis(const ServerState& state, const Reply& reply, std::function<void()> answer) {
    WaitingRequests& waiting = *state.waiting_requests;
    // The key is unique per registration, so forgetting one reply never removes another that waits
    // for the same analysis.
    uint64_t key = 0;
    {
        std::lock_guard lock(waiting.mutex);
        key = waiting.next_key++;
        // While registered, the reply is among those a change answers as ContentModified.
        waiting.replies.emplace(key, reply);
    }
    // Captures the waiting_requests handle by value, together with the key, because the callback
    // may run on a worker after this function has returned.
    const auto forget = [shared = state.waiting_requests, key] {
        std::lock_guard lock(shared->mutex);
        shared->replies.erase(key);
    };
    // A true result means the callback was queued to run after pending analysis; a false one means
    // nothing was pending, so the answer is given below on this thread.
    if (after_workspace_analysis(state, [forget, answer] {
            // The reply leaves the waiting set before the answer is computed and sent.
            forget();
            answer();
        })) {
        return;
    }
    forget();
    answer();
}

}  // namespace

void await_analysis(const ServerState& state, const RequestRoute& route, const Reply& reply,
                    std::function<void()> answer) {
    switch (route.awaits) {
        // Runs on the calling thread, with no registration in WaitingRequests.
        case Awaits::nothing: return answer();
        case Awaits::workspace: return answer_after_analysis(state, reply, std::move(answer));
        case Awaits::scan:
            // A change while the scan runs is seen when the answer is
            // computed, which is then ContentModified.
            return after_workspace_scan(state, [state, reply, answer = std::move(answer)] {
                // Runs after the scan, so the reply is registered only from then on. State and
                // reply are captured by value because this runs later.
                answer_after_analysis(state, reply, answer);
            });
    }
}

std::span<const NotificationRoute> notification_routes() {
    // Every route but `initialized` overtakes waiting requests, because each of them changes the
    // texts or files requests read.
    static constexpr NotificationRoute kRoutes[] = {
        {"initialized", handle_initialized, false},
        {"textDocument/didOpen", handle_did_open, true},
        {"textDocument/didChange", handle_did_change, true},
        {"textDocument/didSave", handle_did_save, true},
        {"textDocument/didClose", handle_did_close, true},
        {"workspace/didChangeWatchedFiles", handle_workspace_did_change_watched_files, true},
    };
    return kRoutes;
}

}  // namespace tavrik::server
