// A small LSP client for transcript tests: talks to the server in this
// process over pipes, or to the real binary, answers the server's own
// requests, keeps every message it receives and waits for them without
// sleeping blindly.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/connection.hpp"
#include "server/server.hpp"

extern char** environ;

namespace tavrik::testing {

using Json = nlohmann::ordered_json;

class LspClient {
public:
    // Every wait gives up after this long; a healthy server answers in far
    // less. A sanitizer build runs several times slower (under
    // AddressSanitizer the parsing library too), so a heavy analysis such as
    // a fifty-megabyte document's gets more room there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    static constexpr std::chrono::seconds kPatience{120};
#else
    static constexpr std::chrono::seconds kPatience{30};
#endif

    // The server of this process, served on a thread of its own over pipes.
    static std::unique_ptr<LspClient> in_process() { return serving(server::serve_language_server); }

    // `serve` of this process on a thread of its own over pipes: it serves
    // the input it is given and returns the process status.
    static std::unique_ptr<LspClient> serving(std::function<int(server::ByteSource, server::ByteSink)> serve) {
        auto client = std::unique_ptr<LspClient>(new LspClient());
        int to_server[2];
        int from_server[2];
        if (::pipe2(to_server, O_CLOEXEC) != 0 || ::pipe2(from_server, O_CLOEXEC) != 0) std::abort();
        client->input_fd_ = to_server[1];
        client->output_fd_ = from_server[0];
        client->waiter_ = std::thread([client = client.get(), serve = std::move(serve), in = to_server[0],
                                       out = from_server[1]] {
            const int status = serve(server::fd_source(in, true), server::fd_sink(out));
            ::close(out);
            client->finish(status);
        });
        client->start_reading();
        return client;
    }

    // The binary at `path`, run as "path lsp" with `environment` added to
    // this process's environment, TAVRIK_LOG removed unless given.
    static std::unique_ptr<LspClient> spawn(const std::string& path,
                                            const std::vector<std::pair<std::string, std::string>>& environment) {
        auto client = std::unique_ptr<LspClient>(new LspClient());
        int to_server[2];
        int from_server[2];
        int errors[2];
        if (::pipe2(to_server, O_CLOEXEC) != 0 || ::pipe2(from_server, O_CLOEXEC) != 0 ||
            ::pipe2(errors, O_CLOEXEC) != 0) {
            std::abort();
        }
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            if (std::string_view(*e).starts_with("TAVRIK_LOG=")) continue;
            env.emplace_back(*e);
        }
        for (const auto& [name, value] : environment) env.push_back(name + "=" + value);
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string program = path;
        std::string subcommand = "lsp";
        char* argv[] = {program.data(), subcommand.data(), nullptr};

        const pid_t pid = ::fork();
        if (pid < 0) std::abort();
        if (pid == 0) {
            ::dup2(to_server[0], 0);
            ::dup2(from_server[1], 1);
            ::dup2(errors[1], 2);
            ::execve(argv[0], argv, envp.data());
            ::_exit(127);
        }
        ::close(to_server[0]);
        ::close(from_server[1]);
        ::close(errors[1]);
        client->pid_ = pid;
        client->waiter_ = std::thread([client = client.get(), pid] {
            int status = 0;
            ::waitpid(pid, &status, 0);
            client->finish(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
        });
        client->input_fd_ = to_server[1];
        client->output_fd_ = from_server[0];
        client->stderr_ended_ = false;
        client->stderr_thread_ = std::thread([client = client.get(), fd = errors[0]] {
            char buffer[4096];
            while (true) {
                const ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                {
                    std::lock_guard lock(client->mutex_);
                    client->stderr_.append(buffer, static_cast<std::size_t>(n));
                }
                client->changed_.notify_all();
            }
            ::close(fd);
            {
                std::lock_guard lock(client->mutex_);
                client->stderr_ended_ = true;
            }
            client->changed_.notify_all();
        });
        client->start_reading();
        return client;
    }

    ~LspClient() {
        close_input();
        wait_exit();
        if (reader_.joinable()) reader_.join();
        if (stderr_thread_.joinable()) stderr_thread_.join();
        if (output_fd_ >= 0) ::close(output_fd_);
    }

    LspClient(const LspClient&) = delete;
    LspClient& operator=(const LspClient&) = delete;

    // What the client answers to a request of the server: a result, or an
    // error object when `error` is set. Null results by default.
    void answer_server_requests(std::string method, Json result, bool error = false) {
        std::lock_guard lock(mutex_);
        answers_[std::move(method)] = {std::move(result), error};
    }

    // The same with the result written as it stands in `json_text`, for
    // answers no JSON value of this process should hold (nesting too deep
    // to copy or print).
    void answer_server_requests_raw(std::string method, std::string json_text) {
        std::lock_guard lock(mutex_);
        raw_answers_[std::move(method)] = std::move(json_text);
    }

    void send_raw(std::string_view bytes) {
        std::lock_guard lock(write_mutex_);
        if (input_fd_ < 0) return;
        while (!bytes.empty()) {
            const ssize_t n = ::write(input_fd_, bytes.data(), bytes.size());
            if (n <= 0) return;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    void send(const Json& message) { send_raw(server::frame_message(message.dump())); }

    void notify(std::string_view method, Json params = Json::object()) {
        send(Json{{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}});
    }

    int64_t request_async(std::string_view method, Json params = Json::object()) {
        const int64_t id = next_id_++;
        Json message = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
        if (!params.is_null()) message["params"] = std::move(params);
        send(message);
        return id;
    }

    // The whole response message, or null when none came in time.
    Json response(const Json& id) {
        Json found;
        wait_until([&] {
            for (const Json& m : messages_) {
                if (!m.contains("method") && m.contains("id") && m["id"] == id) {
                    found = m;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    Json request(std::string_view method, Json params = Json::object()) {
        return response(request_async(method, std::move(params)));
    }

    // The `result` of the answer to a request, or a discarded value.
    Json result(std::string_view method, Json params = Json::object()) {
        Json answer = request(method, std::move(params));
        if (!answer.is_object() || !answer.contains("result")) return Json(Json::value_t::discarded);
        return answer["result"];
    }

    // The usual opening: initialize with `params`, then initialized.
    Json initialize(Json params) {
        Json answer = result("initialize", std::move(params));
        notify("initialized");
        return answer;
    }

    // Messages the server sent with `method` (notifications and requests).
    std::vector<Json> received(std::string_view method) {
        std::lock_guard lock(mutex_);
        std::vector<Json> out;
        for (const Json& m : messages_) {
            if (m.contains("method") && m["method"] == method) out.push_back(m);
        }
        return out;
    }

    std::size_t count(std::string_view method) { return received(method).size(); }

    // Waits until the server has sent at least `n` messages with `method`.
    bool wait_for_count(std::string_view method, std::size_t n) {
        return wait_until([&] {
            std::size_t seen = 0;
            for (const Json& m : messages_) {
                if (m.contains("method") && m["method"] == method) ++seen;
            }
            return seen >= n;
        });
    }

    // The diagnostics of the last publishDiagnostics for `uri`, or none.
    std::optional<Json> last_published(std::string_view uri) {
        std::lock_guard lock(mutex_);
        for (auto it = messages_.rbegin(); it != messages_.rend(); ++it) {
            const Json& m = *it;
            if (m.contains("method") && m["method"] == "textDocument/publishDiagnostics" &&
                m["params"]["uri"] == uri) {
                return m["params"]["diagnostics"];
            }
        }
        return std::nullopt;
    }

    // Whether every byte the server wrote is part of a framed message.
    bool output_is_only_frames() {
        std::lock_guard lock(mutex_);
        return raw_output_ == reframed_output_;
    }

    std::string stderr_text() {
        std::lock_guard lock(mutex_);
        return stderr_;
    }

    // Waits until the server's standard error holds `text`.
    bool wait_for_log(std::string_view text) {
        return wait_until([&] { return stderr_.find(text) != std::string::npos; });
    }

    // Ends the server's input.
    void close_input() {
        std::lock_guard lock(write_mutex_);
        if (input_fd_ >= 0) ::close(input_fd_);
        input_fd_ = -1;
    }

    // The server's exit status once it has stopped and everything it wrote
    // to its standard output and standard error has been read, or none when
    // it did not stop in time. The process can end before the readers have
    // drained its pipes: only their end of file says that all is in.
    std::optional<int> wait_exit() {
        const bool ended = wait_until([&] { return status_.has_value() && output_ended_ && stderr_ended_; });
        if (!ended && pid_ > 0) ::kill(pid_, SIGKILL);
        if (waiter_.joinable()) {
            // A server of this process that hangs cannot be killed; its thread is left.
            if (ended || pid_ > 0) {
                waiter_.join();
            } else {
                waiter_.detach();
            }
        }
        std::lock_guard lock(mutex_);
        if (!ended) return std::nullopt;
        return status_;
    }

private:
    LspClient() { ::signal(SIGPIPE, SIG_IGN); }

    void finish(int status) {
        {
            std::lock_guard lock(mutex_);
            status_ = status;
        }
        changed_.notify_all();
    }

    bool wait_until(const std::function<bool()>& done) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kPatience, done);
    }

    void start_reading() {
        reader_ = std::thread([this] {
            server::ByteSource source = server::fd_source(output_fd_);
            server::FrameReader reader([this, source](char* buffer, std::size_t size) {
                const std::ptrdiff_t n = source(buffer, size);
                if (n > 0) {
                    std::lock_guard lock(mutex_);
                    raw_output_.append(buffer, static_cast<std::size_t>(n));
                }
                return n;
            });
            while (std::optional<std::string> body = reader.next()) {
                {
                    std::lock_guard lock(mutex_);
                    reframed_output_ += server::frame_message(*body);
                }
                Json message = Json::parse(*body, nullptr, false);
                if (message.is_discarded()) continue;
                if (message.contains("method") && message.contains("id")) answer(message);
                {
                    std::lock_guard lock(mutex_);
                    messages_.push_back(std::move(message));
                }
                changed_.notify_all();
            }
            {
                std::lock_guard lock(mutex_);
                output_ended_ = true;
            }
            changed_.notify_all();
        });
    }

    void answer(const Json& request) {
        Json reply = {{"jsonrpc", "2.0"}, {"id", request["id"]}};
        std::pair<Json, bool> answer{nullptr, false};
        std::optional<std::string> raw;
        {
            std::lock_guard lock(mutex_);
            const std::string method = request["method"].get<std::string>();
            if (auto it = answers_.find(method); it != answers_.end()) answer = it->second;
            if (auto it = raw_answers_.find(method); it != raw_answers_.end()) raw = it->second;
        }
        if (raw) {
            send_raw(server::frame_message(R"({"jsonrpc":"2.0","id":)" + request["id"].dump() + R"(,"result":)" +
                                           *raw + "}"));
            return;
        }
        reply[answer.second ? "error" : "result"] = answer.first;
        send(reply);
    }

    std::mutex write_mutex_;
    int input_fd_ = -1;
    int output_fd_ = -1;
    pid_t pid_ = 0;
    std::atomic<int64_t> next_id_{1};
    std::thread reader_;
    std::thread waiter_;  // runs the server in process, or waits for the binary
    std::thread stderr_thread_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Json> messages_;
    std::map<std::string, std::pair<Json, bool>> answers_;
    std::map<std::string, std::string> raw_answers_;
    std::optional<int> status_;
    bool output_ended_ = false;
    bool stderr_ended_ = true;  // a server of this process writes no standard error of its own
    std::string stderr_;
    std::string raw_output_;
    std::string reframed_output_;
};

}  // namespace tavrik::testing
