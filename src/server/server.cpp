#include "server/server.hpp"

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>

#include "server/handlers.hpp"
#include "server/logging.hpp"
#include "server/runtime.hpp"

namespace tavrik::server {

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

// Serves `connection` on `runtime`, then stops every task before the
// runtime goes away with the caller's scope.
void serve_on(Connection& connection, Runtime& runtime) {
    auto tasks = std::make_shared<TaskRunner>(runtime);
    const ServerState state = build_lsp_service(connection, tasks);
    connection.serve();
    tasks->stop();
    {
        std::lock_guard lock(state.analysis_task->mutex);
        state.analysis_task->task.abort();
    }
    state.document_locks->clear();
}

}  // namespace

ServerState build_lsp_service(Connection& connection, std::shared_ptr<TaskRunner> tasks) {
    ServerState state = new_server_state(connection.client(), std::move(tasks));
    for (const RequestRoute& route : request_routes()) {
        connection.on_request(std::string(route.method), [state, route](Json params, Reply reply) {
            await_analysis(state, route, params);
            reply.result(route.handle(state, params));
        });
    }
    for (const NotificationRoute& route : notification_routes()) {
        connection.on_notification(std::string(route.method),
                                   [state, handle = route.handle](Json params) { handle(state, params); });
    }
    return state;
}

int serve_language_server(ByteSource input, ByteSink output) {
    BuiltRuntime built = build_server_runtime();
    if (!built.runtime) return kRuntimeFailureStatus;
    {
        Connection connection(std::move(input), std::move(output));
        serve_on(connection, *built.runtime);
    }
    built.runtime.reset();
    return 0;
}

int run_language_server() {
    BuiltRuntime built = build_server_runtime();
    if (!built.runtime) return kRuntimeFailureStatus;
    start_server_logging();
    {
        std::unique_ptr<Connection> connection = open_stdio_connection();
        serve_on(*connection, *built.runtime);
    }
    built.runtime.reset();
    return 0;
}

}  // namespace tavrik::server
