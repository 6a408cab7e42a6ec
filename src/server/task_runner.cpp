/*
 * Lets tasks reach a Runtime that can be withdrawn: every method checks `runtime_` under `mutex_`,
 * and all of them refuse work once stop() has cleared it. The waiting methods post jobs wrapped by
 * completing, then block on `changed_` until the Wait's pending count reaches zero or the runtime
 * is gone. They report true only when every job ended without throwing. run_blocking_each spreads
 * items over a few chains on the blocking pool.
 */
#include "server/task_runner.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <utility>

#include <asio/post.hpp>

namespace tavrik::server {

// Waits for `pending` jobs; each one that ends counts down, and one that
// threw spoils the outcome.
struct TaskRunner::Wait {
    // One job by default; run_blocking_each overwrites this with its chain count.
    std::size_t pending = 1;
    bool ok = true;
};

std::function<void()> TaskRunner::completing(std::shared_ptr<Wait> wait, std::function<void()> job) {
    // Holding shared_from_this keeps the runner alive until the job has counted down. A throw is
    // swallowed and recorded as a failure.
    return [self = shared_from_this(), wait = std::move(wait), job = std::move(job)] {
        bool ok = true;
        try {
            job();
        } catch (...) {
            ok = false;
        }
        {
            // The count changes under `mutex_`, so wait_for's predicate reads it consistently; the
            // notify comes after the unlock.
            std::lock_guard lock(self->mutex_);
            --wait->pending;
            wait->ok = wait->ok && ok;
        }
        self->changed_.notify_all();
    };
}

bool TaskRunner::wait_for(const std::shared_ptr<Wait>& wait) {
    std::unique_lock lock(mutex_);
    // stop() also wakes this wait. A job still queued at that moment leaves pending above zero, so
    // the call returns false.
    changed_.wait(lock, [&] { return wait->pending == 0 || runtime_ == nullptr; });
    return wait->pending == 0 && wait->ok;
}

bool TaskRunner::spawn(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    if (!runtime_) return false;
    runtime_->spawn(std::move(task));
    return true;
}

AbortHandle TaskRunner::spawn_after(std::chrono::steady_clock::duration delay,
                                    std::function<void(const AbortHandle&)> task) {
    std::lock_guard lock(mutex_);
    if (!runtime_) return {};
    return runtime_->spawn_after(delay, std::move(task));
}

std::optional<Lane> TaskRunner::make_lane() {
    std::lock_guard lock(mutex_);
    if (!runtime_) return std::nullopt;
    return runtime_->make_lane();
}

bool TaskRunner::post(const Lane& lane, std::function<void()> task) {
    std::lock_guard lock(mutex_);
    if (!runtime_) return false;
    // Posting under the lock keeps stop() from clearing the runtime between the check and the
    // post.
    asio::post(lane, std::move(task));
    return true;
}

bool TaskRunner::run_blocking(std::function<void()> job) {
    auto wait = std::make_shared<Wait>();
    {
        std::lock_guard lock(mutex_);
        if (!runtime_) return false;
        asio::post(runtime_->blocking(), completing(wait, std::move(job)));
    }
    return wait_for(wait);
}

bool TaskRunner::run_in_lane(const Lane& lane, std::function<void()> job) {
    auto wait = std::make_shared<Wait>();
    {
        std::lock_guard lock(mutex_);
        if (!runtime_) return false;
        asio::post(lane, completing(wait, std::move(job)));
    }
    return wait_for(wait);
}

// The items of one run_blocking_each, taken in turn by its chains of jobs.
struct TaskRunner::Each {
    // Atomic increments hand each index to one chain only; `next` may run past `count` as chains
    // race.
    std::atomic<std::size_t> next{0};
    std::size_t count = 0;
    std::function<void(std::size_t)> work;
};

// Runs a few items, then makes way: the chain posts its next step behind
// whatever the pool was given meanwhile, so a long run of items never keeps
// a document's parse waiting for long.
void TaskRunner::run_each_step(const std::shared_ptr<Each>& each, const std::shared_ptr<Wait>& wait) {
    constexpr std::size_t kItemsPerStep = 8;
    bool ok = true;
    try {
        std::size_t done = 0;
        // A stop leaves the remaining items undone.
        while (done < kItemsPerStep && !stopping()) {
            const std::size_t i = each->next++;
            if (i >= each->count) break;
            each->work(i);
            ++done;
        }
    } catch (...) {
        ok = false;
    }
    {
        std::lock_guard lock(mutex_);
        // A chain re-posts itself behind newer work while items remain. For example, with count 20
        // and one chain, the steps take 0–7, 8–15, then 16–19; `next` then reaches 21, and the
        // chain ends.
        if (ok && runtime_ && each->next.load() < each->count) {
            asio::post(runtime_->blocking(), [self = shared_from_this(), each, wait] { self->run_each_step(each, wait); });
            return;
        }
        // One chain has ended.
        --wait->pending;
        wait->ok = wait->ok && ok;
    }
    changed_.notify_all();
}

bool TaskRunner::run_blocking_each(std::size_t count, std::function<void(std::size_t)> work) {
    // Zero items post nothing and succeed unless serving has stopped.
    if (count == 0) return !stopping();
    auto each = std::make_shared<Each>();
    each->count = count;
    each->work = std::move(work);
    auto wait = std::make_shared<Wait>();
    {
        std::lock_guard lock(mutex_);
        if (!runtime_) return false;
        // For example, with 4 blocking threads, 3 items make 3 chains and 100 items make 4.
        const std::size_t chains = std::min(count, std::max<std::size_t>(runtime_->blocking_threads(), 1));
        wait->pending = chains;
        for (std::size_t k = 0; k < chains; ++k) {
            asio::post(runtime_->blocking(), [self = shared_from_this(), each, wait] { self->run_each_step(each, wait); });
        }
    }
    return wait_for(wait);
}

bool TaskRunner::start_and_wait(const std::function<void(std::function<void()> done)>& start) {
    if (stopping()) return false;
    auto wait = std::make_shared<Wait>();
    // The wait ends when `start` calls the callback it was given; if it never does, the wait lasts
    // until stop().
    start(completing(wait, [] {}));
    return wait_for(wait);
}

bool TaskRunner::stopping() const {
    std::lock_guard lock(mutex_);
    return runtime_ == nullptr;
}

void TaskRunner::stop() {
    {
        std::lock_guard lock(mutex_);
        // Jobs already queued still hold the runner alive, but every later call is refused.
        runtime_ = nullptr;
    }
    changed_.notify_all();
}

}  // namespace tavrik::server
