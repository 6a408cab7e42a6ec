// The runtime as the server's tasks reach it. Every spawn goes through this
// handle, which refuses work once serving has ended, so a late callback never
// touches a runtime that is gone, and every wait it offers ends when the
// server stops.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>

#include "server/runtime.hpp"

namespace tavrik::server {

class TaskRunner : public std::enable_shared_from_this<TaskRunner> {
public:
    explicit TaskRunner(Runtime& runtime) : runtime_(&runtime) {}
    TaskRunner(const TaskRunner&) = delete;
    TaskRunner& operator=(const TaskRunner&) = delete;

    // False when the server has stopped and the task was dropped.
    bool spawn(std::function<void()> task);

    // An empty handle when the server has stopped.
    AbortHandle spawn_after(std::chrono::steady_clock::duration delay,
                            std::function<void(const AbortHandle&)> task);

    std::optional<Lane> make_lane();
    bool post(const Lane& lane, std::function<void()> task);

    // Runs `job` on the blocking pool, or in `lane`, and waits for it. False
    // when the job did not run to its end: it threw, or the server stopped
    // before it finished. The wait then ends at once and the job may still
    // run after the caller has returned: it must own everything it reads and
    // writes, never refer to the caller's locals.
    bool run_blocking(std::function<void()> job);
    bool run_in_lane(const Lane& lane, std::function<void()> job);

    // What `job` returns, computed on the blocking pool; none when it did
    // not run to its end. The result lives in storage the job shares, so a
    // wait that ends early leaves the job nothing dangling to write to.
    template <class F>
    auto compute_blocking(F job) -> std::optional<std::invoke_result_t<F&>> {
        using Result = std::invoke_result_t<F&>;
        auto result = std::make_shared<std::optional<Result>>();
        if (!run_blocking([result, job = std::move(job)]() mutable { *result = job(); })) return std::nullopt;
        return std::move(*result);
    }

    // Runs work(0) .. work(count - 1) spread over the blocking pool and waits
    // for all of them; false when an item threw or the server stopped. Other
    // blocking jobs get their turn in between. Items left when the server
    // stops are skipped, and a wait that ends early leaves the running ones
    // behind: `work` must own what it touches.
    bool run_blocking_each(std::size_t count, std::function<void(std::size_t)> work);

    // Calls `start` with a `done` to call once the work it began has ended,
    // wherever that work runs, and waits for the call; false when the server
    // stopped first.
    bool start_and_wait(const std::function<void(std::function<void()> done)>& start);

    bool stopping() const;
    // From now on nothing is spawned and every wait above returns false.
    void stop();

private:
    struct Wait;
    struct Each;
    void run_each_step(const std::shared_ptr<Each>& each, const std::shared_ptr<Wait>& wait);
    bool wait_for(const std::shared_ptr<Wait>& wait);
    std::function<void()> completing(std::shared_ptr<Wait> wait, std::function<void()> job);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    Runtime* runtime_;  // null once stopped
};

}  // namespace tavrik::server
