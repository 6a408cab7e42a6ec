/*
 * Builds the shared server state and the passes' view of it, and empties the document lanes when
 * serving ends. new_server_state gives every field a fresh shared handle, with UTF-16 positions
 * and every flag false. pass_context wires the pipeline's callbacks to the client, the index, the
 * scan progress and the task runner. Each callback captures only the handles it uses.
 */
#include "server/state.hpp"

#include <utility>

#include "server/to_proto.hpp"

namespace tavrik::server {

void DocumentLanes::clear() {
    // A first pass still parsing would hold the process until its parse
    // ends, seconds for a large text: every one is stopped.
    documents.for_each([](const std::string&, const DocumentLane& lane) {
        // A lane with no latest text has no first pass to stop.
        if (!lane.latest) return;
        std::lock_guard lock(lane.latest->mutex);
        // Raising the flag under `latest->mutex` keeps a newer text from replacing it midway;
        // storing 1 makes that pass skip itself or stop its parse.
        if (lane.latest->superseded) lane.latest->superseded->store(1);
    });
    for (const std::string& uri : documents.keys()) documents.remove(uri);
    // The watched-files lane has its own mutex, separate from the map.
    std::lock_guard lock(watched_files_mutex);
    watched_files.reset();
}

ServerState new_server_state(Client client, std::shared_ptr<TaskRunner> tasks) {
    // Aggregate initialization follows ServerState's declaration order, so these must stay in step
    // with it. The three booleans are inlay_hint_refresh, diagnostic_refresh and
    // watcher_registration.
    return ServerState{
        std::move(client),
        new_workspace_index(),
        std::make_shared<std::atomic<uint64_t>>(0),
        std::make_shared<std::atomic<util::PositionEncoding>>(util::PositionEncoding::utf16),
        std::make_shared<PendingAnalysis>(),
        std::make_shared<std::atomic<bool>>(false),
        std::make_shared<std::atomic<bool>>(false),
        std::make_shared<std::atomic<bool>>(false),
        std::make_shared<DocumentLanes>(),
        std::make_shared<std::mutex>(),
        std::make_shared<WorkspaceRoot>(),
        std::move(tasks),
        std::make_shared<WaitingRequests>(),
        std::make_shared<ScanProgress>(),
    };
}

pipeline::PassContext pass_context(const ServerState& state) {
    pipeline::PassContext context;
    context.index = state.index;
    context.publish = [client = state.client, index = state.index, negotiated = state.position_encoding](
                          const std::string& uri, const std::vector<Diagnostic>& diagnostics, const std::string* text) {
        // The encoding is loaded at each publish, not when the context is built, so a later
        // negotiation is honoured.
        const util::PositionEncoding encoding = negotiated->load();
        // The client's own URI is used when one is known. A non-empty list given its text is
        // converted against that text, the one it was found in; otherwise the document's stored
        // text is read now.
        client.publish_diagnostics(
            index->client_uris.get(uri).value_or(uri), text && !diagnostics.empty()
                     ? to_proto::diagnostics(std::optional<std::string>(*text), diagnostics, encoding)
                     : to_proto::diagnostics(*index, uri, diagnostics, encoding));
    };
    context.refresh_inlay_hints = [client = state.client] {
        client.request("workspace/inlayHint/refresh", nullptr, [](ClientResponse) {});
    };
    // Diagnostic refresh is offered to the passes only if the flag was set when this context was
    // built.
    if (state.diagnostic_refresh->load()) {
        context.refresh_diagnostics = [client = state.client] {
            client.request("workspace/diagnostic/refresh", nullptr, [](ClientResponse) {});
        };
    }
    // True while the workspace scan is still storing files.
    context.workspace_incomplete = [scan = state.scan] {
        std::lock_guard lock(scan->mutex);
        return scan->running;
    };
        context.run_blocking = [tasks = state.tasks](std::function<void()> job) {
        return tasks->run_blocking(std::move(job));
    };
    context.run_each = [tasks = state.tasks](std::size_t count, std::function<void(std::size_t)> work) {
        return tasks->run_blocking_each(count, std::move(work));
    };
    return context;
}

}  // namespace tavrik::server
