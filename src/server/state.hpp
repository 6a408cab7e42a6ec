// The language server's one state record: the index, the lanes of work, the
// pending second pass and the options the client announced.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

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
    std::optional<DocumentLane> watched_files;

    void clear();
};

// The requests that wait for analysis off the serving thread. The serving
// thread counts every change of what requests read (a document's text, a
// file on disk) as it takes it, before it applies it: a request that started
// waiting before a change answers ContentModified, at once, never with what
// the index holds after it.
struct WaitingRequests {
    std::atomic<uint64_t> changes{0};
    std::mutex mutex;
    uint64_t next_key = 0;
    std::unordered_map<uint64_t, Reply> replies;  // guarded by `mutex`
};

// The workspace scan, from `initialized` until every file it read is stored:
// requests that read the whole workspace wait for it, and a document's
// first list is left to the scan's second pass meanwhile.
struct ScanProgress {
    std::mutex mutex;
    bool running = false;
    std::vector<std::function<void()>> waiting;  // run once it ends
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
    std::shared_ptr<std::atomic<bool>> diagnostic_refresh;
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
    std::shared_ptr<WaitingRequests> waiting_requests;
    std::shared_ptr<ScanProgress> scan;
};

ServerState new_server_state(Client client, std::shared_ptr<TaskRunner> tasks);

// The passes' view of the state: publishing converts each list with the
// stored text of its document just before it is sent.
pipeline::PassContext pass_context(const ServerState& state);

}  // namespace tavrik::server
