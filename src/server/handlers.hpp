// The request and notification handlers of the language server, routed by
// method name through one table each. A handler reads the request through
// from_proto (positions become byte columns), calls one feature over the
// index and writes the answer through to_proto (byte columns become the
// negotiated encoding).
#pragma once

#include <span>
#include <string_view>

#include "server/connection.hpp"
#include "server/state.hpp"

namespace tavrik::server {

// A request handler's answer is its result. Parameters that do not decode
// are refused by the connection; a handler that refuses a request throws
// RequestError with the error to answer.
using RequestFunction = Json (*)(const ServerState& state, const Json& params);
using NotificationFunction = void (*)(const ServerState& state, const Json& params);

// What a request waits for before it runs: nothing, or the first passes of
// the changes sent before it, of every document.
enum class Awaits { nothing, workspace };

struct RequestRoute {
    std::string_view method;
    RequestFunction handle;
    Awaits awaits = Awaits::nothing;
};

struct NotificationRoute {
    std::string_view method;
    NotificationFunction handle;
};

// Every method the server serves; the connection answers the others. Each
// handler is named `handle_` and its method in snake case, `textDocument/`
// left out: `textDocument/didChange` is `handle_did_change`,
// `workspace/symbol` is `handle_workspace_symbol`.
std::span<const RequestRoute> request_routes();

// Returns once what `route` awaits is analysed. Runs on the serving thread
// before the handler, so the handler sees the index as every notification
// sent before the request left it, and the text no later one has changed.
void await_analysis(const ServerState& state, const RequestRoute& route);
std::span<const NotificationRoute> notification_routes();

Json handle_definition(const ServerState& state, const Json& params);
Json handle_references(const ServerState& state, const Json& params);
Json handle_hover(const ServerState& state, const Json& params);
Json handle_completion(const ServerState& state, const Json& params);
Json handle_signature_help(const ServerState& state, const Json& params);
Json handle_code_action(const ServerState& state, const Json& params);
Json handle_code_action_resolve(const ServerState& state, const Json& params);
Json handle_inlay_hint(const ServerState& state, const Json& params);
Json handle_prepare_rename(const ServerState& state, const Json& params);
Json handle_rename(const ServerState& state, const Json& params);
Json handle_workspace_symbol(const ServerState& state, const Json& params);
Json handle_diagnostic(const ServerState& state, const Json& params);

}  // namespace tavrik::server
