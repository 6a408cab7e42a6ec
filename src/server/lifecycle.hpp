// The language server's lifecycle: initialize with the announced
// capabilities, initialized (watchers and the workspace scan), shutdown, and
// the schema command.
#pragma once

#include "server/connection.hpp"
#include "server/state.hpp"

namespace tavrik::server {

Json handle_initialize(const ServerState& state, const Json& params);
void handle_initialized(const ServerState& state, const Json& params);
Json handle_shutdown(const ServerState& state, const Json& params);
Json handle_workspace_execute_command(const ServerState& state, const Json& params);

}  // namespace tavrik::server
