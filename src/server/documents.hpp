// Document synchronisation: the stored text of each document kept current
// through one ordered lane per document, the first pass after every change,
// and the debounced second pass.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "server/state.hpp"

namespace tavrik::server {

// The quiet time after the last document task before the second pass runs.
inline constexpr std::chrono::milliseconds kAnalysisDebounce{300};

void did_open(const ServerState& state, const Json& params);
void did_change(const ServerState& state, const Json& params);
void did_save(const ServerState& state, const Json& params);
void did_close(const ServerState& state, const Json& params);

void mark_document_open(WorkspaceIndex& index, const std::string& uri);

// The document's lane, created on first use; none once the server stopped.
// Work posted to one lane runs one task at a time, in the order posted.
std::optional<Strand> get_document_lock(const ServerState& state, const std::string& uri);

// Starts a second pass `kAnalysisDebounce` from now and aborts the pending
// one; a pass whose generation has moved on by the time it wakes skips itself.
void schedule_document_analysis(const ServerState& state, bool refresh_inlay_hints);

}  // namespace tavrik::server
