#include "server/connection.hpp"

#include <cstring>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "util/logging.hpp"

namespace tavrik::server {

using util::LogLevel;
using util::log_event;

// The connection's shared core: the writer, the queue between the reading
// thread and the serving thread, the requests in progress and the requests
// that wait for the client.

namespace {

constexpr std::string_view kTarget = "tavrik::server";

struct Incoming {
    enum class Kind { Request, Notification, End };
    Kind kind = Kind::End;
    std::string method;
    Json params;
    std::shared_ptr<Reply::State> reply;  // requests only
    std::size_t bytes = 0;                // of the body it was read from
};

// Whether a didChange's changes replace the whole text: what came before
// them, queued or not, no longer matters to the text they leave.
bool replaces_whole_text(const Json& params) {
    if (!params.is_object()) return false;
    const auto changes = params.find("contentChanges");
    if (changes == params.end() || !changes->is_array()) return false;
    for (const Json& change : *changes) {
        if (change.is_object() && (!change.contains("range") || change["range"].is_null())) return true;
    }
    return false;
}

const Json* changed_document(const Incoming& message) {
    if (message.kind != Incoming::Kind::Notification || message.method != "textDocument/didChange") return nullptr;
    if (!message.params.is_object()) return nullptr;
    const auto document = message.params.find("textDocument");
    if (document == message.params.end() || !document->is_object()) return nullptr;
    const auto uri = document->find("uri");
    return uri == document->end() ? nullptr : &*uri;
}

Json error_object(int code, std::string_view message, const std::optional<Json>& data = std::nullopt) {
    Json error = {{"code", code}, {"message", message}};
    if (data) error["data"] = *data;
    return error;
}

bool is_valid_id(const Json& id) { return id.is_string() || id.is_number_integer(); }

// Whether the arrays and objects open at one time in `text` ever number
// more than `limit`, counted outside strings in one pass over the bytes.
// `text` need not be valid JSON: the parser judges that afterwards.
bool nests_deeper_than(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i++];
        if (c == '"') {
            // The string ends at the first quote after an even run of backslashes.
            while (true) {
                const void* found = std::memchr(text.data() + i, '"', text.size() - i);
                if (found == nullptr) return false;
                const auto quote = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
                std::size_t backslashes = 0;
                while (quote - backslashes > i && text[quote - backslashes - 1] == '\\') ++backslashes;
                i = quote + 1;
                if (backslashes % 2 == 0) break;
            }
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

// The members of a message object that say what the message is, read by
// the parser's event interface without building any value, so that a
// message too deep to hold can still be answered or dropped as it should.
class MessageOutline final : public nlohmann::json_sax<Json> {
public:
    bool object = false;  // the text is one JSON object
    bool has_id = false;
    Json id;  // null unless a string or an integer
    bool has_method = false;
    bool has_answer = false;  // a result or an error member

    bool null() override { return member(nullptr); }
    bool boolean(bool value) override { return member(value); }
    bool number_integer(number_integer_t value) override { return member(value); }
    bool number_unsigned(number_unsigned_t value) override { return member(value); }
    bool number_float(number_float_t value, const string_t&) override { return member(value); }
    bool string(string_t& value) override { return depth_ == 1 ? member(std::move(value)) : true; }
    bool binary(binary_t&) override { return member(nullptr); }
    bool start_object(std::size_t) override { return open(true); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool key(string_t& name) override {
        if (depth_ == 1) key_ = std::move(name);
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const Json::exception&) override { return false; }

private:
    bool open(bool is_object) {
        if (depth_ == 0) object = is_object;
        if (depth_ == 1) member(nullptr);
        ++depth_;
        return true;
    }
    bool close() {
        --depth_;
        return true;
    }
    // A value at the top level of the message object; deeper ones are skipped.
    bool member(Json value) {
        if (depth_ != 1) return true;
        if (key_ == "id") {
            has_id = true;
            id = is_valid_id(value) ? std::move(value) : Json(nullptr);
        } else if (key_ == "method") {
            has_method = true;
        } else if (key_ == "result" || key_ == "error") {
            has_answer = true;
        }
        return true;
    }

    std::size_t depth_ = 0;
    std::string key_;
};

// What the serving thread alone knows of the session.
struct Session {
    bool initialized = false;
    bool shutting_down = false;
};

}  // namespace

struct ConnectionCore : std::enable_shared_from_this<ConnectionCore> {
    ConnectionCore(ByteSource in, ByteSink out, ConnectionOptions opts)
        : options(opts), input(std::move(in)), output(std::move(out)) {}

    const ConnectionOptions options;
    ByteSource input;  // the reading thread's alone

    std::mutex write_mutex;
    ByteSink output;
    bool output_failed = false;

    std::unordered_map<std::string, RequestHandler> request_handlers;
    std::unordered_map<std::string, NotificationHandler> notification_handlers;

    // Guards everything below.
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Incoming> queue;
    std::size_t queued_bytes = 0;  // the bodies of the messages in `queue`
    bool input_ended = false;
    bool serving_ended = false;
    std::size_t in_flight = 0;
    // Requests read and not yet answered, by the text of their id; weak so
    // that a reply nobody holds any more can answer from its destructor.
    std::unordered_map<std::string, std::weak_ptr<Reply::State>> open_requests;
    int64_t next_request_id = 1;
    std::unordered_map<int64_t, std::function<void(ClientResponse)>> waiting;

    bool write(const Json& message);
    bool write_error(const Json& id, int code, std::string_view message);
    void send_request(std::string_view method, Json params, std::function<void(ClientResponse)> on_response);

    void read_loop();
    void handle_body(const std::string& body);
    void queue_notification(std::string method, Json params, std::size_t bytes);
    void queue_request(const Json& id, std::string method, Json params, std::size_t bytes);
    void drop_replaced_changes(const Incoming& change);
    void wait_for_room();
    void refuse_deep_message(const std::string& body);
    std::function<void(ClientResponse)> take_waiting(const Json& id);
    void handle_response(const Json& message);
    void handle_cancel(const Json& params);
    void end_input();
    void stop_serving();

    // The serving thread's side.
    bool take_slot(Reply::State* request);
    void release_slot();
    void dispatch_notification(Incoming& message, const Session& session);
    void dispatch_request(Incoming& message, Session& session);
};

struct Reply::State {
    std::shared_ptr<ConnectionCore> core;
    Json id;
    std::string key;  // id.dump(), the key in open_requests
    // Under core->mutex:
    bool started = false;
    bool answered = false;

    ~State();
    // Marks the request answered, with core->mutex held; false when it
    // already was. `release` tells whether it holds a slot to give back.
    bool claim(bool& release);
    // Writes the claimed answer and gives the slot back.
    void send(Json payload, bool is_error, bool release);
    bool answer(Json payload, bool is_error);
};

bool ConnectionCore::write(const Json& message) {
    // Text from files can hold invalid UTF-8; it is replaced rather than
    // allowed to throw here.
    const std::string body = message.dump(-1, ' ', false, Json::error_handler_t::replace);
    const std::string framed = frame_message(body);
    std::lock_guard lock(write_mutex);
    if (output_failed) return false;
    if (!output(framed)) {
        output_failed = true;
        log_event(LogLevel::err, kTarget, "could not write to the client; later messages are dropped");
        return false;
    }
    return true;
}

bool ConnectionCore::write_error(const Json& id, int code, std::string_view message) {
    return write(Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", error_object(code, message)}});
}

bool Reply::State::claim(bool& release) {
    if (answered) return false;
    answered = true;
    release = started;
    core->open_requests.erase(key);
    return true;
}

bool Reply::State::answer(Json payload, bool is_error) {
    bool release = false;
    {
        std::lock_guard lock(core->mutex);
        if (!claim(release)) return false;
    }
    send(std::move(payload), is_error, release);
    return true;
}

void Reply::State::send(Json payload, bool is_error, bool release) {
    Json message = {{"jsonrpc", "2.0"}, {"id", id}};
    message[is_error ? "error" : "result"] = std::move(payload);
    core->write(message);
    if (release) {
        {
            std::lock_guard lock(core->mutex);
            --core->in_flight;
        }
        core->changed.notify_all();
    }
}

Reply::State::~State() {
    try {
        answer(error_object(rpc_error::kInternalError, "the request was not answered"), true);
    } catch (...) {
        // Nothing can be reported from a destructor; the log has the write failure.
    }
}

bool Reply::result(Json value) const { return state_->answer(std::move(value), false); }

bool Reply::error(int code, std::string message, std::optional<Json> data) const {
    return state_->answer(error_object(code, message, data), true);
}

bool Reply::invalid_params(std::string message) const {
    return error(rpc_error::kInvalidParams, std::move(message));
}

void ConnectionCore::send_request(std::string_view method, Json params,
                                  std::function<void(ClientResponse)> on_response) {
    const auto closed = [](std::string message) {
        return ClientResponse{nullptr, ResponseError{rpc_error::kConnectionClosed, std::move(message), {}}};
    };
    int64_t id = 0;
    {
        std::lock_guard lock(mutex);
        if (!input_ended) {
            id = next_request_id++;
            waiting.emplace(id, std::move(on_response));
        }
    }
    if (id == 0) {
        if (on_response) on_response(closed("the connection has ended"));
        return;
    }
    Json message = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
    if (!params.is_null()) message["params"] = std::move(params);
    if (write(message)) return;
    std::function<void(ClientResponse)> callback;
    {
        std::lock_guard lock(mutex);
        if (auto it = waiting.find(id); it != waiting.end()) {
            callback = std::move(it->second);
            waiting.erase(it);
        }
    }
    if (callback) callback(closed("the request could not be written"));
}

void ConnectionCore::read_loop() {
    FrameReader reader(std::move(input), options.max_content_length);
    while (auto body = reader.next()) {
        try {
            handle_body(*body);
        } catch (const std::exception& e) {
            log_event(LogLevel::err, kTarget, "could not handle a message", {{"error", e.what()}});
        }
        wait_for_room();
    }
    end_input();
}

// Answers to our own requests and cancellations are read only as the input
// goes on, so the reader waits only while the queue is full; the serving
// thread empties it without waiting for the client.
void ConnectionCore::wait_for_room() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return queued_bytes < options.max_queued_bytes || serving_ended; });
}

// Requests still queued hold the core; they are let go unanswered, since the
// client has said `exit` or gone.
void ConnectionCore::stop_serving() {
    std::deque<Incoming> dropped;
    {
        std::lock_guard lock(mutex);
        serving_ended = true;
        dropped.swap(queue);
        queued_bytes = 0;
        for (Incoming& message : dropped) {
            if (message.reply) message.reply->answered = true;
        }
    }
    changed.notify_all();
}

void ConnectionCore::end_input() {
    std::unordered_map<int64_t, std::function<void(ClientResponse)>> abandoned;
    {
        std::lock_guard lock(mutex);
        input_ended = true;
        queue.push_back(Incoming{});
        abandoned.swap(waiting);
    }
    changed.notify_all();
    for (auto& [id, callback] : abandoned) {
        if (callback) {
            callback(ClientResponse{
                nullptr, ResponseError{rpc_error::kConnectionClosed, "the connection ended before the answer", {}}});
        }
    }
}

void ConnectionCore::handle_body(const std::string& body) {
    if (nests_deeper_than(body, kMaxNestingDepth)) return refuse_deep_message(body);
    Json message = Json::parse(body, nullptr, false);
    if (message.is_discarded()) {
        log_event(LogLevel::warn, kTarget, "message body is not JSON", {{"bytes", body.size()}});
        write_error(nullptr, rpc_error::kParseError, "Parse error");
        return;
    }
    const bool has_id = message.is_object() && message.contains("id");
    const Json id = has_id && is_valid_id(message["id"]) ? message["id"] : Json(nullptr);
    const auto invalid = [&](std::string_view why) {
        log_event(LogLevel::warn, kTarget, "invalid message", {{"reason", why}});
        // A notification that is not valid has nobody to answer to.
        if (has_id || !message.is_object() || !message.contains("method")) {
            write_error(id, rpc_error::kInvalidRequest, "Invalid Request");
        }
    };
    if (!message.is_object()) return invalid("not an object");
    if (message.value("jsonrpc", Json()) != "2.0") return invalid("jsonrpc is not \"2.0\"");

    if (!message.contains("method")) {
        if (has_id && (message.contains("result") || message.contains("error"))) return handle_response(message);
        return invalid("neither a request nor a response");
    }
    if (!message["method"].is_string()) return invalid("method is not a string");
    std::string method = message["method"].get<std::string>();
    Json params = message.contains("params") ? std::move(message["params"]) : Json(nullptr);
    if (!params.is_null() && !params.is_object() && !params.is_array()) return invalid("params is not structured");

    if (!has_id) {
        if (method == "$/cancelRequest") return handle_cancel(params);
        return queue_notification(std::move(method), std::move(params), body.size());
    }
    if (id.is_null()) return invalid("id is neither a string nor an integer");
    queue_request(id, std::move(method), std::move(params), body.size());
}

// A change that replaces a document's whole text makes the changes of that
// document queued just before it pointless: they go, as long as nothing but
// changes of other documents lies between (a request, or any other
// notification, may read the text they leave, so it keeps them).
void ConnectionCore::drop_replaced_changes(const Incoming& change) {
    const Json* uri = changed_document(change);
    if (!uri || !replaces_whole_text(change.params)) return;
    for (std::size_t i = queue.size(); i > 0; --i) {
        const Json* queued = changed_document(queue[i - 1]);
        if (!queued) return;
        if (*queued != *uri) continue;
        queued_bytes -= queue[i - 1].bytes;
        queue.erase(queue.begin() + static_cast<std::ptrdiff_t>(i - 1));
        log_event(LogLevel::debug, kTarget, "queued change replaced by a newer whole text");
    }
}

void ConnectionCore::queue_notification(std::string method, Json params, std::size_t bytes) {
    {
        std::lock_guard lock(mutex);
        if (serving_ended) return;
        Incoming message{Incoming::Kind::Notification, std::move(method), std::move(params), nullptr, bytes};
        drop_replaced_changes(message);
        queued_bytes += bytes;
        queue.push_back(std::move(message));
    }
    changed.notify_all();
}

// Queues the request with a reply of its own; an id that an unanswered
// request already holds is refused at once.
void ConnectionCore::queue_request(const Json& id, std::string method, Json params, std::size_t bytes) {
    auto state = std::make_shared<Reply::State>();
    state->core = shared_from_this();
    state->id = id;
    state->key = id.dump();
    bool duplicate = false;
    {
        std::lock_guard lock(mutex);
        if (serving_ended) {
            state->answered = true;
            return;
        }
        auto [it, inserted] = open_requests.try_emplace(state->key, state);
        if (!inserted && !it->second.expired()) {
            duplicate = true;
        } else {
            it->second = state;
            queue.push_back(Incoming{Incoming::Kind::Request, std::move(method), std::move(params), state, bytes});
            queued_bytes += bytes;
        }
    }
    if (duplicate) {
        // The state never entered the table; it must not answer for the
        // request that owns this id.
        state->answered = true;
        log_event(LogLevel::warn, kTarget, "request id already in use", {{"id", state->key}});
        write_error(id, rpc_error::kInvalidRequest, "request id already in use");
        return;
    }
    changed.notify_all();
}

// A request gets an error (with its id when the id can be read), a
// notification is dropped, and an answer to one of our requests fails that
// request; none of the message's values is ever built.
void ConnectionCore::refuse_deep_message(const std::string& body) {
    MessageOutline outline;
    const bool parsed = Json::sax_parse(body, &outline) && outline.object;
    const std::string why = "nested deeper than " + std::to_string(kMaxNestingDepth) + " levels";
    if (parsed && outline.has_method && !outline.has_id) {
        log_event(LogLevel::warn, kTarget, "notification nested too deeply, dropped", {{"bytes", body.size()}});
        return;
    }
    if (parsed && !outline.has_method && outline.has_id && outline.has_answer) {
        log_event(LogLevel::warn, kTarget, "response nested too deeply, refused", {{"id", outline.id.dump()}});
        if (auto callback = take_waiting(outline.id)) {
            callback(ClientResponse{nullptr, ResponseError{rpc_error::kInvalidRequest, "the answer was " + why, {}}});
        }
        return;
    }
    log_event(LogLevel::warn, kTarget, "message nested too deeply, refused", {{"bytes", body.size()}});
    if (parsed && !outline.id.is_null()) {
        write_error(outline.id, rpc_error::kInvalidRequest, "Request " + why);
    } else {
        write_error(nullptr, rpc_error::kParseError, "Message " + why);
    }
}

// The callback of our request with this id, taken out of the table; none
// (logged) when no request of ours waits for it.
std::function<void(ClientResponse)> ConnectionCore::take_waiting(const Json& id) {
    std::function<void(ClientResponse)> callback;
    if (id.is_number_integer()) {
        std::lock_guard lock(mutex);
        if (auto it = waiting.find(id.get<int64_t>()); it != waiting.end()) {
            callback = std::move(it->second);
            waiting.erase(it);
        }
    }
    if (!callback) log_event(LogLevel::warn, kTarget, "response to an unknown request", {{"id", id.dump()}});
    return callback;
}

void ConnectionCore::handle_response(const Json& message) {
    std::function<void(ClientResponse)> callback = take_waiting(message["id"]);
    if (!callback) return;
    ClientResponse response;
    if (message.contains("error")) {
        const Json& e = message["error"];
        ResponseError error{rpc_error::kInternalError, "malformed error", {}};
        if (e.is_object()) {
            if (e.contains("code") && e["code"].is_number_integer()) error.code = e["code"].get<int>();
            if (e.contains("message") && e["message"].is_string()) error.message = e["message"].get<std::string>();
            if (e.contains("data")) error.data = e["data"];
        }
        response.error = std::move(error);
    } else {
        response.result = message["result"];
    }
    callback(std::move(response));
}

void ConnectionCore::handle_cancel(const Json& params) {
    if (!params.is_object() || !params.contains("id") || !is_valid_id(params["id"])) return;
    // A request still waiting to start is answered now and skipped later; a
    // running one finishes and answers as usual.
    std::shared_ptr<Reply::State> state;
    bool release = false;
    {
        std::lock_guard lock(mutex);
        auto it = open_requests.find(params["id"].dump());
        if (it == open_requests.end()) return;
        state = it->second.lock();
        if (!state) return;
        if (state->started || !state->claim(release)) return;
    }
    state->send(error_object(rpc_error::kRequestCancelled, "Request cancelled"), true, release);
}

// ---------------------------------------------------------------------------

Connection::Connection(ByteSource input, ByteSink output, ConnectionOptions options)
    : core_(std::make_shared<ConnectionCore>(std::move(input), std::move(output), options)) {}

Connection::~Connection() {
    // Handlers may hold what holds a Client, and a Client holds the core:
    // dropping them here breaks that cycle. Handlers only run inside serve(),
    // so none is running now.
    core_->request_handlers.clear();
    core_->notification_handlers.clear();
    if (!reader_.joinable()) return;
    bool ended = false;
    {
        std::lock_guard lock(core_->mutex);
        ended = core_->input_ended;
    }
    if (ended) {
        reader_.join();
    } else {
        reader_.detach();
    }
}

void Connection::on_request(std::string method, RequestHandler handler) {
    core_->request_handlers[std::move(method)] = std::move(handler);
}

void Connection::on_notification(std::string method, NotificationHandler handler) {
    core_->notification_handlers[std::move(method)] = std::move(handler);
}

Client Connection::client() const { return Client(core_); }

ServeEnd Connection::serve() {
    if (reader_.joinable()) return ServeEnd::InputEnded;
    reader_ = std::thread([core = core_] { core->read_loop(); });
    struct StopServing {
        ConnectionCore& core;
        ~StopServing() { core.stop_serving(); }
    } stop_serving{*core_};

    Session session;
    while (true) {
        Incoming message;
        {
            std::unique_lock lock(core_->mutex);
            core_->changed.wait(lock, [&] { return !core_->queue.empty(); });
            message = std::move(core_->queue.front());
            core_->queue.pop_front();
            core_->queued_bytes -= message.bytes;
        }
        // The reader may be waiting for room.
        core_->changed.notify_all();
        switch (message.kind) {
            case Incoming::Kind::End: return ServeEnd::InputEnded;
            case Incoming::Kind::Notification:
                if (message.method == "exit") {
                    return session.shutting_down ? ServeEnd::ExitAfterShutdown : ServeEnd::ExitWithoutShutdown;
                }
                core_->dispatch_notification(message, session);
                break;
            case Incoming::Kind::Request: core_->dispatch_request(message, session); break;
        }
    }
}

// Waits for a slot. A request is marked started in the same step, so that
// from then on its answer, and only its answer, gives the slot back.
bool ConnectionCore::take_slot(Reply::State* request) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return (request && request->answered) || in_flight < options.max_in_flight; });
    if (request && request->answered) return false;  // cancelled while it waited
    ++in_flight;
    if (request) request->started = true;
    return true;
}

void ConnectionCore::release_slot() {
    {
        std::lock_guard lock(mutex);
        --in_flight;
    }
    changed.notify_all();
}

void ConnectionCore::dispatch_notification(Incoming& message, const Session& session) {
    if (!session.initialized || session.shutting_down) {
        log_event(LogLevel::debug, kTarget, "notification dropped outside the session", {{"method", message.method}});
        return;
    }
    auto it = notification_handlers.find(message.method);
    if (it == notification_handlers.end()) {
        if (message.method.starts_with("$/")) {
            log_event(LogLevel::debug, kTarget, "notification ignored", {{"method", message.method}});
        } else {
            log_event(LogLevel::warn, kTarget, "unhandled notification", {{"method", message.method}});
        }
        return;
    }
    take_slot(nullptr);
    try {
        it->second(std::move(message.params));
    } catch (const std::exception& e) {
        log_event(LogLevel::err, kTarget, "notification handler failed",
                  {{"method", message.method}, {"error", e.what()}});
    } catch (...) {
        log_event(LogLevel::err, kTarget, "notification handler failed", {{"method", message.method}});
    }
    release_slot();
}

namespace {

// Answers with the error the exception being handled stands for.
void answer_failure(const Reply& reply, std::string_view method) {
    try {
        throw;
    } catch (const RequestError& e) {
        reply.error(e.code(), e.what());
    } catch (const nlohmann::json::exception& e) {
        // Handlers decode their params with the library's checked accessors;
        // a failure there means the params do not fit.
        reply.invalid_params(e.what());
    } catch (const std::exception& e) {
        log_event(LogLevel::err, kTarget, "request handler failed", {{"method", method}, {"error", e.what()}});
        reply.error(rpc_error::kInternalError, e.what());
    } catch (...) {
        log_event(LogLevel::err, kTarget, "request handler failed", {{"method", method}});
        reply.error(rpc_error::kInternalError, "request handler failed");
    }
}

}  // namespace

void answer_with(const Reply& reply, std::string_view method, const std::function<Json()>& compute) {
    try {
        reply.result(compute());
    } catch (...) {
        answer_failure(reply, method);
    }
}

void ConnectionCore::dispatch_request(Incoming& message, Session& session) {
    const std::shared_ptr<Reply::State> state = std::move(message.reply);
    const Reply reply(state);
    const std::string& method = message.method;
    if (!session.initialized && method != "initialize") {
        reply.error(rpc_error::kServerNotInitialized, "Server not initialized");
        return;
    }
    if (session.shutting_down) {
        reply.error(rpc_error::kInvalidRequest, "Server is shutting down");
        return;
    }
    if (session.initialized && method == "initialize") {
        reply.error(rpc_error::kInvalidRequest, "Server is already initialized");
        return;
    }
    auto it = request_handlers.find(method);
    if (it == request_handlers.end() && method != "shutdown") {
        log_event(LogLevel::err, kTarget, "method not found", {{"method", method}});
        reply.error(rpc_error::kMethodNotFound, "Method not found");
        return;
    }
    if (!take_slot(state.get())) return;
    if (method == "initialize") session.initialized = true;
    if (method == "shutdown") session.shutting_down = true;
    if (it == request_handlers.end()) {
        reply.result(nullptr);
        return;
    }
    try {
        it->second(std::move(message.params), reply);
    } catch (...) {
        answer_failure(reply, method);
    }
}


// ---------------------------------------------------------------------------

bool Client::notify(std::string_view method, Json params) const {
    if (!core_) return false;
    Json message = {{"jsonrpc", "2.0"}, {"method", method}};
    if (!params.is_null()) message["params"] = std::move(params);
    return core_->write(message);
}

void Client::request(std::string_view method, Json params, std::function<void(ClientResponse)> on_response) const {
    if (!core_) {
        if (on_response) {
            on_response(ClientResponse{nullptr, ResponseError{rpc_error::kConnectionClosed, "no connection", {}}});
        }
        return;
    }
    core_->send_request(method, std::move(params), std::move(on_response));
}

bool Client::log_message(int type, std::string_view message) const {
    return notify("window/logMessage", Json{{"type", type}, {"message", message}});
}

bool Client::publish_diagnostics(std::string_view uri, Json diagnostics) const {
    return notify("textDocument/publishDiagnostics", Json{{"uri", uri}, {"diagnostics", std::move(diagnostics)}});
}

std::unique_ptr<Connection> open_stdio_connection(ConnectionOptions options) {
    std::signal(SIGPIPE, SIG_IGN);
    int protocol_out = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (protocol_out < 0) {
        protocol_out = STDOUT_FILENO;
    } else if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        ::close(protocol_out);
        protocol_out = STDOUT_FILENO;
    }
    return std::make_unique<Connection>(fd_source(STDIN_FILENO), fd_sink(protocol_out), options);
}

}  // namespace tavrik::server
