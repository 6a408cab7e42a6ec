// The language server's one state record: the index, the lanes of work, the
// pending second pass and the options the client announced.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "index/concurrent_map.hpp"
#include "index/index.hpp"
#include "pipeline/passes.hpp"
#include "server/connection.hpp"
#include "server/runtime.hpp"
#include "server/task_runner.hpp"
#include "util/positions.hpp"

namespace tavrik::server {

// The pending debounced second pass; an empty handle means none.
struct PendingAnalysis {
    std::mutex mutex;
    AbortHandle handle;
};

struct WorkspaceRoot {
    std::mutex mutex;
    std::optional<std::string> uri;
};

// One document's ordered lane: tasks posted to it run one at a time, in the
// order posted. `pending` counts the tasks posted and not yet over, so a
// request about the document waits for the lane only when it has work.
struct DocumentLane {
    Lane lane;
    std::shared_ptr<std::atomic<std::size_t>> pending;
    // The flag of the first pass of the document's latest text: a newer text
    // raises it, so that pass skips itself or stops its parse, and what a
    // request waits for is only the analysis of the latest text.
    struct LatestText {
        std::mutex mutex;
        std::shared_ptr<parsing::CancelFlag> superseded;
    };
    std::shared_ptr<LatestText> latest;
};

// The ordered lanes of work: one per document URI, entries never removed,
// and one for the watched-file notifications. Lanes must not outlive the
// runtime that made them, so the server empties this before the runtime goes,
// stopping the first pass of every document's latest text on the way.
struct DocumentLanes {
    ConcurrentMap<DocumentLane> documents;
    std::mutex watched_files_mutex;
    std::optional<Lane> watched_files;

    void clear();
};

// Every field is its own shared handle, so a task keeps only what it needs
// after the handler that spawned it has returned. Copies share everything.
struct ServerState {
    Client client;
    SharedIndex index;
    std::shared_ptr<std::atomic<uint64_t>> analysis_generation;
    std::shared_ptr<std::atomic<util::PositionEncoding>> position_encoding;
    std::shared_ptr<PendingAnalysis> pending_analysis;
    std::shared_ptr<std::atomic<bool>> inlay_hint_refresh;
    std::shared_ptr<std::atomic<bool>> watcher_registration;
    std::shared_ptr<DocumentLanes> document_lanes;
    // Who may write a document's stored text: the editor while it has the
    // document open, the disk otherwise. The test of `open_uris` and the
    // write of the text happen under this lock, on both sides, so a text
    // read from disk never lands over the editor's.
    std::shared_ptr<std::mutex> text_writer;
    std::shared_ptr<WorkspaceRoot> workspace_root;
    // How tasks reach the runtime; refuses work once serving has ended.
    std::shared_ptr<TaskRunner> tasks;
};

ServerState new_server_state(Client client, std::shared_ptr<TaskRunner> tasks);

// The passes' view of the state: publishing converts each list with the
// stored text of its document just before it is sent.
pipeline::PassContext pass_context(const ServerState& state);

}  // namespace tavrik::server
