// Document synchronisation: the stored text of each document kept current in
// the order the notifications arrive, the first pass after every change in
// one ordered lane per document, the debounced second pass, and the waits
// that let a request see the analysis of every change sent before it.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "server/state.hpp"

namespace tavrik::server {

// The quiet time after the last document task before the second pass runs.
inline constexpr std::chrono::milliseconds kAnalysisDebounce{300};

// Each applies its text change before it returns, on the serving thread, so
// the next message already sees it; the analysis runs in the document's lane.
void handle_did_open(const ServerState& state, const Json& params);
void handle_did_change(const ServerState& state, const Json& params);
void handle_did_save(const ServerState& state, const Json& params);
void handle_did_close(const ServerState& state, const Json& params);

void mark_document_open(WorkspaceIndex& index, const std::string& uri);

// The document's lane, created on first use; none once the server stopped.
std::optional<DocumentLane> document_lane(const ServerState& state, const std::string& uri);

// Posts `task` to the document's lane; false when the server has stopped.
bool post_document_task(const ServerState& state, const std::string& uri, std::function<void()> task);

// Runs `job` in the document's lane and waits for it; false when it did not
// run to its end. The job must own what it touches (see TaskRunner).
bool run_in_document_lane(const ServerState& state, const std::string& uri, std::function<void()> job);

// Whether the workspace scan would list the file `uri` (see
// `pipeline::is_walked_path`); none is without a workspace root. A text read
// from disk for a file it would not list stays out of the index.
bool listed_by_workspace_scan(const ServerState& state, const std::string& uri);

// Stores `text`, read from disk, as the document's text unless the editor
// has the document open; returns whether it did.
bool store_disk_text(const ServerState& state, const std::string& uri, std::string text);

// Forgets a document the editor does not have open, with an empty list
// published for it; false, changing nothing, when it is open.
bool remove_closed_document(const ServerState& state, const std::string& uri);

// Calls `then` on a worker once the tasks posted so far to every document's
// lane and to the watched files' lane are over; false, calling nothing, when
// none has any. `then` is dropped uncalled when the server stops first.
bool after_workspace_analysis(const ServerState& state, std::function<void()> then);

// Posts `task` to the watched files' lane, counted as the document lanes'
// tasks are, so requests sent after it wait for it; false when the server
// has stopped.
bool post_watched_files_task(const ServerState& state, std::function<void()> task);

// Answers every request that waits for analysis with ContentModified and
// counts a change, so that none still waiting answers from the index after
// it: called by the serving thread before it applies a change of what
// requests read.
void overtake_waiting_requests(const ServerState& state);

// Starts a second pass `kAnalysisDebounce` from now and aborts the pending
// one; a pass whose generation has moved on by the time it wakes skips itself.
void schedule_document_analysis(const ServerState& state, bool refresh_inlay_hints);

// Makes the pending second pass out of date, since a document has just
// changed: asleep, it skips itself when it wakes; running, it stops before
// its next document. The document's task schedules the next one.
void supersede_document_analysis(const ServerState& state);

}  // namespace tavrik::server
