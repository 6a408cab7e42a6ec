/*
 * Implements the lifecycle requests: initialize, initialized, shutdown and the one workspace
 * command. handle_initialize records the workspace root, the negotiated position encoding and
 * three client capability flags in ServerState, and answers with the server's capabilities.
 * handle_initialized reads those back. It announces the workspace scan when there is a root, then
 * starts it at once, or only after the client has answered a file-watcher registration when
 * dynamic registration was offered. handle_shutdown takes the pending analysis handle and aborts
 * it.
 */
#include "server/lifecycle.hpp"

#include <utility>

#include "schema/schema.hpp"
#include "server/workspace.hpp"
#include "util/logging.hpp"
#include "util/positions.hpp"

namespace tavrik::server {

using util::LogLevel;
using util::log_event;

namespace {

constexpr std::string_view kTarget = "tavrik::server";

// A member of an object, or null when the value is no object or lacks it.
const Json& member(const Json& value, std::string_view key) {
    // A static null lets a missing member be returned by reference, without a temporary.
    static const Json null_value;
    if (!value.is_object()) return null_value;
    auto it = value.find(key);
    return it == value.end() ? null_value : *it;
}

// Any missing or non-object step yields null, so a deep lookup never throws: with params
// `{"capabilities":{}}`, the keys capabilities, general, positionEncodings end at null.
const Json& path(const Json& value, std::initializer_list<std::string_view> keys) {
    const Json* at = &value;
    for (std::string_view key : keys) at = &member(*at, key);
    return *at;
}

// UTF-8 when the client offers it, wherever in its list; UTF-16 otherwise.
util::PositionEncoding negotiated_encoding(const Json& params) {
    const Json& encodings = path(params, {"capabilities", "general", "positionEncodings"});
    if (!encodings.is_array()) return util::PositionEncoding::utf16;
    // With `["utf-16","utf-8"]`, the second entry returns UTF-8; entries that are not strings are
    // skipped.
    for (const Json& entry : encodings) {
        if (entry.is_string() &&
            util::position_encoding_named(entry.get_ref<const std::string&>()) == util::PositionEncoding::utf8) {
            return util::PositionEncoding::utf8;
        }
    }
    return util::PositionEncoding::utf16;
}

// Only a real boolean true counts; the string "true" or a missing value gives false.
bool is_true(const Json& value) { return value.is_boolean() && value.get<bool>(); }

std::optional<std::string> chosen_root(const Json& params) {
    const Json& folders = member(params, "workspaceFolders");
    // Only the first workspace folder is used. An empty array, or a first folder whose `uri` is
    // not a string, falls back to `rootUri`.
    if (folders.is_array() && !folders.empty()) {
        const Json& uri = member(folders.front(), "uri");
        if (uri.is_string()) return uri.get<std::string>();
    }
    const Json& root = member(params, "rootUri");
    if (root.is_string()) return root.get<std::string>();
    return std::nullopt;
}

Json capabilities(util::PositionEncoding encoding) {
    return Json{
        {"positionEncoding", util::position_encoding_name(encoding)},
        {"textDocumentSync", 2},
        {"hoverProvider", true},
        {"completionProvider",
         {{"resolveProvider", false}, {"triggerCharacters", Json::array({".", "\"", "'", "(", ","})}}},
        {"signatureHelpProvider", {{"triggerCharacters", Json::array({"(", ","})}}},
        {"definitionProvider", true},
        {"referencesProvider", true},
        {"workspaceSymbolProvider", Json::object()},
        {"codeActionProvider", {{"codeActionKinds", Json::array({"quickfix", "refactor"})}, {"resolveProvider", true}}},
        {"renameProvider", {{"prepareProvider", true}}},
        {"executeCommandProvider", {{"commands", Json::array({"tavrik.showSchema"})}}},
        {"inlayHintProvider", true},
        {"diagnosticProvider",
         {{"identifier", "tavrik"}, {"interFileDependencies", true}, {"workspaceDiagnostics", false}}},
    };
}

std::optional<std::string> workspace_root(const ServerState& state) {
    // Copied out under the lock, since handle_initialize writes the root under the same mutex.
    std::lock_guard lock(state.workspace_root->mutex);
    return state.workspace_root->uri;
}

void start_scan(const ServerState& state) {
    const std::optional<std::string> root = workspace_root(state);
    // Without a root there is no scan at all.
    if (!root) return;
    log_event(LogLevel::info, kTarget, "workspace scan starting: root=" + *root);
    // The client's inlay-hint refresh support, stored by handle_initialize, is passed to the scan.
    spawn_workspace_scan(state, *root, state.inlay_hint_refresh->load());
}

}  // namespace

Json handle_initialize(const ServerState& state, const Json& params) {
    const Json& name = path(params, {"clientInfo", "name"});
    log_event(LogLevel::info, kTarget,
              "initialize: client=" + (name.is_string() ? name.get<std::string>() : std::string("unknown")));
    {
        std::lock_guard lock(state.workspace_root->mutex);
        // Set under the lock that workspace_root reads with.
        state.workspace_root->uri = chosen_root(params);
    }
    const util::PositionEncoding encoding = negotiated_encoding(params);
    state.position_encoding->store(encoding);
    state.inlay_hint_refresh->store(is_true(path(params, {"capabilities", "workspace", "inlayHint", "refreshSupport"})));
    state.diagnostic_refresh->store(
        is_true(path(params, {"capabilities", "workspace", "diagnostics", "refreshSupport"})));
    state.watcher_registration->store(
        is_true(path(params, {"capabilities", "workspace", "didChangeWatchedFiles", "dynamicRegistration"})));

    Json result = {{"capabilities", capabilities(encoding)},
                   {"serverInfo", {{"name", "tavrik"}, {"version", TAVRIK_VERSION}}}};
    // UTF-8 is also named under `offsetEncoding`; UTF-16 is never written there.
    if (encoding == util::PositionEncoding::utf8) result["offsetEncoding"] = util::position_encoding_name(encoding);
    return result;
}

void handle_initialized(const ServerState& state, const Json&) {
    // 3 is the protocol's Info message type.
    state.client.log_message(3, "tavrik initialized");
    // Requests sent from now on wait for the scan, even while the watchers'
    // registration holds its start back.
    if (workspace_root(state)) announce_workspace_scan(state);
    // Without dynamic registration, no watchers are requested and the scan starts right away.
    if (!state.watcher_registration->load()) {
        start_scan(state);
        return;
    }
    Json watchers = Json::array();
    for (const char* glob : {"**/*.py", "**/pyproject.toml", "**/tavrik.toml", "**/alembic.ini"}) {
        watchers.push_back(Json{{"globPattern", glob}});
    }
    const Json registration = {{"registrations",
                                Json::array({Json{{"id", "watch-python-files"},
                                                  {"method", "workspace/didChangeWatchedFiles"},
                                                  {"registerOptions", {{"watchers", std::move(watchers)}}}}})}};
    // The reply arrives on the reading thread; the scan starts only after it,
    // so it never runs before the watchers are in place.
    state.client.request("client/registerCapability", registration, [state](ClientResponse response) {
        if (!response.ok()) {
            // A refused registration is only logged; the scan still starts, without file watchers.
            log_event(LogLevel::warn, kTarget, "could not register file watcher: " + response.error->message);
        }
        start_scan(state);
    });
}

Json handle_shutdown(const ServerState& state, const Json&) {
    log_event(LogLevel::info, kTarget, "shutdown");
    AbortHandle pending;
    {
        std::lock_guard lock(state.pending_analysis->mutex);
        // The handle is swapped for an empty one under the lock and aborted outside it; a second
        // shutdown aborts that empty handle.
        pending = std::exchange(state.pending_analysis->handle, AbortHandle{});
    }
    pending.abort();
    return nullptr;
}

Json handle_workspace_execute_command(const ServerState& state, const Json& params) {
    const Json& command = member(params, "command");
    // Any other command, or one that is not a string, is answered with null.
    if (!command.is_string() || command.get_ref<const std::string&>() != "tavrik.showSchema") return nullptr;
    const Json& arguments = member(params, "arguments");
    std::string format = "mermaid";
    // The first argument names the format when it is a string; otherwise mermaid is used.
    if (arguments.is_array() && !arguments.empty() && arguments.front().is_string()) {
        format = arguments.front().get<std::string>();
    }
    return schema::render_schema(*state.index, schema::schema_format_from_name(format));
}

}  // namespace tavrik::server
