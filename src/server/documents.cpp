#include "server/documents.hpp"

#include <utility>
#include <vector>

#include "pipeline/passes.hpp"
#include "server/logging.hpp"
#include "server/protocol.hpp"
#include "util/positions.hpp"

namespace tavrik::server {

namespace {

constexpr std::string_view kTarget = "tavrik::server";

std::string document_uri(const Json& params) {
    return params.at("textDocument").at("uri").get<std::string>();
}

std::vector<util::ContentChange> content_changes(const Json& params) {
    std::vector<util::ContentChange> changes;
    for (const Json& change : params.at("contentChanges")) {
        util::ContentChange c;
        c.text = change.at("text").get<std::string>();
        if (auto it = change.find("range"); it != change.end() && !it->is_null()) c.range = range_from_json(*it);
        changes.push_back(std::move(c));
    }
    return changes;
}

// Posts a document task to the document's lane. The handlers run in arrival
// order, so the tasks of one document run in arrival order too.
void post_document_task(const ServerState& state, const std::string& uri, std::function<void()> task) {
    if (std::optional<Strand> lane = get_document_lock(state, uri)) state.tasks->post(*lane, std::move(task));
}

void analyse_document(const ServerState& state, const std::string& uri, std::string text, bool refresh) {
    pipeline::run_pass1(uri, std::move(text), pass_context(state));
    schedule_document_analysis(state, refresh);
}

}  // namespace

void mark_document_open(WorkspaceIndex& index, const std::string& uri) { index.open_uris.insert(uri, Unit{}); }

std::optional<Strand> get_document_lock(const ServerState& state, const std::string& uri) {
    if (std::optional<Strand> lane = state.document_locks->documents.get(uri)) return lane;
    std::optional<Strand> fresh = state.tasks->make_strand();
    if (!fresh) return std::nullopt;
    // Two callers racing on first use both end up with the one stored.
    state.document_locks->documents.insert_if_absent(uri, *fresh);
    return state.document_locks->documents.get(uri);
}

void schedule_document_analysis(const ServerState& state, bool refresh_inlay_hints) {
    AbortHandle previous;
    {
        // The generation is taken under the slot's lock: documents schedule
        // from several lanes at once, and the task left in the slot must be
        // the one with the latest generation, or every pending pass skips.
        std::lock_guard lock(state.analysis_task->mutex);
        const uint64_t generation = state.analysis_generation->fetch_add(1) + 1;
        AbortHandle next = state.tasks->spawn_after(
            kAnalysisDebounce, [state, generation, refresh_inlay_hints](const AbortHandle& self) {
                if (state.analysis_generation->load() != generation) return;
                pipeline::run_pass2_relink(pass_context(state), refresh_inlay_hints,
                                           [&] { return self.aborted() || state.tasks->stopping(); });
            });
        previous = std::exchange(state.analysis_task->task, std::move(next));
    }
    previous.abort();
}

void did_open(const ServerState& state, const Json& params) {
    const std::string uri = document_uri(params);
    std::string text = params.at("textDocument").at("text").get<std::string>();
    log_event(LogLevel::debug, kTarget, "did_open", {{"uri", uri}, {"bytes", text.size()}});
    mark_document_open(*state.index, uri);
    const bool refresh = state.inlay_hint_refresh->load();
    post_document_task(state, uri, [state, uri, text = std::move(text), refresh]() mutable {
        state.index->file_texts.insert(uri, text);
        analyse_document(state, uri, std::move(text), refresh);
    });
}

void did_change(const ServerState& state, const Json& params) {
    const std::string uri = document_uri(params);
    std::vector<util::ContentChange> changes = content_changes(params);
    log_event(LogLevel::debug, kTarget, "did_change", {{"uri", uri}, {"changes", changes.size()}});
    const std::string encoding(position_encoding(state.utf8_positions->load()));
    const bool refresh = state.inlay_hint_refresh->load();
    post_document_task(state, uri, [state, uri, changes = std::move(changes), encoding, refresh] {
        const std::string current = state.index->file_texts.get(uri).value_or(std::string{});
        std::string text = util::apply_content_changes(current, changes, encoding);
        state.index->file_texts.insert(uri, text);
        analyse_document(state, uri, std::move(text), refresh);
    });
}

void did_save(const ServerState& state, const Json& params) {
    const std::string uri = document_uri(params);
    log_event(LogLevel::debug, kTarget, "did_save", {{"uri", uri}});
    std::optional<std::string> saved;
    if (auto it = params.find("text"); it != params.end() && it->is_string()) saved = it->get<std::string>();
    // Without a saved text the stored one is read in the lane, after the
    // edits that arrived before the save, never a copy they are about to
    // replace; with neither nothing runs. The stored text is never updated.
    const bool refresh = state.inlay_hint_refresh->load();
    post_document_task(state, uri, [state, uri, saved = std::move(saved), refresh]() mutable {
        std::optional<std::string> text = saved ? std::move(saved) : state.index->file_texts.get(uri);
        if (!text) return;
        analyse_document(state, uri, std::move(*text), refresh);
    });
}

void did_close(const ServerState& state, const Json& params) {
    const std::string uri = document_uri(params);
    log_event(LogLevel::debug, kTarget, "did_close", {{"uri", uri}});
    state.index->open_uris.remove(uri);
    // Only open documents are edited, so only they keep a text to reparse from.
    state.index->reparse_bases.remove(uri);
}

}  // namespace tavrik::server
