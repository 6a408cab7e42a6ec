#include "server/task_runner.hpp"

#include <exception>
#include <utility>

#include <asio/post.hpp>

namespace tavrik::server {

struct TaskRunner::Wait {
    bool done = false;
    bool ok = false;
};

std::function<void()> TaskRunner::completing(std::shared_ptr<Wait> wait, std::function<void()> job) {
    return [self = shared_from_this(), wait = std::move(wait), job = std::move(job)] {
        bool ok = true;
        try {
            job();
        } catch (...) {
            ok = false;
        }
        {
            std::lock_guard lock(self->mutex_);
            wait->done = true;
            wait->ok = ok;
        }
        self->changed_.notify_all();
    };
}

bool TaskRunner::wait_for(const std::shared_ptr<Wait>& wait) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return wait->done || runtime_ == nullptr; });
    return wait->done && wait->ok;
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

std::optional<Strand> TaskRunner::make_strand() {
    std::lock_guard lock(mutex_);
    if (!runtime_) return std::nullopt;
    return runtime_->make_strand();
}

bool TaskRunner::post(const Strand& lane, std::function<void()> task) {
    std::lock_guard lock(mutex_);
    if (!runtime_) return false;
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

bool TaskRunner::run_in_lane(const Strand& lane, std::function<void()> job) {
    auto wait = std::make_shared<Wait>();
    {
        std::lock_guard lock(mutex_);
        if (!runtime_) return false;
        asio::post(lane, completing(wait, std::move(job)));
    }
    return wait_for(wait);
}

bool TaskRunner::stopping() const {
    std::lock_guard lock(mutex_);
    return runtime_ == nullptr;
}

void TaskRunner::stop() {
    {
        std::lock_guard lock(mutex_);
        runtime_ = nullptr;
    }
    changed_.notify_all();
}

}  // namespace tavrik::server
