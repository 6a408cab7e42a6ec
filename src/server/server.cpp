#include "server/server.hpp"

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>

#include "server/documents.hpp"
#include "server/handlers.hpp"
#include "server/runtime.hpp"
#include "util/logging.hpp"

namespace tavrik::server {

using util::start_server_logging;

namespace {

// Scans and watched-file handling each hold a worker while they wait for a
// document lane, whose task holds another while it waits for the blocking
// pool: four workers always leave one free to make progress.
constexpr std::size_t kMinWorkerThreads = 4;

BuiltRuntime build_server_runtime() {
    RuntimeOptions options;
    options.worker_threads = std::max<std::size_t>(std::thread::hardware_concurrency(), kMinWorkerThreads);
    BuiltRuntime built = build_runtime(options);
    if (!built.runtime) {
        const std::string message = runtime_failure_message(built.error) + "\n";
        std::fputs(message.c_str(), stderr);
        std::fflush(stderr);
    }
    return built;
}

// The process status for how serving ended: 1 for an `exit` that no
// `shutdown` came before, as the protocol asks; 0 otherwise, an input that
// just ends included.
int serve_status(ServeEnd end) { return end == ServeEnd::ExitWithoutShutdown ? 1 : 0; }

// Serves `connection` on `runtime`, then stops every task before the
// runtime goes away with the caller's scope; returns the process status.
int serve_on(Connection& connection, Runtime& runtime) {
    auto tasks = std::make_shared<TaskRunner>(runtime);
    const ServerState state = build_lsp_service(connection, tasks);
    const ServeEnd end = connection.serve();
    tasks->stop();
    {
        std::lock_guard lock(state.pending_analysis->mutex);
        state.pending_analysis->handle.abort();
    }
    state.document_lanes->clear();
    return serve_status(end);
}

}  // namespace

ServerState build_lsp_service(Connection& connection, std::shared_ptr<TaskRunner> tasks) {
    ServerState state = new_server_state(connection.client(), std::move(tasks));
    for (const RequestRoute& route : request_routes()) {
        connection.on_request(std::string(route.method), [state, route](Json params, Reply reply) {
            const uint64_t seen = state.waiting_requests->changes.load();
            auto answer = [state, route, params = std::move(params), reply, seen] {
                // The answer is read from one moment of the index, and only
                // when no change came after the request; it is written to
                // the client after the moment is let go.
                answer_with(reply, route.method, [&]() -> Json {
                    const auto moment = state.index->read_moment();
                    if (state.waiting_requests->changes.load() != seen) {
                        throw RequestError(rpc_error::kContentModified, "the content changed");
                    }
                    return route.handle(state, params);
                });
            };
            await_analysis(state, route, reply, std::move(answer));
        });
    }
    for (const NotificationRoute& route : notification_routes()) {
        connection.on_notification(std::string(route.method), [state, route](Json params) {
            if (route.overtakes) overtake_waiting_requests(state);
            route.handle(state, params);
        });
    }
    return state;
}

int serve_language_server(ByteSource input, ByteSink output) {
    BuiltRuntime built = build_server_runtime();
    if (!built.runtime) return kRuntimeFailureStatus;
    int status = 0;
    {
        Connection connection(std::move(input), std::move(output));
        status = serve_on(connection, *built.runtime);
    }
    built.runtime.reset();
    return status;
}

int run_language_server() {
    BuiltRuntime built = build_server_runtime();
    if (!built.runtime) return kRuntimeFailureStatus;
    start_server_logging();
    int status = 0;
    {
        std::unique_ptr<Connection> connection = open_stdio_connection();
        status = serve_on(*connection, *built.runtime);
    }
    built.runtime.reset();
    return status;
}

}  // namespace tavrik::server
