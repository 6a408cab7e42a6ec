#include "server/documents.hpp"

#include <filesystem>
#include <utility>
#include <vector>

#include <malloc.h>

#include "pipeline/passes.hpp"
#include "pipeline/scan.hpp"
#include "pipeline/source_files.hpp"
#include "server/from_proto.hpp"
#include "util/logging.hpp"
#include "util/paths.hpp"
#include "util/positions.hpp"

namespace tavrik::server {

using util::LogLevel;
using util::log_event;

namespace {

constexpr std::string_view kTarget = "tavrik::server";

// A document closed with a text at least this large gives its heap back:
// its tree and the copies of its text made while it was edited leave
// hundreds of megabytes of free chunks behind, which the allocator keeps.
constexpr std::size_t kTrimAfterClosingBytes = std::size_t{1} << 20;

// Counts a task of a lane from its posting until it has run, or until it is
// dropped unrun because the server stopped.
class PendingTask {
public:
    explicit PendingTask(std::shared_ptr<std::atomic<std::size_t>> pending) : pending_(std::move(pending)) {
        pending_->fetch_add(1);
    }
    ~PendingTask() { over(); }
    PendingTask(const PendingTask&) = delete;
    PendingTask& operator=(const PendingTask&) = delete;

    void over() {
        if (!counted_) return;
        counted_ = false;
        pending_->fetch_sub(1);
    }

private:
    std::shared_ptr<std::atomic<std::size_t>> pending_;
    bool counted_ = true;
};

std::function<void()> counted(const DocumentLane& lane, std::function<void()> task) {
    auto mark = std::make_shared<PendingTask>(lane.pending);
    return [mark, task = std::move(task)] {
        task();
        mark->over();
    };
}

// Raises the flag of the first pass of the document's previous text and
// returns the flag of the one about to be posted for its new text.
std::shared_ptr<parsing::CancelFlag> supersede_first_pass(const ServerState& state, const std::string& uri) {
    auto flag = std::make_shared<parsing::CancelFlag>(0);
    const std::optional<DocumentLane> lane = document_lane(state, uri);
    if (!lane) return flag;
    std::shared_ptr<parsing::CancelFlag> previous;
    {
        std::lock_guard lock(lane->latest->mutex);
        previous = std::exchange(lane->latest->superseded, flag);
    }
    if (previous) previous->store(1);
    return flag;
}

void analyse_document(const ServerState& state, const std::string& uri, std::string text, bool refresh,
                      const std::shared_ptr<parsing::CancelFlag>& superseded) {
    // A text with syntax errors (nearly every one typed) is first analysed
    // from the tree of the previous text as the reparse leaves it: requests
    // waiting for this pass get the edited text's analysis without waiting
    // for a parse of the whole text from scratch.
    const auto kept = std::make_shared<const std::string>(text);
    const bool provisional =
        pipeline::run_pass1(uri, std::move(text), pass_context(state), superseded, parsing::ErrorTrees::Keep);
    if (superseded->load() != 0) return;
    if (!provisional) {
        schedule_document_analysis(state, refresh);
        return;
    }
    // Then the text is analysed again, parsed afresh, to what `check` gives.
    // That pass runs in the lane, behind what is queued, but counts for no
    // wait: a request waits for it only when a newer text follows it, which
    // stops it. A superseded pass leaves the scheduling to the pass of the
    // newer text.
    const std::optional<DocumentLane> lane = document_lane(state, uri);
    if (!lane) return;
    state.tasks->post(lane->lane, [state, uri, kept, refresh, superseded] {
        pipeline::run_pass1(uri, *kept, pass_context(state), superseded);
        if (superseded->load() == 0) schedule_document_analysis(state, refresh);
    });
}

// Posts the first pass of `text`, the text the notification just stored.
// Every keystroke posts one; a pass whose text a newer one has replaced by
// the time it runs skips itself, so typing never queues up parses.
void post_analysis(const ServerState& state, const std::string& uri, std::string text) {
    supersede_document_analysis(state);
    const bool refresh = state.inlay_hint_refresh->load();
    std::shared_ptr<parsing::CancelFlag> superseded = supersede_first_pass(state, uri);
    post_document_task(state, uri, [state, uri, text = std::move(text), refresh, superseded]() mutable {
        analyse_document(state, uri, std::move(text), refresh, superseded);
    });
}

// A closed document as the workspace scan would take it from disk: the
// file's text when it can be read and holds a model or migration marker, or
// names a class of the workspace as a base.
std::optional<std::string> disk_text(const std::string& uri, const WorkspaceIndex& index) {
    std::optional<std::filesystem::path> path = util::file_uri_to_path(uri);
    if (!path) return std::nullopt;
    std::optional<std::string> text = pipeline::read_python_source(*path);
    if (!text || (!pipeline::is_model_source(*text, index) && !pipeline::has_migration_marker(*text))) {
        return std::nullopt;
    }
    return text;
}

}  // namespace

void mark_document_open(WorkspaceIndex& index, const std::string& uri) { index.open_uris.insert(uri); }

bool listed_by_workspace_scan(const ServerState& state, const std::string& uri) {
    std::optional<std::string> root;
    {
        std::lock_guard lock(state.workspace_root->mutex);
        root = state.workspace_root->uri;
    }
    if (!root) return false;
    const std::optional<std::filesystem::path> root_path = util::file_uri_to_path(*root);
    const std::optional<std::filesystem::path> path = util::file_uri_to_path(uri);
    return root_path && path && pipeline::is_walked_path(*root_path, *path);
}

std::optional<DocumentLane> document_lane(const ServerState& state, const std::string& uri) {
    if (std::optional<DocumentLane> lane = state.document_lanes->documents.get(uri)) return lane;
    std::optional<Lane> fresh = state.tasks->make_lane();
    if (!fresh) return std::nullopt;
    // Two callers racing on first use both end up with the one stored.
    state.document_lanes->documents.insert_if_absent(
        uri, DocumentLane{*fresh, std::make_shared<std::atomic<std::size_t>>(0),
                          std::make_shared<DocumentLane::LatestText>()});
    return state.document_lanes->documents.get(uri);
}

bool post_document_task(const ServerState& state, const std::string& uri, std::function<void()> task) {
    std::optional<DocumentLane> lane = document_lane(state, uri);
    return lane && state.tasks->post(lane->lane, counted(*lane, std::move(task)));
}

bool run_in_document_lane(const ServerState& state, const std::string& uri, std::function<void()> job) {
    std::optional<DocumentLane> lane = document_lane(state, uri);
    return lane && state.tasks->run_in_lane(lane->lane, counted(*lane, std::move(job)));
}

bool store_disk_text(const ServerState& state, const std::string& uri, std::string text) {
    std::lock_guard lock(*state.text_writer);
    if (state.index->open_uris.contains(uri)) return false;
    const auto update = state.index->update_moment();
    store_document_text(*state.index, uri, std::move(text));
    return true;
}

bool remove_closed_document(const ServerState& state, const std::string& uri) {
    {
        std::lock_guard lock(*state.text_writer);
        if (state.index->open_uris.contains(uri)) return false;
        const auto update = state.index->update_moment();
        remove_file_from_index(*state.index, uri);
    }
    const std::lock_guard publishing(state.index->publishing);
    pass_context(state).publish(uri, {}, nullptr);
    return true;
}

namespace {

// The lanes with tasks not yet over: the documents', and the watched files'.
std::vector<DocumentLane> busy_lanes(const ServerState& state) {
    std::vector<DocumentLane> busy;
    state.document_lanes->documents.for_each([&busy](const std::string&, const DocumentLane& lane) {
        if (lane.pending->load() != 0) busy.push_back(lane);
    });
    std::lock_guard lock(state.document_lanes->watched_files_mutex);
    const std::optional<DocumentLane>& watched = state.document_lanes->watched_files;
    if (watched && watched->pending->load() != 0) busy.push_back(*watched);
    return busy;
}

}  // namespace

bool after_workspace_analysis(const ServerState& state, std::function<void()> then) {
    const std::vector<DocumentLane> busy = busy_lanes(state);
    if (busy.empty()) return false;
    struct Countdown {
        Countdown(std::size_t marks, std::function<void()> next) : left(marks), then(std::move(next)) {}
        std::atomic<std::size_t> left;
        std::function<void()> then;
    };
    auto countdown = std::make_shared<Countdown>(busy.size(), std::move(then));
    // Each mark runs behind everything posted to its lane before it; the
    // last one hands `then` to a worker of its own, so no lane waits for it.
    for (const DocumentLane& lane : busy) {
        state.tasks->post(lane.lane, [tasks = state.tasks, countdown] {
            if (countdown->left.fetch_sub(1) == 1) tasks->spawn(std::move(countdown->then));
        });
    }
    return true;
}

bool post_watched_files_task(const ServerState& state, std::function<void()> task) {
    std::optional<DocumentLane> lane;
    {
        DocumentLanes& lanes = *state.document_lanes;
        std::lock_guard lock(lanes.watched_files_mutex);
        if (!lanes.watched_files) {
            if (std::optional<Lane> fresh = state.tasks->make_lane()) {
                lanes.watched_files = DocumentLane{*fresh, std::make_shared<std::atomic<std::size_t>>(0),
                                                   std::make_shared<DocumentLane::LatestText>()};
            }
        }
        lane = lanes.watched_files;
    }
    return lane && state.tasks->post(lane->lane, counted(*lane, std::move(task)));
}

void overtake_waiting_requests(const ServerState& state) {
    WaitingRequests& waiting = *state.waiting_requests;
    std::unordered_map<uint64_t, Reply> overtaken;
    {
        std::lock_guard lock(waiting.mutex);
        waiting.changes.fetch_add(1);
        overtaken.swap(waiting.replies);
    }
    for (auto& [key, reply] : overtaken) reply.error(rpc_error::kContentModified, "the content changed");
}

namespace {

// The documents whose extraction looked up an alias that changed or went
// since are extracted again from their stored texts, each in its own lane;
// the second pass then follows their models.
void reanalyse_alias_readers(const ServerState& state, bool refresh_inlay_hints) {
    for (const std::string& uri : take_alias_readers_out_of_date(*state.index)) {
        if (state.tasks->stopping()) return;
        post_document_task(state, uri, [state, uri, refresh_inlay_hints] {
            std::optional<std::string> text = state.index->file_texts.get(uri);
            if (!text) return;
            pipeline::run_pass1(uri, std::move(*text), pass_context(state));
            schedule_document_analysis(state, refresh_inlay_hints);
        });
    }
}

}  // namespace

void schedule_document_analysis(const ServerState& state, bool refresh_inlay_hints) {
    reanalyse_alias_readers(state, refresh_inlay_hints);
    AbortHandle previous;
    {
        // The generation is taken under the pending pass's lock: documents
        // schedule from several lanes at once, and the pass left pending must
        // be the one with the latest generation, or every pending pass skips.
        std::lock_guard lock(state.pending_analysis->mutex);
        const uint64_t generation = state.analysis_generation->fetch_add(1) + 1;
        AbortHandle next = state.tasks->spawn_after(
            kAnalysisDebounce, [state, generation, refresh_inlay_hints](const AbortHandle& self) {
                if (state.analysis_generation->load() != generation) return;
                // A newer scheduling, or a change on its way to one, makes the
                // rest of this pass out of date.
                pipeline::run_pass2_relink(pass_context(state), refresh_inlay_hints, [&] {
                    return self.aborted() || state.analysis_generation->load() != generation ||
                           state.tasks->stopping();
                });
            });
        previous = std::exchange(state.pending_analysis->handle, std::move(next));
    }
    previous.abort();
}

void supersede_document_analysis(const ServerState& state) { state.analysis_generation->fetch_add(1); }

void handle_did_open(const ServerState& state, const Json& params) {
    const std::string uri = from_proto::document_key(params);
    std::string text = params.at("textDocument").at("text").get<std::string>();
    log_event(LogLevel::debug, kTarget, "did_open", {{"uri", uri}, {"bytes", text.size()}});
    {
        std::lock_guard lock(*state.text_writer);
        const auto update = state.index->update_moment();
        mark_document_open(*state.index, uri);
        // Kept after the document closes: what is published about it later
        // must replace what the client holds under its spelling.
        state.index->client_uris.insert(uri, params.at("textDocument").at("uri").get<std::string>());
        store_document_text(*state.index, uri, text);
    }
    post_analysis(state, uri, std::move(text));
}

void handle_did_change(const ServerState& state, const Json& params) {
    const std::string uri = from_proto::document_key(params);
    const std::vector<util::ContentChange> changes = from_proto::content_changes(params);
    log_event(LogLevel::debug, kTarget, "did_change", {{"uri", uri}, {"changes", changes.size()}});
    const util::PositionEncoding encoding = state.position_encoding->load();
    std::string text;
    {
        std::lock_guard lock(*state.text_writer);
        const bool stored = state.index->file_texts.with(uri, [&](const std::string& current) {
            text = util::apply_content_changes(current, changes, encoding);
        });
        if (!stored) text = util::apply_content_changes("", changes, encoding);
        const auto update = state.index->update_moment();
        store_document_text(*state.index, uri, text);
    }
    post_analysis(state, uri, std::move(text));
}

void handle_did_save(const ServerState& state, const Json& params) {
    const std::string uri = from_proto::document_key(params);
    log_event(LogLevel::debug, kTarget, "did_save", {{"uri", uri}});
    std::optional<std::string> text;
    if (auto it = params.find("text"); it != params.end() && it->is_string()) {
        // The saved text is the editor's text: it is stored like an edit.
        text = it->get<std::string>();
        std::lock_guard lock(*state.text_writer);
        const auto update = state.index->update_moment();
        store_document_text(*state.index, uri, *text);
    } else {
        text = state.index->file_texts.get(uri);
    }
    if (!text) return;
    post_analysis(state, uri, std::move(*text));
}

void handle_did_close(const ServerState& state, const Json& params) {
    const std::string uri = from_proto::document_key(params);
    log_event(LogLevel::debug, kTarget, "did_close", {{"uri", uri}});
    // What the editor discards goes: the document is the file on disk again,
    // or nothing when the disk holds no model or migration file under it, or
    // one the workspace scan would not read.
    std::optional<std::string> text = listed_by_workspace_scan(state, uri) ? disk_text(uri, *state.index) : std::nullopt;
    std::size_t edited_bytes = 0;
    {
        std::lock_guard lock(*state.text_writer);
        const auto update = state.index->update_moment();
        state.index->file_texts.with(uri, [&edited_bytes](const std::string& edited) { edited_bytes = edited.size(); });
        state.index->open_uris.remove(uri);
        if (text) {
            store_document_text(*state.index, uri, *text);
        } else {
            forget_document_text(*state.index, uri);
        }
    }
    supersede_document_analysis(state);
    // The editor's last text is no longer the document's: its pass, if still
    // queued or parsing, is out of date.
    supersede_first_pass(state, uri);
    const bool refresh = state.inlay_hint_refresh->load();
    post_document_task(state, uri, [state, uri, text = std::move(text), refresh, edited_bytes]() mutable {
        // Opened again meanwhile: the task of that didOpen, queued behind
        // this one, analyses the editor's text.
        if (state.index->open_uris.contains(uri)) return;
        const bool large = edited_bytes >= kTrimAfterClosingBytes || (text && text->size() >= kTrimAfterClosingBytes);
        if (text) {
            pipeline::run_pass1(uri, std::move(*text), pass_context(state));
        } else if (!remove_closed_document(state, uri)) {
            return;
        }
        // The document's tree and texts are gone from the index by now.
        if (large) ::malloc_trim(0);
        schedule_document_analysis(state, refresh);
    });
}

}  // namespace tavrik::server
