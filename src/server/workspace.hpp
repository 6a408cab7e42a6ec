// The workspace on disk: the scan that reads every model and migration file
// once after initialisation, and the handling of watched-file changes
// (configuration reloads, created, changed and deleted files).
#pragma once

#include <functional>
#include <string>

#include "server/state.hpp"

namespace tavrik::server {

// Loads the configuration of `root_uri`, runs the first pass on every file
// with a marker that the editor does not have open, then one second pass.
// Runs to its end on the calling thread.
void scan_workspace_task(const ServerState& state, const std::string& root_uri, bool refresh_inlay_hints);

// Runs scan_workspace_task on a worker; the scan announced ends at once when
// the server has stopped.
void spawn_workspace_scan(const ServerState& state, const std::string& root_uri, bool refresh_inlay_hints);

// Marks the scan under way, from `initialized` on (the scan itself may start
// only once the client has answered the watchers' registration).
void announce_workspace_scan(const ServerState& state);

// Calls `then` once the workspace scan has stored every file it read: now,
// on this thread, when no scan is under way, else later from the scan's
// worker.
void after_workspace_scan(const ServerState& state, std::function<void()> then);

// Logs, then handles the changes in order in a lane of their own and
// schedules the second pass.
void handle_workspace_did_change_watched_files(const ServerState& state, const Json& params);

}  // namespace tavrik::server
