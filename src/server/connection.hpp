// A JSON-RPC 2.0 connection over framed byte streams: the one writer,
// routing of incoming messages to handlers by method name, replies that
// answer exactly once, cancellation, and requests and notifications sent to
// the client.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "server/framing.hpp"

namespace tavrik::server {

// Members keep the order in which they were written, which the protocol's
// answers rely on.
using Json = nlohmann::ordered_json;

namespace rpc_error {
inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;
inline constexpr int kServerNotInitialized = -32002;
inline constexpr int kRequestCancelled = -32800;
// The request was valid and could not be carried out.
inline constexpr int kRequestFailed = -32803;
// The request was overtaken by a change of what it reads; clients ask again.
inline constexpr int kContentModified = -32801;
// Never sent: what a request to the client gets when the connection ends
// before the client answered, or the request could not be written.
inline constexpr int kConnectionClosed = -32099;
}  // namespace rpc_error

// Messages whose arrays and objects nest deeper than this (the message
// object itself is the first level) are refused as they are read, before
// any value is built from them: real messages nest a few levels, and
// copying or printing a value recurses once per level.
inline constexpr std::size_t kMaxNestingDepth = 512;
// Incoming requests and notifications in progress at one time.
inline constexpr std::size_t kMaxMessagesInFlight = 32;
// Bodies read and not yet handled, in bytes: past this the reader stops
// reading until the serving thread catches up, so a client that sends
// faster than the server handles (or that stops reading the answers, which
// blocks the serving thread) feels the pipe fill up instead of the server's
// memory growing without end.
inline constexpr std::size_t kMaxQueuedBytes = std::size_t{32} << 20;

struct ResponseError {
    int code = 0;
    std::string message;
    std::optional<Json> data;
};

// Thrown by a request handler to answer with this error rather than a
// result; the connection catches it and answers the request with it.
class RequestError : public std::runtime_error {
public:
    RequestError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
    int code() const { return code_; }

private:
    int code_;
};

// The client's answer to one of our requests.
struct ClientResponse {
    Json result;  // null when the answer is an error
    std::optional<ResponseError> error;

    bool ok() const { return !error; }
};

struct ConnectionCore;

// The answer to one incoming request. Copies share one answer: the first
// result() or error() is written, later ones do nothing and return false.
// When the last copy goes away unanswered, the request is answered with an
// internal error, so every request gets exactly one answer.
class Reply {
public:
    struct State;
    explicit Reply(std::shared_ptr<State> state) : state_(std::move(state)) {}

    bool result(Json value) const;
    bool error(int code, std::string message, std::optional<Json> data = std::nullopt) const;
    bool invalid_params(std::string message) const;

private:
    std::shared_ptr<State> state_;
};

// Sends to the client; copies share the connection and stay usable after
// serving has ended (requests then fail at once, writes are dropped).
// Response callbacks run on the reading thread: keep them short.
class Client {
public:
    Client() = default;
    explicit Client(std::shared_ptr<ConnectionCore> core) : core_(std::move(core)) {}

    // A null `params` is left out of the message.
    bool notify(std::string_view method, Json params = nullptr) const;
    void request(std::string_view method, Json params, std::function<void(ClientResponse)> on_response) const;

    // window/logMessage; `type` 1 error, 2 warning, 3 info, 4 log.
    bool log_message(int type, std::string_view message) const;
    // textDocument/publishDiagnostics with protocol diagnostics, positions
    // already in the client's encoding.
    bool publish_diagnostics(std::string_view uri, Json diagnostics) const;

private:
    std::shared_ptr<ConnectionCore> core_;
};

// Handlers run one at a time, in arrival order, on the thread that called
// serve(). A request handler may keep its Reply and answer later from any
// thread; the request counts as in progress until then.
using RequestHandler = std::function<void(Json params, Reply reply)>;

// Answers `reply` with what `compute` returns, or with the error its
// exception stands for: a RequestError's own, invalid params for a failure of
// the JSON library's checked accessors, an internal error otherwise. The
// connection answers a handler that throws the same way; this is for a
// handler that answers later, from another thread.
void answer_with(const Reply& reply, std::string_view method, const std::function<Json()>& compute);
using NotificationHandler = std::function<void(Json params)>;

struct ConnectionOptions {
    std::size_t max_in_flight = kMaxMessagesInFlight;
    std::size_t max_content_length = kMaxContentLength;
    std::size_t max_queued_bytes = kMaxQueuedBytes;
};

// How serving ended: the process status follows from it.
enum class ServeEnd {
    ExitAfterShutdown,    // `exit` after an answered `shutdown`
    ExitWithoutShutdown,  // `exit` with no `shutdown` before it
    InputEnded,           // the input ended before any `exit`
};

// One JSON-RPC peer over a byte source and a byte sink. Requests before
// `initialize` are refused, `shutdown` without a handler answers null,
// requests after it are refused, and `exit` or the end of the input ends
// serving. Unrouted requests get "Method not found"; unrouted notifications
// are dropped. Responses to our own requests and $/cancelRequest are handled
// as soon as they are read, outside the limit on messages in progress, so a
// handler that awaits the client can never block them. A message nested
// deeper than kMaxNestingDepth reaches no handler: a request gets an
// Invalid Request error (a Parse error with a null id when no id can be
// read), a notification is dropped, and an answer fails the request it
// answers; each is logged.
class Connection {
public:
    Connection(ByteSource input, ByteSink output, ConnectionOptions options = {});
    // Leaves a reader still blocked in the input behind; it holds what it
    // needs and ends with the input.
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Registration is done before serve().
    void on_request(std::string method, RequestHandler handler);
    void on_notification(std::string method, NotificationHandler handler);

    Client client() const;

    // Reads on a thread of its own and dispatches on this one; returns after
    // `exit` or the end of the input, saying which.
    ServeEnd serve();

private:
    std::shared_ptr<ConnectionCore> core_;
    std::thread reader_;
};

// The connection over standard input and output. SIGPIPE is ignored, and
// descriptor 1 is pointed at standard error once the protocol has its own
// copy of it, so nothing but the writer can reach the client.
std::unique_ptr<Connection> open_stdio_connection(ConnectionOptions options = {});

}  // namespace tavrik::server
