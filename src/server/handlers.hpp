// The request and notification handlers of the language server, routed by
// method name through one table each. A handler reads the request through
// from_proto (positions become byte columns), calls one feature over the
// index and writes the answer through to_proto (byte columns become the
// negotiated encoding).
#pragma once

#include <functional>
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

// What a request waits for before it runs: nothing; the first passes of the
// changes sent before it, of every document, and the disk changes announced
// before it; or that and the workspace scan, for a request whose answer
// gathers from every file (a rename, references).
enum class Awaits { nothing, workspace, scan };

struct RequestRoute {
    std::string_view method;
    RequestFunction handle;
    Awaits awaits = Awaits::nothing;
};

struct NotificationRoute {
    std::string_view method;
    NotificationFunction handle;
    // It changes what requests read (a document's text, a file on disk): the
    // requests still waiting are overtaken before it is applied.
    bool overtakes = false;
};

// Every method the server serves; the connection answers the others. Each
// handler is named `handle_` and its method in snake case, `textDocument/`
// left out: `textDocument/didChange` is `handle_did_change`,
// `workspace/symbol` is `handle_workspace_symbol`.
std::span<const RequestRoute> request_routes();

// Calls `answer` once what `route` awaits is analysed, so the handler sees
// the index as every notification sent before the request left it: at once,
// on the serving thread, when nothing is pending; else later from a worker,
// while the serving thread reads on. A request still waiting when a change
// comes (overtake_waiting_requests) is answered ContentModified through
// `reply` then, and `answer` must find that out from the count of changes.
void await_analysis(const ServerState& state, const RequestRoute& route, const Reply& reply,
                    std::function<void()> answer);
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
