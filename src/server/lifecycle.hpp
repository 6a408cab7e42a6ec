// The language server's lifecycle: initialize with the announced
// capabilities, initialized (watchers and the workspace scan), shutdown, and
// the schema command.
#pragma once

#include "server/connection.hpp"
#include "server/state.hpp"

namespace tavrik::server {

Json initialize(const ServerState& state, const Json& params);
void initialized(const ServerState& state, const Json& params);
Json shutdown(const ServerState& state, const Json& params);
Json execute_command(const ServerState& state, const Json& params);

}  // namespace tavrik::server
