// The runtime of the language server: a worker pool for tasks, a separate
// pool for blocking jobs (parsing, file listing, configuration loading),
// delayed tasks that can be aborted, and lanes that keep one document's
// tasks in order.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>

namespace tavrik::server {

using Executor = asio::thread_pool::executor_type;
// A lane: tasks posted to it run one at a time, in the order posted.
using Lane = asio::strand<Executor>;

struct RuntimeOptions {
    std::size_t worker_threads = 0;    // 0: one per hardware thread, at least 2
    std::size_t blocking_threads = 0;  // 0: one per hardware thread, at least 4
};

// The process exit status when the runtime cannot be built.
inline constexpr int kRuntimeFailureStatus = 101;

// "Failed building the Runtime: " and the error, as the process reports it.
std::string runtime_failure_message(std::string_view error);

// A task that may be aborted. Aborting cancels a delay that has not run out,
// so the task never starts; a task that is already running sees aborted()
// turn true and stops at its next check. An empty handle aborts nothing.
class AbortHandle {
public:
    AbortHandle() = default;

    void abort() const;
    bool aborted() const;

    struct State;
    explicit AbortHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}

private:
    std::shared_ptr<State> state_;
};

class Runtime {
public:
    // Starts the threads; throws when that fails (see build_runtime).
    explicit Runtime(const RuntimeOptions& options);
    // Stops both pools: queued work is dropped, running work is waited for.
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    Executor workers() { return workers_.get_executor(); }
    Executor blocking() { return blocking_.get_executor(); }
    std::size_t blocking_threads() const { return blocking_threads_; }

    // Tasks posted to one lane run one at a time, in the order posted.
    Lane make_lane() { return asio::make_strand(workers_.get_executor()); }

    template <class F>
    void spawn(F&& task) {
        asio::post(workers_, std::forward<F>(task));
    }

    // Runs `job` on the blocking pool. The future is broken when the runtime
    // stops before the job ran.
    template <class F>
    auto run_blocking(F&& job) -> std::future<std::invoke_result_t<std::decay_t<F>&>> {
        using Result = std::invoke_result_t<std::decay_t<F>&>;
        std::packaged_task<Result()> packaged(std::forward<F>(job));
        auto future = packaged.get_future();
        asio::post(blocking_, std::move(packaged));
        return future;
    }

    // Runs `task` on the worker pool once `delay` has passed, unless aborted
    // before. The task receives its own handle to check for an abort.
    AbortHandle spawn_after(std::chrono::steady_clock::duration delay,
                            std::function<void(const AbortHandle&)> task);

private:
    std::size_t blocking_threads_;
    asio::thread_pool workers_;
    asio::thread_pool blocking_;
};

// The runtime, or the reason it could not be built (then `runtime` is null
// and the process ends with kRuntimeFailureStatus).
struct BuiltRuntime {
    std::unique_ptr<Runtime> runtime;
    std::string error;
};

BuiltRuntime build_runtime(const RuntimeOptions& options = {});

}  // namespace tavrik::server
