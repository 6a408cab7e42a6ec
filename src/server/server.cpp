#include "server/server.hpp"

namespace tavrik::server {

// Placeholder until the server state lands.
int run_language_server() { return 0; }

}  // namespace tavrik::server
