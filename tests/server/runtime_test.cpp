/*
 * Exercises the server's runtime and its task runner. It covers building a runtime and the message
 * and status kept for a build that fails, blocking jobs answered through futures, and lanes that
 * run posted handlers one at a time in posting order. It also covers delayed tasks that an
 * AbortHandle can stop before or while they run, and run_blocking_each, which runs a callback once
 * per index and reports whether every item succeeded.
 */
#include "server/runtime.hpp"

#include "server/task_runner.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <stdexcept>
#include <vector>

#include "../support/concurrent_suite.hpp"

TAVRIK_CONCURRENT_SUITE(Runtime);
TAVRIK_CONCURRENT_SUITE(TaskRunner);

namespace tavrik::server {
namespace {

using namespace std::chrono_literals;

TEST(Runtime, BuildFailureCarriesTheErrorForTheFatalMessage) {
    BuiltRuntime ok = build_runtime({.worker_threads = 2, .blocking_threads = 2});
    ASSERT_NE(ok.runtime, nullptr);
    EXPECT_EQ(ok.error, "");

    // A hundred thousand worker threads is expected to fail, leaving no runtime and a non-empty
    // error.
    BuiltRuntime failed = build_runtime({.worker_threads = 100000});
    EXPECT_EQ(failed.runtime, nullptr);
    EXPECT_FALSE(failed.error.empty());
    // rfind from position 0 checks that the message starts with that prefix.
    EXPECT_EQ(runtime_failure_message(failed.error).rfind("Failed building the Runtime: ", 0), 0u);
    EXPECT_EQ(kRuntimeFailureStatus, 101);
}

TEST(Runtime, BlockingJobsAnswerThroughFuturesAndLanesKeepOrder) {
    Runtime rt({.worker_threads = 4, .blocking_threads = 2});
    auto answer = rt.run_blocking([] { return 6 * 7; });
    EXPECT_EQ(answer.get(), 42);

    // Unsynchronised appends: only the lane makes them safe and ordered.
    std::vector<int> seen;
    const Lane lane = rt.make_lane();
    for (int i = 0; i < 500; ++i) asio::post(lane, [&seen, i] { seen.push_back(i); });
    std::promise<void> done;
    // Posted after the 500 appends on the same lane, so by the time it runs all of them have run.
    asio::post(lane, [&done] { done.set_value(); });
    done.get_future().wait();
    ASSERT_EQ(seen.size(), 500u);
    for (int i = 0; i < 500; ++i) ASSERT_EQ(seen[i], i);
}

TEST(Runtime, DelayedTasksRunOrStayAbortedAndRunningOnesSeeTheAbort) {
    Runtime rt({.worker_threads = 2, .blocking_threads = 2});

    std::atomic<int> runs = 0;
    std::latch quick_ran(1);
    AbortHandle quick = rt.spawn_after(0ms, [&](const AbortHandle&) {
        ++runs;
        quick_ran.count_down();
    });
    // Waits for the zero-delay task, so its increment is already in the count checked below.
    quick_ran.wait();

    // Aborted before its delay ran out, the task's body never runs: the
    // count below would say so.
    AbortHandle pending = rt.spawn_after(1h, [&](const AbortHandle&) { ++runs; });
    pending.abort();
    EXPECT_TRUE(pending.aborted());

    std::latch started(1), aborted(1), finished(1);
    std::atomic<bool> saw_abort = false;
    // The body waits on the aborted latch until abort() has been called, so it reads the flag only
    // after the abort.
    AbortHandle running = rt.spawn_after(0ms, [&](const AbortHandle& self) {
        started.count_down();
        aborted.wait();
        saw_abort = self.aborted();
        finished.count_down();
    });
    started.wait();
    running.abort();
    aborted.count_down();
    finished.wait();
    EXPECT_TRUE(saw_abort);
    EXPECT_EQ(runs, 1);

    // A default AbortHandle belongs to no task: abort does nothing and aborted stays false.
    AbortHandle empty;
    empty.abort();
    EXPECT_FALSE(empty.aborted());
}

TEST(Runtime, StoppingDropsPendingTasksAndLaterAbortsAreHarmless) {
    AbortHandle orphan;
    bool ran = false;
    {
        Runtime rt({.worker_threads = 2, .blocking_threads = 2});
        orphan = rt.spawn_after(1h, [&](const AbortHandle&) { ran = true; });
    }
    // Called after the runtime was destroyed while the task was still waiting out its hour; the
    // body must never have run.
    orphan.abort();
    EXPECT_FALSE(ran);
}

TEST(TaskRunner, RunBlockingEachRunsEveryItemOnceAndReportsFailures) {
    Runtime rt({.worker_threads = 2, .blocking_threads = 3});
    auto tasks = std::make_shared<TaskRunner>(rt);
    for (const std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{1000}}) {
        // The counters are held through a shared_ptr that each item's callback captures by value.
        auto runs = std::make_shared<std::vector<std::atomic<int>>>(count);
        EXPECT_TRUE(tasks->run_blocking_each(count, [runs](std::size_t i) { ++(*runs)[i]; }));
        for (std::size_t i = 0; i < count; ++i) EXPECT_EQ((*runs)[i].load(), 1) << i << " of " << count;
    }

    // One item that throws spoils the outcome; the others still run.
    auto ran = std::make_shared<std::atomic<int>>(0);
    EXPECT_FALSE(tasks->run_blocking_each(50, [ran](std::size_t i) {
        if (i == 7) throw std::runtime_error("item 7");
        ++*ran;
    }));
    EXPECT_EQ(ran->load(), 49);

    // Once the server stops nothing more runs and the wait says so.
    tasks->stop();
    auto late = std::make_shared<std::atomic<int>>(0);
    EXPECT_FALSE(tasks->run_blocking_each(10, [late](std::size_t) { ++*late; }));
    EXPECT_EQ(late->load(), 0);
}

}  // namespace
}  // namespace tavrik::server
