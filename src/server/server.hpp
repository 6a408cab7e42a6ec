// The language-server road: logging, the server state and the protocol loop
// over standard input and output.
#pragma once

#include "server/connection.hpp"
#include "server/state.hpp"
#include "server/task_runner.hpp"

namespace tavrik::server {

// Serves until the input ends or `exit` arrives; returns the process status:
// 1 after an `exit` that no `shutdown` came before, else 0.
int run_language_server();

// The same loop over any byte streams, without installing logging (the
// caller decides); the status as above, or the runtime failure status.
int serve_language_server(ByteSource input, ByteSink output);

// A new server state whose every method is routed on `connection`.
ServerState build_lsp_service(Connection& connection, std::shared_ptr<TaskRunner> tasks);

}  // namespace tavrik::server
