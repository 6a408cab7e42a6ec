/*
 * Exercises Connection end to end over JSON-RPC framing. Scripted feeds a whole input through
 * chunked_source in five-byte pieces and serves it to the end. Live runs serve on its own thread,
 * reads from a pipe the test writes into, and completes initialize first. FrameFeed hands out one
 * frame per read, so a test can tell how far the reader has run ahead of a blocked handler.
 * Captured records every written frame and lets a test wait for the n-th one. Handlers run on the
 * serving thread while a separate reader queues input, and the tests check routing, protocol
 * errors, nesting limits, cancellation, back-pressure and replacement of queued text changes.
 */
#include "server/connection.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <latch>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <unistd.h>

#include "chunked_source.hpp"
#include "../support/concurrent_suite.hpp"

TAVRIK_CONCURRENT_SUITE(Connection);

namespace tavrik::server {
namespace {

// Serializes compactly and wraps the text in frame_message's header; Captured::message finds the
// body after the blank line that ends that header.
std::string frame(const Json& message) { return frame_message(message.dump()); }

// Always sends a params member, an empty object by default, unlike ask, whose default null params
// show up as no params member in the written request.
Json request(Json id, std::string method, Json params = Json::object()) {
    return {{"jsonrpc", "2.0"}, {"id", std::move(id)}, {"method", std::move(method)}, {"params", std::move(params)}};
}

// The client's answer to a request of ours, once it comes.
std::future<ClientResponse> ask(const Client& client, std::string_view method, Json params = nullptr) {
    // Shared ownership keeps the promise alive after ask returns, until the callback sets it,
    // possibly on another thread.
    auto promise = std::make_shared<std::promise<ClientResponse>>();
    auto answer = promise->get_future();
    client.request(method, std::move(params), [promise](ClientResponse r) { promise->set_value(std::move(r)); });
    return answer;
}

// Having no id is what marks this as a notification, so nothing should ever answer it.
Json notification(std::string method, Json params = Json::object()) {
    return {{"jsonrpc", "2.0"}, {"method", std::move(method)}, {"params", std::move(params)}};
}

// What the connection writes, one frame per write.
class Captured {
public:
    // Captures this, so the Captured must outlive every connection holding the sink; it reports
    // every write as successful.
    ByteSink sink() {
        return [this](std::string_view bytes) {
            std::lock_guard lock(mutex_);
            frames_.emplace_back(bytes);
            cv_.notify_all();
            return true;
        };
    }

    // The `index`-th message, waiting for it to be written.
    Json message(std::size_t index) {
        // The predicate form rechecks the count after each wakeup, so a notify for an earlier
        // frame does not end the wait.
        std::unique_lock lock(mutex_);
        // A guard against a hang, not a measurement.
        if (!cv_.wait_for(lock, std::chrono::seconds(30), [&] { return frames_.size() > index; })) {
            // On timeout it returns null, which the Live loops treat as fatal through ASSERT_FALSE
            // on is_null.
            ADD_FAILURE() << "no message " << index;
            return nullptr;
        }
        const std::string& f = frames_[index];
        // Skips the header and its four-byte blank line, assuming each write is exactly one whole
        // frame.
        return Json::parse(f.substr(f.find("\r\n\r\n") + 4));
    }

    // Returns a copy under the lock, so callers can iterate while the connection keeps writing.
    std::vector<std::string> frames() {
        std::lock_guard lock(mutex_);
        return frames_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> frames_;
};

// Serves a scripted input to its end and returns what was written.
struct Scripted {
    // Declared before connection, so it is built first and destroyed after the connection whose
    // sink refers to it.
    Captured out;
    std::unique_ptr<Connection> connection;

    // Five-byte reads split both headers and bodies across reads.
    explicit Scripted(const std::string& input)
        : connection(std::make_unique<Connection>(chunked_source(input, 5), out.sink())) {}
};

TEST(Connection, RoutesRequestsAndAnswersProtocolErrors) {
    std::string input;
    // Arrives before initialize, so it is refused with kServerNotInitialized.
    input += frame(request(1, "textDocument/hover"));
    // Of this and the later initialized notification only one reaches the handler, as the check
    // that initialized equals 1 requires.
    input += frame(notification("initialized"));
    input += frame(request(2, "initialize"));
    input += frame(notification("initialized"));
    // No handler is registered, so the answer is kMethodNotFound with the message Method not
    // found.
    input += frame(request(3, "textDocument/formatting"));
    // Unhandled notifications write nothing: only the two null-id errors appear without an id.
    input += frame(notification("workspace/didChangeConfiguration"));
    input += frame(notification("$/setTrace", {{"value", "off"}}));
    // Unparseable bodies and non-object bodies get errors with a null id, because no id can be
    // read from them.
    input += frame_message("this is not JSON");
    input += frame_message("[1,2]");
    // Has an id but no method, so it is an invalid request answered under id 4, as is the 1.0
    // version below.
    input += frame(Json{{"jsonrpc", "2.0"}, {"id", 4}});
    input += frame(Json{{"jsonrpc", "1.0"}, {"id", 5}, {"method", "echo"}});
    input += frame(request(6, "echo", {{"text", "hi"}}));
    // The echo handler's at("text") throws on the missing key, and the connection turns that into
    // kInvalidParams.
    input += frame(request(7, "echo", {{"txt", "hi"}}));
    // The handler answers three times and only the first reply is written; later calls return
    // false.
    input += frame(request(8, "twice"));
    // The handler drops its Reply unanswered, and the client still gets one answer,
    // kInternalError.
    input += frame(request(9, "forget"));
    // A string id comes back as a string, so its by_id key is the dumped form with quotes, and the
    // UTF-8 text round-trips unchanged.
    input += frame(request("s", "echo", {{"text", "\xC3\xA9"}}));
    // shutdown has no registered handler yet is answered with an explicit null result, and it has
    // no params member at all.
    input += frame(Json{{"jsonrpc", "2.0"}, {"id", 10}, {"method", "shutdown"}});
    // Requests after shutdown are refused as invalid, and exit then ends serving with
    // ExitAfterShutdown.
    input += frame(request(11, "echo", {{"text", "late"}}));
    input += frame(notification("exit"));
    // Comes after exit, so it is never answered.
    input += frame(request(12, "echo", {{"text", "after exit"}}));

    Scripted s(input);
    int initialized = 0;
    s.connection->on_request("initialize", [](Json, Reply r) { r.result({{"capabilities", Json::object()}}); });
    s.connection->on_notification("initialized", [&](Json) { ++initialized; });
    s.connection->on_request("echo", [](Json p, Reply r) { r.result(p.at("text").get<std::string>()); });
    s.connection->on_request("twice", [](Json, Reply r) {
        EXPECT_TRUE(r.result(1));
        EXPECT_FALSE(r.result(2));
        EXPECT_FALSE(r.error(rpc_error::kInternalError, "again"));
    });
    s.connection->on_request("forget", [](Json, Reply) {});
    EXPECT_EQ(s.connection->serve(), ServeEnd::ExitAfterShutdown);
    EXPECT_EQ(initialized, 1);

    // Keys are the dumped ids, so numeric id 1 becomes "1", and any message with a null id is
    // collected separately.
    std::map<std::string, Json> by_id;
    std::vector<Json> without_id;
    const auto frames = s.out.frames();
    for (std::size_t i = 0; i < frames.size(); ++i) {
        Json m = s.out.message(i);
        const std::string key = m["id"].dump();
        if (m["id"].is_null()) {
            without_id.push_back(m);
        } else {
            // Catches a request answered twice, which map assignment alone would hide.
            EXPECT_EQ(by_id.count(key), 0u) << "answered twice: " << key;
            by_id[key] = m;
        }
    }
    const auto error_code = [&](const std::string& id) { return by_id.at(id).at("error").at("code").get<int>(); };
    EXPECT_EQ(error_code("1"), rpc_error::kServerNotInitialized);
    EXPECT_EQ(by_id.at("2").at("result"), Json({{"capabilities", Json::object()}}));
    EXPECT_EQ(error_code("3"), rpc_error::kMethodNotFound);
    EXPECT_EQ(by_id.at("3").at("error").at("message"), "Method not found");
    EXPECT_EQ(error_code("4"), rpc_error::kInvalidRequest);
    EXPECT_EQ(error_code("5"), rpc_error::kInvalidRequest);
    EXPECT_EQ(by_id.at("6").at("result"), "hi");
    EXPECT_EQ(error_code("7"), rpc_error::kInvalidParams);
    EXPECT_EQ(by_id.at("8").at("result"), 1);
    EXPECT_EQ(error_code("9"), rpc_error::kInternalError);
    EXPECT_EQ(by_id.at("\"s\"").at("result"), "\xC3\xA9");
    EXPECT_EQ(by_id.at("10").dump(), R"({"jsonrpc":"2.0","id":10,"result":null})");
    EXPECT_EQ(error_code("11"), rpc_error::kInvalidRequest);
    EXPECT_EQ(by_id.count("12"), 0u);
    // Twelve ids are answered: 1 through 11 and "s", with 12 left out.
    EXPECT_EQ(by_id.size(), 12u);

    ASSERT_EQ(without_id.size(), 2u);
    std::multiset<int> codes;
    for (const Json& m : without_id) codes.insert(m["error"]["code"].get<int>());
    EXPECT_EQ(codes, (std::multiset<int>{rpc_error::kParseError, rpc_error::kInvalidRequest}));
}

// `levels` arrays, one inside the other.
std::string nested_arrays(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// Built as raw text so params can be deeper than a Json value could hold; id is pasted in
// verbatim, so a string id must bring its own quotes.
std::string raw_request(std::string_view id, std::string_view method, std::string_view params) {
    return frame_message(R"({"jsonrpc":"2.0","id":)" + std::string(id) + R"(,"method":")" + std::string(method) +
                         R"(","params":)" + std::string(params) + "}");
}

TEST(Connection, RefusesMessagesNestedDeeperThanTheLimitBeforeAnyHandler) {
    // The message object is one level: params may add one less than the limit.
    const std::size_t fits = kMaxNestingDepth - 1;
    // Brackets inside strings, escaped quotes among them, nest nothing.
    const std::string in_strings = R"([")" + std::string(2 * kMaxNestingDepth, '[') + R"(\"[[\\",")" +
                                   std::string(kMaxNestingDepth, '{') + R"("])";
    // 100000 objects, each {"a": holding the next, close around a final 1, far past any limit.
    std::string objects;
    for (std::size_t i = 0; i < 100000; ++i) objects += R"({"a":)";
    objects += "1";
    objects.append(100000, '}');

    // One message to place between initialize and a final look request, with the answer it should
    // draw.
    struct Case {
        const char* name;
        std::string body;
        std::optional<Json> answer_id;  // none: no answer at all
        std::optional<int> error;       // none: the handler answered
    };
    // With fits arrays inside the message object, depth is exactly kMaxNestingDepth. Far-too-deep
    // bodies that are not objects, or whose id is past the limit, or that are cut short are
    // refused with a null id, even where an id appears early. A notification over the limit is
    // dropped without any answer.
    const Case cases[] = {
        {"at the limit", raw_request("2", "look", nested_arrays(fits)), 2, std::nullopt},
        {"one level over", raw_request("3", "look", nested_arrays(fits + 1)), 3, rpc_error::kInvalidRequest},
        {"brackets in strings", raw_request("4", "look", in_strings), 4, std::nullopt},
        {"objects far over", raw_request(R"("five")", "look", objects), "five", rpc_error::kInvalidRequest},
        {"notification over", frame_message(R"({"jsonrpc":"2.0","method":"note","params":)" +
                                            nested_arrays(fits + 1) + "}"),
         std::nullopt, std::nullopt},
        {"notification at the limit", frame_message(R"({"jsonrpc":"2.0","method":"note","params":)" +
                                                    nested_arrays(fits) + "}"),
         std::nullopt, std::nullopt},
        {"not an object", frame_message(nested_arrays(100000)), nullptr, rpc_error::kParseError},
        {"id out of reach", frame_message(R"({"jsonrpc":"2.0","method":"look","id":)" + nested_arrays(100000) + "}"),
         nullptr, rpc_error::kParseError},
        {"deep and broken", frame_message(R"({"jsonrpc":"2.0","id":9,"method":"look","params":)" +
                                          std::string(100000, '[')),
         nullptr, rpc_error::kParseError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The trailing look with id 10 shows that the connection keeps serving after each case.
        Scripted s(frame(request(1, "initialize")) + c.body + frame(request(10, "look")));
        int looked = 0;
        int notes = 0;
        s.connection->on_request("initialize", [](Json, Reply r) { r.result(Json::object()); });
        s.connection->on_request("look", [&](Json, Reply r) {
            ++looked;
            r.result("seen");
        });
        s.connection->on_notification("note", [&](Json) { ++notes; });
        s.connection->serve();

        // A refusal is written by the reading thread, so it may come before
        // the answer to `initialize`: answers are told apart by their ids.
        std::map<std::string, Json> by_id;
        // The initialize answer, the answer to 10, and one more when answer_id holds a value, even
        // a null one; for example, not an object expects three frames, one keyed "null".
        const std::size_t answers = c.answer_id ? 3 : 2;
        ASSERT_EQ(s.out.frames().size(), answers);
        for (std::size_t i = 0; i < answers; ++i) {
            const Json m = s.out.message(i);
            by_id[m["id"].dump()] = m;
        }
        // Three distinct keys rule out one id being answered twice.
        ASSERT_EQ(by_id.size(), answers);
        // The request after it is served as usual.
        EXPECT_EQ(by_id["10"].dump(), R"({"jsonrpc":"2.0","id":10,"result":"seen"})");
        const bool handled = c.answer_id && !c.error;
        // The trailing look always runs once, and it runs a second time only when the case's own
        // request reached the handler.
        EXPECT_EQ(looked, handled ? 2 : 1);
        // Only the notification within the limit reaches its handler; the one over it is dropped
        // silently.
        EXPECT_EQ(notes, std::string_view(c.name) == "notification at the limit" ? 1 : 0);
        if (!c.answer_id) continue;
        const Json& answer = by_id[c.answer_id->dump()];
        if (c.error) {
            EXPECT_EQ(answer["error"]["code"], *c.error) << answer.dump();
        } else {
            EXPECT_EQ(answer["result"], "seen") << answer.dump();
        }
    }
}

TEST(Connection, EndOfInputEndsServingAndFailsRequestsToTheClient) {
    std::string input = frame(request(1, "initialize")) + frame(request(2, "ask"));
    Scripted s(input);
    // Taken before serve and still usable after it returns.
    const Client client = s.connection->client();
    std::future<ClientResponse> asked;
    s.connection->on_request("initialize", [](Json, Reply r) { r.result(Json::object()); });
    s.connection->on_request("ask", [&](Json, Reply r) {
        // Sends a request the client can never answer, because the input ends after this frame.
        asked = ask(client, "client/question");
        r.result(true);
    });
    // The input ends without exit, so serving ends with InputEnded.
    EXPECT_EQ(s.connection->serve(), ServeEnd::InputEnded);

    EXPECT_EQ(s.out.message(0)["id"], 1);
    // A request still waiting when input ends is failed with kConnectionClosed rather than left
    // hanging.
    const ClientResponse pending = asked.get();
    ASSERT_FALSE(pending.ok());
    EXPECT_EQ(pending.error->code, rpc_error::kConnectionClosed);
    // Requests made after the end fail the same way.
    const ClientResponse later = ask(client, "client/question").get();
    ASSERT_FALSE(later.ok());
    EXPECT_EQ(later.error->code, rpc_error::kConnectionClosed);
}

// A connection served on a thread of its own, fed through a pipe.
class Live {
public:
    // The pipe's read end goes to fd_source, and the test writes frames into the write end.
    Live() {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        write_fd_ = fds[1];
        connection = std::make_unique<Connection>(fd_source(fds[0], true), out.sink());
        connection->on_request("initialize", [](Json, Reply r) { r.result(Json::object()); });
    }
    ~Live() {
        // Closing the write end lets serve see end of input and return; without it the join would
        // block forever.
        close_input();
        if (server_.joinable()) server_.join();
    }

    // Completes initialize first so later requests are not refused, and consumes message 0.
    void start() {
        server_ = std::thread([this] { connection->serve(); });
        send(request(0, "initialize"));
        EXPECT_EQ(next()["id"], 0);
    }
    void send(const Json& message) { send_raw(frame(message)); }
    // A pipe write may take only part of the bytes, so the loop writes the remainder.
    void send_raw(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::write(write_fd_, bytes.data(), bytes.size());
            ASSERT_GT(n, 0);
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    // read_ counts the messages consumed, so successive calls walk the output in write order.
    Json next() { return out.message(read_++); }
    void close_input() {
        if (write_fd_ >= 0) ::close(write_fd_);
        // Setting -1 makes a second close, as in finish followed by the destructor, do nothing.
        write_fd_ = -1;
    }
    void finish() {
        close_input();
        server_.join();
    }

    Captured out;
    std::unique_ptr<Connection> connection;

private:
    int write_fd_ = -1;
    std::size_t read_ = 0;
    std::thread server_;
};

// Each slow request spawns a worker that waits on a client answer, and the test answers asks only
// in batches of kMaxMessagesInFlight. The test finishes only if the replies sent back do not get
// stuck behind the requests that hold the in-flight slots.
TEST(Connection, HandlersAwaitingTheClientNeverDeadlockBehindTheLimit) {
    Live live;
    const Client client = live.connection->client();
    std::atomic<int> started = 0, active = 0, most_active = 0, notes = 0;
    std::mutex workers_mutex;
    std::vector<std::thread> workers;
    // The handler returns at once, but its copied Reply lives on in the worker until the client
    // answers.
    live.connection->on_request("slow", [&](Json params, Reply reply) {
        ++started;
        // Records the highest number of handlers waiting on the client at one time.
        most_active = std::max(most_active.load(), ++active);
        std::lock_guard lock(workers_mutex);
        workers.emplace_back([&client, &active, params, reply] {
            const ClientResponse answer = ask(client, "client/ask", params).get();
            --active;
            reply.result(answer.result);
        });
    });
    live.connection->on_notification("note", [&](Json) { ++notes; });
    live.start();

    constexpr int kRequests = 40;
    for (int i = 0; i < kRequests; ++i) live.send(request(100 + i, "slow", {{"n", i}}));
    // The notification is sent after all the requests, so it stays queued while the slots are
    // full.
    live.send(notification("note"));

    int asks = 0, answered = 0;
    std::vector<Json> unanswered_asks;
    while (answered < kRequests) {
        const Json m = live.next();
        ASSERT_FALSE(m.is_null());
        if (m.contains("method")) {
            ASSERT_EQ(m["method"], "client/ask");
            unanswered_asks.push_back(m);
            if (++asks == static_cast<int>(kMaxMessagesInFlight)) {
                // Every slot is taken by a handler that waits for us.
                EXPECT_EQ(started, static_cast<int>(kMaxMessagesInFlight));
                EXPECT_EQ(notes, 0);
            }
            // Withholds answers until a full batch of asks has arrived.
            if (asks < static_cast<int>(kMaxMessagesInFlight)) continue;
            for (const Json& ask : unanswered_asks) {
                // Echoes the ask's n, so request 105, with n 5, is later answered with 5, and 5
                // equals 105 minus 100.
                live.send({{"jsonrpc", "2.0"}, {"id", ask["id"]}, {"result", ask["params"]["n"]}});
            }
            unanswered_asks.clear();
        } else {
            EXPECT_EQ(m["result"], m["id"].get<int>() - 100);
            ++answered;
        }
    }
    live.finish();
    // Joined only after serving ends; the workers refer to client and active, which live in this
    // scope.
    for (auto& w : workers) w.join();
    EXPECT_EQ(notes, 1);
    EXPECT_EQ(most_active, static_cast<int>(kMaxMessagesInFlight));
}

TEST(Connection, CancelAnswersWaitingRequestsOnceAndLeavesRunningOnesToAnswer) {
    Live live;
    std::optional<Reply> held;
    std::latch blocking(1), release(1);
    int echoes = 0;
    // Keeps the Reply without answering, so request 1 stays open.
    live.connection->on_request("hold", [&](Json, Reply r) { held = r; });
    // Occupies the serving thread until release, so echo waits in the queue behind it.
    live.connection->on_request("block", [&](Json, Reply r) {
        blocking.count_down();
        release.wait();
        r.result("unblocked");
    });
    live.connection->on_request("echo", [&](Json, Reply r) {
        ++echoes;
        r.result("echo");
    });
    live.start();

    live.send(request(1, "hold"));
    live.send(request(2, "block"));
    live.send(request(3, "echo"));
    // Sends the cancels only once block is running; the reader still takes them in while the
    // serving thread is stuck.
    blocking.wait();
    live.send(notification("$/cancelRequest", {{"id", 1}}));
    live.send(notification("$/cancelRequest", {{"id", 3}}));
    // Cancelling an unknown id writes nothing.
    live.send(notification("$/cancelRequest", {{"id", 99}}));

    // Echo, still waiting, is answered with kRequestCancelled while block holds, and its handler
    // never runs.
    const Json cancelled = live.next();
    EXPECT_EQ(cancelled["id"], 3);
    EXPECT_EQ(cancelled["error"]["code"], rpc_error::kRequestCancelled);
    ASSERT_TRUE(held);
    release.count_down();
    EXPECT_EQ(live.next()["id"], 2);

    // Cancelling request 1, whose handler had already run, wrote nothing; its Reply still answers
    // once, and only once.
    EXPECT_TRUE(held->result("late"));
    EXPECT_FALSE(held->result("later"));
    const Json late = live.next();
    EXPECT_EQ(late["id"], 1);
    EXPECT_EQ(late["result"], "late");

    live.send(request(4, "shutdown"));
    live.send(notification("exit"));
    EXPECT_EQ(live.next()["id"], 4);
    live.finish();
    EXPECT_EQ(echoes, 0);
    // Five frames: initialize, the cancellation of 3, and the answers to 2, 1 and 4.
    EXPECT_EQ(live.out.frames().size(), 5u);
}

TEST(Connection, WritesFramedMessagesToTheClientAndRoutesItsAnswers) {
    Live live;
    live.start();
    const Client client = live.connection->client();

    // Requests to the client are numbered from 1 in the order they are made, as the expected ids
    // show.
    EXPECT_TRUE(client.log_message(3, "tavrik initialized"));
    EXPECT_TRUE(client.publish_diagnostics("file:///a.py", Json::array()));
    auto refresh = ask(client, "workspace/inlayHint/refresh");
    auto registration = ask(client, "client/registerCapability", {{"registrations", Json::array()}});

    const std::string expected[] = {
        R"({"jsonrpc":"2.0","method":"window/logMessage","params":{"type":3,"message":"tavrik initialized"}})",
        R"({"jsonrpc":"2.0","method":"textDocument/publishDiagnostics","params":{"uri":"file:///a.py","diagnostics":[]}})",
        R"({"jsonrpc":"2.0","id":1,"method":"workspace/inlayHint/refresh"})",
        R"({"jsonrpc":"2.0","id":2,"method":"client/registerCapability","params":{"registrations":[]}})",
    };
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        // Waits for each frame; the index is shifted by one to skip the initialize answer.
        live.next();
        EXPECT_EQ(live.out.frames()[i + 1], frame_message(expected[i]));
    }

    // Answers are sent in reverse order and matched to their requests by id, with the client's
    // error code passed through unchanged.
    live.send({{"jsonrpc", "2.0"}, {"id", 2}, {"error", {{"code", -32601}, {"message", "no"}}}});
    live.send({{"jsonrpc", "2.0"}, {"id", 1}, {"result", nullptr}});
    const ClientResponse failed = registration.get();
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error->code, -32601);
    EXPECT_EQ(failed.error->message, "no");
    EXPECT_TRUE(refresh.get().ok());
    live.finish();
}

TEST(Connection, AnAnswerNestedTooDeeplyFailsTheRequestItAnswers) {
    Live live;
    const Client client = live.connection->client();
    live.start();
    auto asked = ask(client, "client/question");
    const Json question = live.next();
    ASSERT_EQ(question["method"], "client/question");
    // The too-deep answer fails the request it answers, with a null result and a message about
    // nesting.
    live.send_raw(frame_message(R"({"jsonrpc":"2.0","id":)" + question["id"].dump() + R"(,"result":)" +
                                nested_arrays(100000) + "}"));
    const ClientResponse answer = asked.get();
    ASSERT_FALSE(answer.ok());
    EXPECT_TRUE(answer.result.is_null());
    EXPECT_NE(answer.error->message.find("nested deeper than"), std::string::npos) << answer.error->message;

    // An answer at the limit is delivered whole.
    auto again = ask(client, "client/question");
    const Json second = live.next();
    // The enclosing message object plus kMaxNestingDepth minus 1 arrays is exactly the limit, so
    // this answer arrives whole.
    live.send_raw(frame_message(R"({"jsonrpc":"2.0","id":)" + second["id"].dump() + R"(,"result":)" +
                                nested_arrays(kMaxNestingDepth - 1) + "}"));
    const ClientResponse delivered = again.get();
    ASSERT_TRUE(delivered.ok());
    EXPECT_EQ(delivered.result.dump(), nested_arrays(kMaxNestingDepth - 1));
    live.finish();
}

// Hands out one frame per read, then the end; counts what it handed out and
// opens `drained` when the reader asks past the last frame.
struct FrameFeed {
    std::vector<std::string> frames;
    // Atomic because the hold handler reads it on the serving thread while the reader thread
    // advances it.
    std::atomic<std::size_t> handed{0};
    std::latch drained{1};

    ByteSource source() {
        return [this](char* buffer, std::size_t size) -> std::ptrdiff_t {
            const std::size_t i = handed.load();
            if (i >= frames.size()) {
                // Sets handed one past the end, so the latch is counted down only on the first
                // read past the last frame.
                if (i == frames.size()) {
                    handed = i + 1;
                    drained.count_down();
                }
                return 0;
            }
            const std::string& f = frames[i];
            // Each frame has to fit into a single read buffer.
            EXPECT_LE(f.size(), size);
            std::copy(f.begin(), f.end(), buffer);
            handed = i + 1;
            return static_cast<std::ptrdiff_t>(f.size());
        };
    }
};

TEST(Connection, AReaderPastItsQueueLimitWaitsForTheServerToCatchUp) {
    FrameFeed feed;
    feed.frames.push_back(frame(request(0, "initialize")));
    feed.frames.push_back(frame(request(1, "hold")));
    constexpr int kNotes = 200;
    for (int i = 0; i < kNotes; ++i) feed.frames.push_back(frame(notification("note", {{"pad", std::string(1000, 'x')}})));
    Captured out;
    ConnectionOptions options;
    // Each note frame exceeds a thousand bytes, so about four of them fill 4096 bytes.
    options.max_queued_bytes = 4096;
    Connection connection(feed.source(), out.sink(), options);
    std::size_t handed_while_held = 0;
    int notes = 0;
    connection.on_request("initialize", [](Json, Reply r) { r.result(Json::object()); });
    connection.on_request("hold", [&](Json, Reply r) {
        // The serving thread is stuck: the reader may run ahead only as far
        // as the limit lets it. The wait ends early only when it does not.
        for (int i = 0; i < 300 && feed.handed.load() < feed.frames.size(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        handed_while_held = feed.handed.load();
        r.result(nullptr);
    });
    connection.on_notification("note", [&](Json) { ++notes; });
    EXPECT_EQ(connection.serve(), ServeEnd::InputEnded);
    // Four notes of a thousand bytes reach the limit; one more sits in the
    // reader's hands.
    EXPECT_LE(handed_while_held, 2u + 6u);
    // Holding the reader back loses nothing: every note is still delivered.
    EXPECT_EQ(notes, kNotes);
}

TEST(Connection, AWholeTextChangeReplacesTheChangesOfItsDocumentQueuedBeforeIt) {
    // A change without a range replaces the whole text; its text is just the version number.
    const auto change = [](const char* uri, int version, bool whole) {
        Json c = {{"text", std::to_string(version)}};
        if (!whole) c["range"] = {{"start", {{"line", 0}, {"character", 0}}}, {"end", {{"line", 0}, {"character", 0}}}};
        return notification("textDocument/didChange",
                            {{"textDocument", {{"uri", uri}, {"version", version}}}, {"contentChanges", {c}}});
    };
    FrameFeed feed;
    for (const Json& m : {request(0, "initialize"), request(1, "hold"),
                          change("a", 2, false),  // replaced by a3: only b's change lies between
                          change("b", 2, true), change("a", 3, true),
                          request(2, "probe"),    // reads a3: a3 stays
                          change("a", 4, false),  // replaced by a5
                          change("a", 5, true),
                          notification("textDocument/didSave", {{"textDocument", {{"uri", "a"}}}}),
                          change("a", 6, true),  // replaced by a7
                          change("a", 7, true)}) {
        feed.frames.push_back(frame(m));
    }
    Captured out;
    Connection connection(feed.source(), out.sink());
    std::vector<std::string> handled;
    connection.on_request("initialize", [](Json, Reply r) { r.result(Json::object()); });
    connection.on_request("hold", [&](Json, Reply r) {
        // Blocks until the reader has asked past the last frame, so every message after this one
        // is queued before serving goes on.
        feed.drained.wait();  // everything after this request is queued
        r.result(nullptr);
    });
    connection.on_request("probe", [&](Json, Reply r) {
        handled.push_back("probe");
        r.result(nullptr);
    });
    connection.on_notification("textDocument/didChange", [&](Json p) {
        handled.push_back(p["textDocument"]["uri"].get<std::string>() +
                          std::to_string(p["textDocument"]["version"].get<int>()));
    });
    connection.on_notification("textDocument/didSave", [&](Json) { handled.push_back("save"); });
    EXPECT_EQ(connection.serve(), ServeEnd::InputEnded);
    // b2 between a2 and a3 does not keep a2, but the probe request keeps a3 and the didSave keeps
    // a5; a4 and a6 are replaced.
    EXPECT_EQ(handled, (std::vector<std::string>{"b2", "a3", "probe", "a5", "save", "a7"}));
}

}  // namespace
}  // namespace tavrik::server
