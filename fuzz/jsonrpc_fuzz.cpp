// Bytes from the client into the frame reader and through a whole JSON-RPC
// connection: whatever arrives, every message written back must be a framed
// JSON-RPC 2.0 object, and serving must end with the input. Bodies up to a
// megabyte are served, so that nesting deep enough to exhaust the stack of
// a handler that copies or echoes its params reaches the connection.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "server/connection.hpp"

namespace {

using namespace tavrik::server;

// Serves `bytes` to a reader in pieces whose sizes the bytes themselves pick,
// so frames split at every place over the runs. Owns its copy: a reader the
// connection leaves behind may still read after the test input is gone.
ByteSource chunked_source(std::shared_ptr<const std::string> bytes) {
    auto pos = std::make_shared<std::size_t>(0);
    return [bytes, pos](char* buffer, std::size_t size) -> std::ptrdiff_t {
        if (*pos >= bytes->size()) return 0;
        // 1 to 2048 bytes: small pieces split headers, large ones keep the
        // reads few enough for the fuzzer to stay fast.
        const std::size_t step = std::size_t{1} << (static_cast<unsigned char>((*bytes)[*pos]) % 12);
        const std::size_t n = std::min({size, step, bytes->size() - *pos});
        std::memcpy(buffer, bytes->data() + *pos, n);
        *pos += n;
        return static_cast<std::ptrdiff_t>(n);
    };
}

void read_frames(const std::shared_ptr<const std::string>& bytes) {
    FrameReader reader(chunked_source(bytes), 4096);
    std::size_t total = 0;
    while (auto body = reader.next()) {
        total += body->size();
        // A body is cut from the input, so the bodies together never exceed it.
        if (total > bytes->size()) std::abort();
    }
}

struct Output {
    std::mutex mutex;
    std::string bytes;
};

// Every message we wrote is a framed JSON-RPC 2.0 object: a response with an
// id and exactly one of result and error, or a request or notification.
void check_output(const std::string& written) {
    FrameReader reader(
        [bytes = std::make_shared<const std::string>(written), pos = std::size_t{0}](char* buffer,
                                                                                    std::size_t size) mutable {
            const std::size_t n = std::min(size, bytes->size() - pos);
            std::memcpy(buffer, bytes->data() + pos, n);
            pos += n;
            return static_cast<std::ptrdiff_t>(n);
        },
        kMaxContentLength);
    while (auto body = reader.next()) {
        const Json message = Json::parse(*body, nullptr, false);
        if (message.is_discarded() || !message.is_object()) std::abort();
        if (message.value("jsonrpc", Json()) != "2.0") std::abort();
        if (message.contains("method")) {
            if (!message["method"].is_string()) std::abort();
            continue;
        }
        if (!message.contains("id")) std::abort();
        if (message.contains("result") == message.contains("error")) std::abort();
        if (message.contains("error")) {
            const Json& error = message["error"];
            if (!error.is_object() || !error["code"].is_number_integer() || !error["message"].is_string()) std::abort();
        }
    }
}

void serve(const std::shared_ptr<const std::string>& bytes) {
    auto output = std::make_shared<Output>();
    // Replies a handler kept to answer later; answered once serving is over.
    std::vector<Reply> kept;
    {
        Connection connection(chunked_source(bytes), [output](std::string_view message) {
            std::lock_guard lock(output->mutex);
            output->bytes.append(message);
            return true;
        }, ConnectionOptions{4, std::size_t{1} << 20});
        // Handlers run on the serving thread while serve() runs, so they can
        // borrow the client; a copy held by a handler would keep the
        // connection alive through the handler table for good.
        const Client client = connection.client();
        connection.on_request("initialize", [](Json, Reply reply) { reply.result(Json{{"capabilities", Json::object()}}); });
        connection.on_request("echo", [](Json params, Reply reply) { reply.result(std::move(params)); });
        connection.on_request("twice", [](Json, Reply reply) {
            reply.result(1);
            reply.error(rpc_error::kInternalError, "second answer");
        });
        connection.on_request("drop", [](Json, Reply) {});
        connection.on_request("keep", [&kept](Json, Reply reply) { kept.push_back(reply); });
        connection.on_request("field", [](Json params, Reply reply) { reply.result(params.at("name").get<std::string>()); });
        connection.on_request("fail", [](Json, Reply) { throw std::runtime_error("handler failed"); });
        connection.on_request("ask", [&client](Json params, Reply reply) {
            // The client's answer, if the input holds one, arrives on the reader.
            client.request("workspace/configuration", std::move(params), [](ClientResponse) {});
            reply.result(nullptr);
        });
        connection.on_notification("note", [&client](Json params) { client.notify("echo/note", std::move(params)); });
        connection.serve();
        // Serving can end at `exit` before the reader has seen the end of
        // the input. A request to the client is answered only once the input
        // has ended, after which the connection joins its reader instead of
        // leaving it behind: each run then ends with no thread of its own.
        auto drained = std::make_shared<std::promise<void>>();
        client.request("fuzz/drain", nullptr, [drained](ClientResponse) { drained->set_value(); });
        drained->get_future().wait();
        for (const Reply& reply : kept) reply.result("late");
        kept.clear();
    }
    std::string written;
    {
        std::lock_guard lock(output->mutex);
        written = output->bytes;
    }
    check_output(written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    auto bytes = std::make_shared<const std::string>(reinterpret_cast<const char*>(data), size);
    read_frames(bytes);
    serve(bytes);
    return 0;
}
