// The language-server road: logging, the server state and the protocol loop
// over standard input and output.
#pragma once

namespace tavrik::server {

// Serves until the input ends or `exit` arrives; returns the process status.
int run_language_server();

}  // namespace tavrik::server
