#include "server/runtime.hpp"

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <asio/steady_timer.hpp>

namespace tavrik::server {

namespace {

// More threads than this is a configuration mistake, not a machine.
constexpr std::size_t kMaxThreads = 1024;

std::size_t thread_count(std::size_t requested, std::size_t minimum) {
    if (requested > kMaxThreads) {
        throw std::invalid_argument("thread count " + std::to_string(requested) + " exceeds " +
                                    std::to_string(kMaxThreads));
    }
    if (requested > 0) return requested;
    return std::max<std::size_t>(std::thread::hardware_concurrency(), minimum);
}

}  // namespace

// The timer lives here, behind the mutex, only while its wait is pending: the
// wait's handler releases it, on completion or when the runtime drops it, so
// abort() never touches a timer whose runtime is gone.
struct AbortHandle::State {
    std::mutex mutex;
    std::shared_ptr<asio::steady_timer> timer;
    bool aborted = false;
};

void AbortHandle::abort() const {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->aborted = true;
    if (state_->timer) state_->timer->cancel();
}

bool AbortHandle::aborted() const {
    if (!state_) return false;
    std::lock_guard lock(state_->mutex);
    return state_->aborted;
}

std::string runtime_failure_message(std::string_view error) {
    return "Failed building the Runtime: " + std::string(error);
}

Runtime::Runtime(const RuntimeOptions& options)
    : blocking_threads_(thread_count(options.blocking_threads, 4)),
      workers_(thread_count(options.worker_threads, 2)),
      blocking_(blocking_threads_) {}

Runtime::~Runtime() {
    workers_.stop();
    blocking_.stop();
    workers_.join();
    blocking_.join();
}

namespace {

// Releases the timer when the wait's handler goes away, whether it ran, was
// cancelled or was dropped unrun by a stopping runtime.
class TimerRelease {
public:
    explicit TimerRelease(std::shared_ptr<AbortHandle::State> state) : state_(std::move(state)) {}
    TimerRelease(TimerRelease&& other) noexcept = default;
    TimerRelease& operator=(TimerRelease&&) = delete;
    ~TimerRelease() {
        if (!state_) return;
        std::shared_ptr<asio::steady_timer> timer;
        {
            std::lock_guard lock(state_->mutex);
            timer = std::move(state_->timer);
        }
    }

private:
    std::shared_ptr<AbortHandle::State> state_;
};

}  // namespace

AbortHandle Runtime::spawn_after(std::chrono::steady_clock::duration delay,
                                 std::function<void(const AbortHandle&)> task) {
    auto state = std::make_shared<AbortHandle::State>();
    auto timer = std::make_shared<asio::steady_timer>(workers_, delay);
    {
        std::lock_guard lock(state->mutex);
        state->timer = timer;
    }
    timer->async_wait([state, release = TimerRelease(state), task = std::move(task)](const std::error_code& ec) {
        {
            std::lock_guard lock(state->mutex);
            if (ec || state->aborted) return;
        }
        task(AbortHandle(state));
    });
    return AbortHandle(std::move(state));
}

BuiltRuntime build_runtime(const RuntimeOptions& options) {
    try {
        return {std::make_unique<Runtime>(options), {}};
    } catch (const std::exception& e) {
        return {nullptr, e.what()};
    }
}

}  // namespace tavrik::server
