// Language-server benchmark: drives the real `tavrik lsp` binary over pipes
// on a generated project and measures the workspace scan against the
// headless index build, the first-pass latency of edits to a 1,000-line model
// file and the keystroke path of small documents of each kind, the second
// pass, the server's peak memory against that of `check` on the same folder,
// and hover, completion and signature-help latency over the protocol and in
// process.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "features/completion.hpp"
#include "features/hover.hpp"
#include "features/signature_help.hpp"
#include "index/index.hpp"
#include "pipeline/passes.hpp"
#include "pipeline/scan.hpp"
#include "server/connection.hpp"
#include "util/paths.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace tavrik;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr int kEdits = 200;
constexpr int kRequests = 500;
constexpr int kSecondPasses = 5;
constexpr double kDebounceMs = 300.0;
// Any single wait for the server longer than this counts as a hang.
constexpr int kPatienceMs = 120'000;

double ms_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "lsp_bench: %s\n", why.c_str());
    std::exit(1);
}

struct Summary {
    double median = 0;
    double p95 = 0;
    double max = 0;
    std::size_t count = 0;
};

Summary summarise(std::vector<double> samples) {
    Summary s;
    if (samples.empty()) return s;
    std::sort(samples.begin(), samples.end());
    const auto rank = [&](double q) {
        // Nearest rank: the smallest sample at or above the quantile.
        std::size_t k = static_cast<std::size_t>(q * static_cast<double>(samples.size()) + 0.999999);
        return samples[std::clamp<std::size_t>(k, 1, samples.size()) - 1];
    };
    s.median = rank(0.5);
    s.p95 = rank(0.95);
    s.max = samples.back();
    s.count = samples.size();
    return s;
}

// ---------------------------------------------------------------------------
// The project

fs::path prepare_root(bool& generated) {
    if (const char* given = std::getenv("TAVRIK_BENCH_WORKSPACE"); given && *given) return given;
    generated = true;
    fs::path out = fs::temp_directory_path() / ("tavrik-lsp-bench-" + std::to_string(::getpid()));
    fs::path script = fs::path(TAVRIK_BENCH_DIR) / "generate_workspace.py";
    std::string command = "python3 '" + script.string() + "' --out '" + out.string() + "'";
    std::fprintf(stderr, "generating %s\n", out.c_str());
    if (std::system(command.c_str()) != 0) fail("generate_workspace.py failed");
    return out;
}

// A model module of exactly `kBigLines` lines: a chain of models, each with
// columns, a foreign key and a relationship pair to its neighbours, and a
// method that calls the next model's constructor. Line 1 is a comment the
// edits rewrite.
constexpr std::size_t kBigLines = 1000;
constexpr std::size_t kBigModels = 19;

std::string big_model_text() {
    std::vector<std::string> lines = {
        "# revision 0000",
        "\"\"\"A large model module for the language-server benchmark.\"\"\"",
        "",
        "from __future__ import annotations",
        "",
        "from typing import List, Optional",
        "",
        "from sqlalchemy import Boolean, Float, ForeignKey, Integer, String, Text",
        "from sqlalchemy.orm import Mapped, mapped_column, relationship",
        "",
        "from app.db.base import Base",
        "",
    };
    for (std::size_t m = 0; m < kBigModels; ++m) {
        const std::string name = fmt::format("BenchBig{:02}", m);
        lines.push_back("");
        lines.push_back(fmt::format("class {}(Base):", name));
        lines.push_back(fmt::format("    \"\"\"Bench model {:02}.\"\"\"", m));
        lines.push_back("");
        lines.push_back(fmt::format("    __tablename__ = \"bench_big_{:02}\"", m));
        lines.push_back("");
        lines.push_back("    id: Mapped[int] = mapped_column(Integer, primary_key=True)");
        lines.push_back("    name: Mapped[str] = mapped_column(String(80), nullable=False, index=True)");
        lines.push_back("    code: Mapped[Optional[str]] = mapped_column(String(20), unique=True)");
        for (int c = 0; c < 24; ++c) {
            switch (c % 4) {
                case 0:
                    lines.push_back(fmt::format("    label_{:02}: Mapped[Optional[str]] = mapped_column(String(64))", c));
                    break;
                case 1:
                    lines.push_back(fmt::format("    amount_{:02}: Mapped[float] = mapped_column(Float, default=0.0)", c));
                    break;
                case 2:
                    lines.push_back(fmt::format("    flag_{:02}: Mapped[bool] = mapped_column(Boolean, default=False)", c));
                    break;
                default:
                    lines.push_back(fmt::format("    note_{:02}: Mapped[Optional[str]] = mapped_column(Text)", c));
                    break;
            }
        }
        if (m > 0) {
            lines.push_back(fmt::format(
                "    parent_id: Mapped[Optional[int]] = mapped_column(ForeignKey(\"bench_big_{:02}.id\"), index=True)",
                m - 1));
            lines.push_back(fmt::format(
                "    parent: Mapped[Optional[\"BenchBig{:02}\"]] = relationship(back_populates=\"children\")", m - 1));
        } else {
            lines.push_back("    domain_ref: Mapped[Optional[str]] = mapped_column(String(32))");
            lines.push_back("    domain_note: Mapped[Optional[str]] = mapped_column(Text)");
        }
        if (m + 1 < kBigModels) {
            lines.push_back(fmt::format(
                "    children: Mapped[List[\"BenchBig{:02}\"]] = relationship(back_populates=\"parent\")", m + 1));
        } else {
            lines.push_back("    tail_note: Mapped[Optional[str]] = mapped_column(Text)");
        }
        lines.push_back("");
        lines.push_back(fmt::format("    def spawn(self) -> BenchBig{:02}:", (m + 1) % kBigModels));
        lines.push_back(fmt::format("        return BenchBig{:02}(name=self.name, code=self.code)", (m + 1) % kBigModels));
        lines.push_back("");
        lines.push_back("    def __repr__(self) -> str:");
        lines.push_back(fmt::format("        return f\"<{} id={{self.id}}>\"", name));
    }
    if (lines.size() > kBigLines) fail("the large model module came out too long");
    while (lines.size() < kBigLines) lines.push_back(fmt::format("# padding {}", lines.size()));
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// ---------------------------------------------------------------------------
// Small documents of each kind, for the keystroke path: line 1 is a comment
// the edits rewrite.

// A module of four models chained by foreign keys, with its declarative base
// either in the same file or imported from the project's base module.
std::string keystroke_model_text(bool same_file_base) {
    std::vector<std::string> lines = {
        "# keystroke 0000",
        "from typing import List, Optional",
        "",
        "from sqlalchemy import ForeignKey, Integer, String, Text",
        same_file_base ? "from sqlalchemy.orm import DeclarativeBase, Mapped, mapped_column, relationship"
                       : "from sqlalchemy.orm import Mapped, mapped_column, relationship",
        "",
    };
    if (same_file_base) {
        lines.insert(lines.end(), {"", "class Base(DeclarativeBase):", "    pass", ""});
    } else {
        lines.insert(lines.end(), {"from app.db.base import Base", ""});
    }
    const std::string prefix = same_file_base ? "KeyLocal" : "KeyShared";
    const std::string table = same_file_base ? "key_local" : "key_shared";
    for (int m = 0; m < 4; ++m) {
        lines.push_back("");
        lines.push_back(fmt::format("class {}{}(Base):", prefix, m));
        lines.push_back(fmt::format("    __tablename__ = \"{}_{}\"", table, m));
        lines.push_back("");
        lines.push_back("    id: Mapped[int] = mapped_column(Integer, primary_key=True)");
        for (int c = 0; c < 8; ++c) {
            lines.push_back(fmt::format("    label_{}: Mapped[Optional[str]] = mapped_column(String(64))", c));
        }
        lines.push_back("    note: Mapped[Optional[str]] = mapped_column(Text)");
        if (m > 0) {
            lines.push_back(fmt::format("    parent_id: Mapped[int] = mapped_column(ForeignKey(\"{}_{}.id\"))", table, m - 1));
            lines.push_back(fmt::format("    parent: Mapped[\"{}{}\"] = relationship(back_populates=\"children\")", prefix, m - 1));
        }
        if (m < 3) {
            lines.push_back(fmt::format("    children: Mapped[List[\"{}{}\"]] = relationship(back_populates=\"parent\")", prefix, m + 1));
        }
    }
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// The first migration script of the project in byte order of its name, with
// the comment line put in front.
std::string keystroke_migration(const fs::path& root, fs::path& path) {
    std::vector<fs::path> scripts;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(root / "migrations" / "versions", ec)) {
        if (entry.path().extension() == ".py") scripts.push_back(entry.path());
    }
    if (scripts.empty()) fail("the project has no migration script");
    std::sort(scripts.begin(), scripts.end());
    path = scripts.front();
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return "# keystroke 0000\n" + text;
}

// ---------------------------------------------------------------------------
// Positions in the large module

struct Point {
    uint32_t line = 0;
    uint32_t character = 0;
};

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// For each line containing `needle`: the column `offset` bytes after the
// start of the match (so negative offsets land inside it).
std::vector<Point> points_after(const std::vector<std::string>& lines, std::string_view needle, long offset) {
    std::vector<Point> out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::size_t at = lines[i].find(needle);
        if (at == std::string::npos) continue;
        const long column = static_cast<long>(at) + offset;
        if (column < 0 || static_cast<std::size_t>(column) > lines[i].size()) continue;
        out.push_back({static_cast<uint32_t>(i), static_cast<uint32_t>(column)});
    }
    return out;
}

std::vector<Point> concat(std::initializer_list<std::vector<Point>> parts) {
    std::vector<Point> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct Positions {
    std::vector<Point> hover;
    std::vector<Point> completion;
    std::vector<Point> signature;
    // The completion positions again, one list per kind of context.
    std::vector<std::pair<std::string, std::vector<Point>>> completion_kinds;
};

Positions model_positions(const std::string& text) {
    const std::vector<std::string> lines = split_lines(text);
    Positions p;
    p.hover = concat({
        points_after(lines, "class BenchBig", 8),                   // a model name
        points_after(lines, "    name: Mapped", 5),                 // a column name
        points_after(lines, "    parent: Mapped", 6),               // a relationship name
        points_after(lines, "ForeignKey(\"bench_big_", 14),         // a foreign-key target
        points_after(lines, "children: Mapped[List[\"BenchBig", 25),  // a relationship target
    });
    p.completion_kinds = {
        {"foreign-key target, no prefix", points_after(lines, "ForeignKey(\"", 12)},
        {"foreign-key target, prefix", points_after(lines, "ForeignKey(\"bench_big_", 22)},
        {"back_populates value", points_after(lines, "relationship(back_populates=\"", 29)},
        {"mapped_column keyword", points_after(lines, "name: Mapped[str] = mapped_column(String(80), ", 47)},
    };
    for (const auto& [kind, points] : p.completion_kinds) p.completion.insert(p.completion.end(), points.begin(), points.end());
    p.signature = concat({
        points_after(lines, "mapped_column(String(80), ", 26),  // mapped_column
        points_after(lines, "relationship(back_populates=", 28),  // relationship
        points_after(lines, "(name=self.name, ", 17),             // a model constructor
    });
    return p;
}

// ---------------------------------------------------------------------------
// The server process and a lean client that reads on the calling thread, so
// every timestamp is taken the moment a whole frame has arrived.

struct Message {
    Json body;
    Clock::time_point arrived;
};

class Server {
public:
    Server(const std::string& binary) {
        ::signal(SIGPIPE, SIG_IGN);
        int to_server[2], from_server[2], errors[2];
        if (::pipe2(to_server, O_CLOEXEC) != 0 || ::pipe2(from_server, O_CLOEXEC) != 0 ||
            ::pipe2(errors, O_CLOEXEC) != 0) {
            fail("pipe2 failed");
        }
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            if (std::string_view(*e).starts_with("TAVRIK_LOG=")) continue;
            env.emplace_back(*e);
        }
        // The second pass logs its start at info; nothing chattier is wanted.
        env.emplace_back("TAVRIK_LOG=info");
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string program = binary;
        std::string subcommand = "lsp";
        char* argv[] = {program.data(), subcommand.data(), nullptr};
        pid_ = ::fork();
        if (pid_ < 0) fail("fork failed");
        if (pid_ == 0) {
            ::dup2(to_server[0], 0);
            ::dup2(from_server[1], 1);
            ::dup2(errors[1], 2);
            ::execve(argv[0], argv, envp.data());
            ::_exit(127);
        }
        ::close(to_server[0]);
        ::close(from_server[1]);
        ::close(errors[1]);
        input_fd_ = to_server[1];
        output_fd_ = from_server[0];
        stderr_thread_ = std::thread([this, fd = errors[0]] { drain_stderr(fd); });
        reader_.emplace([fd = output_fd_](char* buffer, std::size_t size) -> std::ptrdiff_t {
            pollfd p{fd, POLLIN, 0};
            const int ready = ::poll(&p, 1, kPatienceMs);
            if (ready <= 0) return -1;
            return ::read(fd, buffer, size);
        });
    }

    ~Server() {
        if (input_fd_ >= 0) ::close(input_fd_);
        if (pid_ > 0) {
            int status = 0;
            for (int i = 0; i < 100 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                if (i == 99) {
                    ::kill(pid_, SIGKILL);
                    ::waitpid(pid_, &status, 0);
                }
            }
        }
        if (stderr_thread_.joinable()) stderr_thread_.join();
        if (output_fd_ >= 0) ::close(output_fd_);
    }

    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    pid_t pid() const { return pid_; }
    int64_t next_request_id() const { return next_id_.load(); }

    void send(const Json& message) {
        const std::string bytes = server::frame_message(message.dump());
        // The typing run sends from a thread of its own while the reader
        // answers the server's requests.
        std::lock_guard lock(send_mutex_);
        std::string_view rest = bytes;
        while (!rest.empty()) {
            const ssize_t n = ::write(input_fd_, rest.data(), rest.size());
            if (n <= 0) fail("the server stopped reading");
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    void notify(std::string_view method, Json params) {
        send(Json{{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}});
    }

    int64_t request(std::string_view method, Json params) {
        const int64_t id = next_id_.fetch_add(1);
        send(Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}});
        return id;
    }

    // Reads messages until `done` accepts one, answering the server's own
    // requests on the way; `seen` gets every message before `done` does.
    Message read_until(const std::function<bool(const Message&)>& done,
                       const std::function<void(const Message&)>& seen = {}) {
        while (true) {
            std::optional<std::string> body = reader_->next();
            const Clock::time_point arrived = Clock::now();
            if (!body) fail("the server's output ended or stalled; its log:\n" + stderr_text());
            Message message{Json::parse(*body, nullptr, false), arrived};
            if (message.body.is_discarded()) continue;
            if (message.body.contains("method") && message.body.contains("id")) {
                send(Json{{"jsonrpc", "2.0"}, {"id", message.body["id"]}, {"result", nullptr}});
            }
            if (seen) seen(message);
            if (done(message)) return message;
        }
    }

    Message response(int64_t id) {
        return read_until([id](const Message& m) {
            return !m.body.contains("method") && m.body.contains("id") && m.body["id"] == id;
        });
    }

    // Arrival times of the "pass2 relink" log lines so far.
    std::vector<Clock::time_point> pass2_starts() {
        std::lock_guard lock(mutex_);
        return pass2_starts_;
    }

    std::string stderr_text() {
        std::lock_guard lock(mutex_);
        return stderr_;
    }

private:
    void drain_stderr(int fd) {
        char buffer[4096];
        std::string pending;
        while (true) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) break;
            const Clock::time_point arrived = Clock::now();
            pending.append(buffer, static_cast<std::size_t>(n));
            std::size_t end;
            while ((end = pending.find('\n')) != std::string::npos) {
                const std::string line = pending.substr(0, end + 1);
                pending.erase(0, end + 1);
                std::lock_guard lock(mutex_);
                if (line.find("pass2 relink") != std::string::npos) pass2_starts_.push_back(arrived);
                // Only the start of the log is kept, for messages on failure.
                if (stderr_.size() < 65536) stderr_ += line;
            }
        }
        ::close(fd);
    }

    pid_t pid_ = -1;
    int input_fd_ = -1;
    int output_fd_ = -1;
    std::atomic<int64_t> next_id_{1};
    std::mutex send_mutex_;
    std::optional<server::FrameReader> reader_;
    std::thread stderr_thread_;
    std::mutex mutex_;
    std::string stderr_;
    std::vector<Clock::time_point> pass2_starts_;
};

bool is_method(const Message& m, std::string_view method) {
    return m.body.contains("method") && m.body["method"] == method;
}

bool is_publish_for(const Message& m, const std::string& uri) {
    return is_method(m, "textDocument/publishDiagnostics") && m.body["params"]["uri"] == uri;
}

long vm_hwm_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:")) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

// The peak resident memory of `tavrik check --select all` on `root`, its
// output thrown away: the batch road's figure for the same files.
long check_peak_kib(const fs::path& root) {
    const pid_t pid = ::fork();
    if (pid < 0) fail("fork failed");
    if (pid == 0) {
        const int null_fd = ::open("/dev/null", O_WRONLY);
        ::dup2(null_fd, 1);
        ::dup2(null_fd, 2);
        std::string program = TAVRIK_BINARY;
        std::string check = "check", select = "--select", all = "all", zero = "--exit-zero";
        std::string folder = root.string();
        char* argv[] = {program.data(), check.data(), folder.data(), select.data(), all.data(), zero.data(), nullptr};
        ::execve(argv[0], argv, environ);
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fail("tavrik check failed on the workspace");
    }
    return usage.ru_maxrss;  // KiB on Linux
}

Json text_position(const std::string& uri, Point p) {
    return Json{{"textDocument", {{"uri", uri}}}, {"position", {{"line", p.line}, {"character", p.character}}}};
}

// ---------------------------------------------------------------------------
// The figures

struct Figures {
    std::size_t files = 0;
    double headless_ms = 0;
    double scan_ms = 0;
    double scan_first_passes_ms = 0;
    double scan_second_pass_ms = 0;
    std::size_t scan_publishes = 0;
    long peak_kib = -1;
    long check_peak_kib = -1;
    Summary edit;
    // The keystroke path of small documents, per kind: the kind and its figures.
    std::vector<std::pair<std::string, Summary>> keystrokes;
    Summary pass1_inproc;
    Summary pass1_reparse_inproc;
    Summary pass2_logged;
    Summary pass2_from_edit;
    Summary hover, completion, signature;
    Summary hover_inproc, completion_inproc, signature_inproc;
    std::size_t hover_hits = 0, completion_hits = 0, signature_hits = 0;
    std::size_t hover_answered = 0, completion_answered = 0, signature_answered = 0;  // over the protocol
    // In process, per kind of completion context: the kind, its figures and
    // the mean number of items.
    struct Kind {
        std::string name;
        Summary time;
        double items = 0;
    };
    std::vector<Kind> completion_kinds;
};

double headless_build_ms(const fs::path& root, SharedIndex& kept) {
    std::vector<double> runs;
    for (int i = 0; i < 3; ++i) {
        const auto start = Clock::now();
        SharedIndex index = pipeline::build_workspace_index(root, pipeline::ScanOptions{});
        runs.push_back(ms_between(start, Clock::now()));
        kept = std::move(index);
    }
    return summarise(runs).median;
}

template <typename Call>
Summary time_in_process(const std::vector<Point>& points, std::size_t& hits, const Call& call) {
    std::vector<double> samples;
    for (int i = 0; i < kRequests; ++i) {
        const Point p = points[static_cast<std::size_t>(i) % points.size()];
        const auto start = Clock::now();
        const bool hit = call(p);
        samples.push_back(ms_between(start, Clock::now()));
        if (hit) ++hits;
    }
    return summarise(samples);
}

Summary time_requests(Server& server, std::string_view method, const std::string& uri,
                      const std::vector<Point>& points, std::size_t& hits) {
    std::vector<double> samples;
    for (int i = 0; i < kRequests; ++i) {
        const Point p = points[static_cast<std::size_t>(i) % points.size()];
        const auto start = Clock::now();
        const Message answer = server.response(server.request(method, text_position(uri, p)));
        samples.push_back(ms_between(start, answer.arrived));
        if (!answer.body.contains("result")) fail(std::string(method) + " answered with an error: " + answer.body.dump());
        if (!answer.body["result"].is_null()) ++hits;
    }
    return summarise(samples);
}

struct KeystrokeDocument {
    std::string kind;
    std::string uri;
    std::string text;
};

void run_server(const fs::path& root, const std::string& big_uri, const std::string& big_text,
                const Positions& positions, const std::vector<KeystrokeDocument>& keystroke_documents, Figures& f) {
    Server server(TAVRIK_BINARY);
    const std::string root_uri = util::path_to_file_uri(root).value_or("");
    const Json init = {
        {"processId", nullptr},
        {"rootUri", root_uri},
        {"workspaceFolders", Json::array({{{"uri", root_uri}, {"name", "bench"}}})},
        {"capabilities",
         {{"general", {{"positionEncodings", Json::array({"utf-16"})}}},
          {"workspace", {{"inlayHint", {{"refreshSupport", true}}}}}}},
    };
    server.response(server.request("initialize", init));

    // 1. The scan: from `initialized` to the last publish before the refresh
    // request that ends the scan's second pass.
    Clock::time_point last_publish{};
    std::size_t publishes = 0;
    const auto scan_start = Clock::now();
    server.notify("initialized", Json::object());
    server.read_until([](const Message& m) { return is_method(m, "workspace/inlayHint/refresh"); },
                      [&](const Message& m) {
                          if (is_method(m, "textDocument/publishDiagnostics")) {
                              last_publish = m.arrived;
                              ++publishes;
                          }
                      });
    f.scan_ms = ms_between(scan_start, last_publish);
    f.scan_publishes = publishes;
    // The split between the first passes and the scan's one second pass, at
    // the second pass's log line.
    for (int wait = 0; wait < 100 && server.pass2_starts().empty(); ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (const auto starts = server.pass2_starts(); !starts.empty()) {
        f.scan_first_passes_ms = ms_between(scan_start, starts.front());
        f.scan_second_pass_ms = ms_between(starts.front(), last_publish);
    }

    // 4. Peak memory once the scan is over.
    f.peak_kib = vm_hwm_kib(server.pid());

    // The large module opened in the editor; its own debounced second pass
    // is let through before the edits start.
    server.notify("textDocument/didOpen",
                  {{"textDocument", {{"uri", big_uri}, {"languageId", "python"}, {"version", 1}, {"text", big_text}}}});
    server.read_until([&](const Message& m) { return is_publish_for(m, big_uri); });
    server.read_until([](const Message& m) { return is_method(m, "workspace/inlayHint/refresh"); });

    // 2. Edits: each rewrites the revision number on the first line and waits
    // for the document's first-pass publish. They come faster than the
    // debounce, so no second pass runs among them.
    int version = 1;
    const auto edit = [&](int n) {
        const Json change = {{"range", {{"start", {{"line", 0}, {"character", 11}}}, {"end", {{"line", 0}, {"character", 15}}}}},
                             {"text", fmt::format("{:04}", n % 10000)}};
        server.notify("textDocument/didChange", {{"textDocument", {{"uri", big_uri}, {"version", ++version}},},
                                                 {"contentChanges", Json::array({change})}});
    };
    std::vector<double> edits;
    for (int i = 1; i <= kEdits; ++i) {
        const auto start = Clock::now();
        edit(i);
        const Message published = server.read_until([&](const Message& m) { return is_publish_for(m, big_uri); });
        edits.push_back(ms_between(start, published.arrived));
    }
    f.edit = summarise(edits);
    server.read_until([](const Message& m) { return is_method(m, "workspace/inlayHint/refresh"); });

    // 3. Second passes, one edit each: from the pass's own start line in the
    // log to its refresh request, and from the edit to the refresh minus the
    // debounce.
    std::vector<double> logged, from_edit;
    for (int i = 0; i < kSecondPasses; ++i) {
        const std::size_t starts_before = server.pass2_starts().size();
        const auto start = Clock::now();
        edit(kEdits + 1 + i);
        const Message refresh =
            server.read_until([](const Message& m) { return is_method(m, "workspace/inlayHint/refresh"); });
        from_edit.push_back(ms_between(start, refresh.arrived) - kDebounceMs);
        // The log line travels on another pipe; give it a moment to land.
        for (int wait = 0; wait < 100 && server.pass2_starts().size() <= starts_before; ++wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const std::vector<Clock::time_point> starts = server.pass2_starts();
        if (starts.size() > starts_before) logged.push_back(ms_between(starts.back(), refresh.arrived));
    }
    f.pass2_logged = summarise(logged);
    f.pass2_from_edit = summarise(from_edit);

    // 6. The keystroke path per kind of document: each small document is
    // opened, its second pass let through, then edited as the large module.
    for (const KeystrokeDocument& doc : keystroke_documents) {
        server.notify("textDocument/didOpen",
                      {{"textDocument", {{"uri", doc.uri}, {"languageId", "python"}, {"version", 1}, {"text", doc.text}}}});
        server.read_until([&](const Message& m) { return is_publish_for(m, doc.uri); });
        server.read_until([](const Message& m) { return is_method(m, "workspace/inlayHint/refresh"); });
        std::vector<double> samples;
        for (int i = 1; i <= kEdits; ++i) {
            const Json change = {{"range", {{"start", {{"line", 0}, {"character", 12}}}, {"end", {{"line", 0}, {"character", 16}}}}},
                                 {"text", fmt::format("{:04}", i % 10000)}};
            const auto start = Clock::now();
            server.notify("textDocument/didChange", {{"textDocument", {{"uri", doc.uri}, {"version", i + 1}}},
                                                     {"contentChanges", Json::array({change})}});
            const Message published = server.read_until([&](const Message& m) { return is_publish_for(m, doc.uri); });
            samples.push_back(ms_between(start, published.arrived));
        }
        f.keystrokes.emplace_back(doc.kind, summarise(samples));
        server.read_until([](const Message& m) { return is_method(m, "workspace/inlayHint/refresh"); });
    }

    // 5. Requests over the protocol.
    f.hover = time_requests(server, "textDocument/hover", big_uri, positions.hover, f.hover_answered);
    f.completion = time_requests(server, "textDocument/completion", big_uri, positions.completion, f.completion_answered);
    f.signature = time_requests(server, "textDocument/signatureHelp", big_uri, positions.signature, f.signature_answered);

    server.response(server.request("shutdown", nullptr));
    server.notify("exit", nullptr);
}

// ---------------------------------------------------------------------------
// Typing in a 1 MiB model module, against this build and, when
// TAVRIK_BENCH_BASELINE names another build's binary, against that one right
// before it, so both figures come from the same minutes of the machine.

constexpr int kTypedKeys = 150;
constexpr int kKeysCompared = 20;  // the first and the last keys, whose medians show a build-up
constexpr auto kKeyInterval = std::chrono::milliseconds(100);  // 10 keys a second
// One message of this many one-character insertions, in document order,
// then in random orders.
constexpr int kManyChanges = 10'000;
constexpr int kShuffledChanges[] = {2'500, 5'000, 10'000};

// Where the keys go: from a new last line on, the line typed again and again
// (with one didChange of many small changes after it), or once into a class
// halfway down the module, where the `[` and `(` it opens leave the rest of
// the module inside brackets until they close.
struct TypingCase {
    const char* name;
    bool halfway;
    std::string typed;
    int keys;
};

struct TypingFigures {
    std::string label;
    Summary answer;         // completion sent -> its answer, one per key
    double last_answer_ms;  // last key -> its completion's answer
    double first_keys_ms;   // median of the first kKeysCompared answers
    double last_keys_ms;    // median of the last kKeysCompared answers
    std::size_t overtaken = 0;  // answered ContentModified: a newer key came while it waited
    // One didChange of many small changes -> the next answer: what the
    // changes were, and the time.
    std::vector<std::pair<std::string, double>> many_changes_ms;
};

const std::vector<TypingCase>& typing_cases() {
    static const std::vector<TypingCase> cases = [] {
        const std::string line = "    extra_note: Mapped[Optional[str]] = mapped_column(String(64), nullable=True)\n";
        const std::string halfway = "\n    extra: Mapped[Optional[str]] = mapped_column(String(64))";
        return std::vector<TypingCase>{{"at the end", false, line, kTypedKeys},
                                       {"halfway, brackets", true, halfway, static_cast<int>(halfway.size())}};
    }();
    return cases;
}

// The end of the `__tablename__` line of the class nearest the middle of
// `text`: where a new attribute of that class is typed.
Point halfway_class_line(const std::string& text) {
    const std::size_t at = text.find("    __tablename__", text.size() / 2);
    if (at == std::string::npos) fail("no class in the second half of the typing module");
    const std::size_t end = text.find('\n', at);
    const auto line = static_cast<uint32_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
    return Point{line, static_cast<uint32_t>(end - at)};
}

// About 1 MiB: the large module's models again and again, renamed apart.
std::string typing_module_text() {
    const std::string one = big_model_text();
    std::string text;
    for (int copy = 0; text.size() < (std::size_t{1} << 20); ++copy) {
        std::string renamed = one;
        const std::string from = "BenchBig", to = fmt::format("Copy{:03}Big", copy);
        for (std::size_t at = renamed.find(from); at != std::string::npos; at = renamed.find(from, at + to.size())) {
            renamed.replace(at, from.size(), to);
        }
        const std::string table_from = "bench_big_", table_to = fmt::format("copy{:03}_big_", copy);
        for (std::size_t at = renamed.find(table_from); at != std::string::npos;
             at = renamed.find(table_from, at + table_to.size())) {
            renamed.replace(at, table_from.size(), table_to);
        }
        text += renamed;
    }
    return text;
}

// Messages of many one-character changes spread over the `last_line` lines
// of the open document `uri`, the way a multi-cursor edit or a formatter
// sends them, each followed by a request the serving thread answers without
// waiting for any analysis; what each message held, and its time.
std::vector<std::pair<std::string, double>> time_many_changes(Server& server, const std::string& uri,
                                                               uint32_t last_line, int version) {
    std::vector<std::pair<std::string, double>> figures;
    const auto many_changes = [&](std::string what, std::vector<uint32_t> lines) {
        Json changes = Json::array();
        for (const uint32_t line : lines) {
            changes.push_back({{"range", {{"start", {{"line", line}, {"character", 0}}}, {"end", {{"line", line}, {"character", 0}}}}},
                               {"text", " "}});
        }
        const auto start = Clock::now();
        server.notify("textDocument/didChange", {{"textDocument", {{"uri", uri}, {"version", version++}}},
                                                 {"contentChanges", std::move(changes)}});
        const Message pong = server.response(server.request("tavrik/ping", Json::object()));
        figures.emplace_back(std::move(what), ms_between(start, pong.arrived));
    };
    const auto spread_lines = [&](int count) {
        std::vector<uint32_t> lines;
        for (int i = 0; i < count; ++i) lines.push_back(static_cast<uint32_t>(i) * (last_line / static_cast<uint32_t>(count)));
        return lines;
    };
    many_changes(fmt::format("{} changes in document order", kManyChanges), spread_lines(kManyChanges));
    std::mt19937 shuffle(20261217);
    for (const int count : kShuffledChanges) {
        std::vector<uint32_t> lines = spread_lines(count);
        std::shuffle(lines.begin(), lines.end(), shuffle);
        many_changes(fmt::format("{} changes in random order", count), std::move(lines));
    }
    return figures;
}

TypingFigures run_typing(const std::string& binary, const std::string& label, const TypingCase& typing) {
    TypingFigures figures;
    figures.label = std::string(typing.name) + ", " + label;
    const fs::path folder = fs::temp_directory_path() / ("tavrik-typing-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder / ".git");
    const fs::path module = folder / "typing_module.py";
    const std::string text = typing_module_text();
    {
        std::ofstream out(module, std::ios::binary);
        out << text;
    }
    const std::string uri = util::path_to_file_uri(module).value_or("");
    const std::string root_uri = util::path_to_file_uri(folder).value_or("");
    Server server(binary);
    server.response(server.request(
        "initialize", {{"processId", nullptr},
                       {"rootUri", root_uri},
                       {"capabilities",
                        {{"general", {{"positionEncodings", Json::array({"utf-16"})}}},
                         {"workspace", {{"inlayHint", {{"refreshSupport", true}}}}}}}}));
    server.notify("initialized", Json::object());
    server.read_until([](const Message& m) { return is_method(m, "workspace/inlayHint/refresh"); });
    server.notify("textDocument/didOpen",
                  {{"textDocument", {{"uri", uri}, {"languageId", "python"}, {"version", 1}, {"text", text}}}});
    server.read_until([&](const Message& m) { return is_publish_for(m, uri); });

    // Keys typed from a new last line on, line after line, each followed at
    // once by a completion where the cursor stands; the keys keep their pace
    // whatever the answers do.
    const uint32_t last_line = static_cast<uint32_t>(std::count(text.begin(), text.end(), '\n'));
    const std::string& typed = typing.typed;
    const int keys = typing.keys;
    const Point cursor = typing.halfway ? halfway_class_line(text) : Point{last_line, 0};
    std::vector<Clock::time_point> sent(static_cast<std::size_t>(keys));
    std::vector<int64_t> ids(static_cast<std::size_t>(keys));
    // Only the completions are outstanding: every answer from this id on is one.
    const int64_t first_id = server.next_request_id();
    std::thread typist([&] {
        const auto start = Clock::now();
        uint32_t line = cursor.line, column = cursor.character;
        for (int k = 0; k < keys; ++k) {
            std::this_thread::sleep_until(start + k * kKeyInterval);
            const char key = typed[static_cast<std::size_t>(k) % typed.size()];
            const Json change = {{"range", {{"start", {{"line", line}, {"character", column}}},
                                            {"end", {{"line", line}, {"character", column}}}}},
                                 {"text", std::string(1, key)}};
            if (key == '\n') {
                ++line;
                column = 0;
            } else {
                ++column;
            }
            server.notify("textDocument/didChange", {{"textDocument", {{"uri", uri}, {"version", k + 2}}},
                                                     {"contentChanges", Json::array({change})}});
            sent[static_cast<std::size_t>(k)] = Clock::now();
            ids[static_cast<std::size_t>(k)] =
                server.request("textDocument/completion", text_position(uri, Point{line, column}));
        }
    });
    std::map<int64_t, Clock::time_point> arrivals;
    server.read_until([&](const Message& m) {
        if (m.body.contains("method") || !m.body.contains("id") || !m.body["id"].is_number_integer()) return false;
        if (m.body["id"].get<int64_t>() < first_id) return false;
        arrivals[m.body["id"].get<int64_t>()] = m.arrived;
        if (m.body.contains("error") && m.body["error"].value("code", 0) == -32801) ++figures.overtaken;
        return arrivals.size() == static_cast<std::size_t>(keys);
    });
    typist.join();
    std::vector<double> answers;
    for (int k = 0; k < keys; ++k) {
        answers.push_back(ms_between(sent[static_cast<std::size_t>(k)], arrivals[ids[static_cast<std::size_t>(k)]]));
    }
    figures.answer = summarise(answers);
    figures.last_answer_ms = answers.back();
    figures.first_keys_ms = summarise({answers.begin(), answers.begin() + kKeysCompared}).median;
    figures.last_keys_ms = summarise({answers.end() - kKeysCompared, answers.end()}).median;

    if (!typing.halfway) figures.many_changes_ms = time_many_changes(server, uri, last_line, typing.keys + 2);
    server.response(server.request("shutdown", nullptr));
    server.notify("exit", nullptr);
    std::error_code ec;
    fs::remove_all(folder, ec);
    return figures;
}

void print_typing(const std::vector<TypingFigures>& runs) {
    std::printf("\n%-44s %10s %10s %10s %6s  %s\n", "typing in a 1 MiB module, 10 keys/s (ms)", "median", "p95", "max",
                "n", fmt::format("last key -> answer; median of first {0} / last {0} keys; ContentModified",
                                 kKeysCompared).c_str());
    for (const TypingFigures& t : runs) {
        std::printf("%-44s %10.3f %10.3f %10.3f %6zu  %.1f; %.1f / %.1f; %zu\n", ("completion per key, " + t.label).c_str(),
                    t.answer.median, t.answer.p95, t.answer.max, t.answer.count, t.last_answer_ms, t.first_keys_ms,
                    t.last_keys_ms, t.overtaken);
    }
    std::printf("\n%-60s %10s\n", "one didChange of many insertions -> next answer (ms)", "");
    for (const TypingFigures& t : runs) {
        for (const auto& [what, ms] : t.many_changes_ms) {
            std::printf("%-60s %10.1f\n", (what + ", " + t.label).c_str(), ms);
        }
    }
}

void print_row(const char* what, const Summary& s, const std::string& goal) {
    std::printf("%-44s %10.3f %10.3f %10.3f %6zu  %s\n", what, s.median, s.p95, s.max, s.count, goal.c_str());
}

void print(const Figures& f) {
    std::printf("\n%-44s %10s %10s %10s %6s  %s\n", "latency (ms)", "median", "p95", "max", "n", "goal");
    print_row("didChange -> first-pass publish", f.edit, "median < 10");
    for (const auto& [kind, time] : f.keystrokes) print_row(("  keystroke: " + kind).c_str(), time, "");
    print_row("first pass in process, closed file", f.pass1_inproc, "");
    print_row("first pass in process, open document", f.pass1_reparse_inproc, "");
    print_row("second pass (log start -> refresh)", f.pass2_logged, "");
    print_row("second pass (edit -> refresh - 300)", f.pass2_from_edit, "");
    print_row("hover (protocol)", f.hover, fmt::format("median < 2; {} answered", f.hover_answered));
    print_row("completion (protocol)", f.completion, fmt::format("median < 2; {} answered", f.completion_answered));
    print_row("signature help (protocol)", f.signature, fmt::format("median < 2; {} answered", f.signature_answered));
    print_row("hover (in process)", f.hover_inproc, fmt::format("{} answered", f.hover_hits));
    print_row("completion (in process)", f.completion_inproc, fmt::format("{} answered", f.completion_hits));
    print_row("signature help (in process)", f.signature_inproc, fmt::format("{} answered", f.signature_hits));

    for (const auto& kind : f.completion_kinds) {
        print_row(("  completion: " + kind.name).c_str(), kind.time, fmt::format("{:.0f} items", kind.items));
    }

    std::printf("\n%-38s %12s  %s\n", "workspace", "value", "goal");
    std::printf("%-38s %12zu\n", "python files listed", f.files);
    std::printf("%-38s %12.1f\n", "headless build_workspace_index (ms)", f.headless_ms);
    std::printf("%-38s %12.1f  (%zu publishes)\n", "server scan to last publish (ms)", f.scan_ms, f.scan_publishes);
    std::printf("%-38s %12.1f\n", "  of which first passes (ms)", f.scan_first_passes_ms);
    std::printf("%-38s %12.1f\n", "  of which the second pass (ms)", f.scan_second_pass_ms);
    std::printf("%-38s %12.2f  at most 1.5\n", "scan / headless build", f.headless_ms > 0 ? f.scan_ms / f.headless_ms : 0);
    std::printf("%-38s %12.1f\n", "server peak RSS after scan (MiB)", static_cast<double>(f.peak_kib) / 1024.0);
    std::printf("%-38s %12.1f\n", "check --select all peak RSS (MiB)", static_cast<double>(f.check_peak_kib) / 1024.0);
    std::printf("%-38s %12.2f  at most 2.5\n", "server peak / check peak",
                f.check_peak_kib > 0 ? static_cast<double>(f.peak_kib) / static_cast<double>(f.check_peak_kib) : 0);
}

// ---------------------------------------------------------------------------
// A shared base edited in the generated project: every model inherits from
// `Base` in app/db/base.py, so each edit of that class has the second pass
// complete every model again. A hover is sent every 5 ms meanwhile, on
// another thread, whatever the answers do; the worst hover of each edit is
// what a user feels. Against this build and, with TAVRIK_BENCH_BASELINE,
// against that binary right before it.

constexpr int kBaseEdits = 5;
constexpr int kQuietHovers = 100;
constexpr auto kHoverInterval = std::chrono::milliseconds(5);

struct BaseEditFigures {
    std::string label;
    Summary quiet;               // one hover at a time, nothing else going on
    Summary during;              // every hover sent while an edit was analysed
    std::vector<double> worst;   // the worst of those per edit
};

// Hovers sent every kHoverInterval until stopped, with their send times.
class Hoverer {
public:
    Hoverer(Server& server, Json position) : server_(server), position_(std::move(position)) {
        thread_ = std::thread([this] {
            for (auto next = Clock::now(); !stop_; next += kHoverInterval) {
                std::this_thread::sleep_until(next);
                const auto sent = Clock::now();
                const int64_t id = server_.request("textDocument/hover", position_);
                std::lock_guard lock(mutex_);
                sent_.emplace(id, sent);
            }
        });
    }
    ~Hoverer() { stop(); }

    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

    std::map<int64_t, Clock::time_point> sent() {
        std::lock_guard lock(mutex_);
        return sent_;
    }

private:
    Server& server_;
    Json position_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::map<int64_t, Clock::time_point> sent_;
    std::thread thread_;
};

// The base module as opened: its disk text, importing what the added columns name.
std::string opened_base_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string from = "from sqlalchemy.orm import DeclarativeBase\n";
    const std::size_t at = text.find(from);
    if (at == std::string::npos || text.find("class Base(") == std::string::npos) fail("unexpected " + path.string());
    text.replace(at, from.size(), "from sqlalchemy.orm import DeclarativeBase, Mapped, mapped_column\n");
    return text;
}

// Edits `Base` kBaseEdits times, each a column added at the end of the
// class, noting each edit's window: from its sending to the refresh request
// that ends its second pass.
std::vector<std::pair<Clock::time_point, Clock::time_point>> edit_base(Server& server, const std::string& uri,
                                                                       const std::string& text,
                                                                       std::map<int64_t, Clock::time_point>& answers) {
    const auto note_answer = [&](const Message& m) {
        if (!m.body.contains("method") && m.body.contains("id") && m.body["id"].is_number_integer()) {
            answers[m.body["id"].get<int64_t>()] = m.arrived;
        }
    };
    std::vector<std::pair<Clock::time_point, Clock::time_point>> windows;
    uint32_t line = static_cast<uint32_t>(std::count(text.begin(), text.end(), '\n'));
    for (int i = 0; i < kBaseEdits; ++i, ++line) {
        const Json change = {{"range", {{"start", {{"line", line}, {"character", 0}}}, {"end", {{"line", line}, {"character", 0}}}}},
                             {"text", fmt::format("    bench_extra_{}: Mapped[int] = mapped_column(default=0)\n", i)}};
        const auto start = Clock::now();
        server.notify("textDocument/didChange", {{"textDocument", {{"uri", uri}, {"version", i + 2}}},
                                                 {"contentChanges", Json::array({change})}});
        const Message refresh = server.read_until(
            [](const Message& m) { return is_method(m, "workspace/inlayHint/refresh"); }, note_answer);
        windows.emplace_back(start, refresh.arrived);
    }
    return windows;
}

Summary quiet_hovers(Server& server, const Json& position) {
    std::vector<double> samples;
    for (int i = 0; i < kQuietHovers; ++i) {
        const auto start = Clock::now();
        samples.push_back(ms_between(start, server.response(server.request("textDocument/hover", position)).arrived));
    }
    return summarise(samples);
}

BaseEditFigures run_base_edit(const std::string& binary, const std::string& label, const fs::path& root) {
    BaseEditFigures figures;
    figures.label = label;
    const fs::path path = root / "app" / "db" / "base.py";
    const std::string uri = util::path_to_file_uri(path).value_or("");
    const std::string text = opened_base_text(path);
    const std::string root_uri = util::path_to_file_uri(root).value_or("");
    Server server(binary);
    server.response(server.request(
        "initialize", {{"processId", nullptr},
                       {"rootUri", root_uri},
                       {"capabilities", {{"workspace", {{"inlayHint", {{"refreshSupport", true}}}}}}}}));
    server.notify("initialized", Json::object());
    server.read_until([](const Message& m) { return is_method(m, "workspace/inlayHint/refresh"); });
    server.notify("textDocument/didOpen",
                  {{"textDocument", {{"uri", uri}, {"languageId", "python"}, {"version", 1}, {"text", text}}}});
    server.read_until([](const Message& m) { return is_method(m, "workspace/inlayHint/refresh"); });

    const auto lines = split_lines(text);
    const auto base_line = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("class Base("); });
    const Point at_base{static_cast<uint32_t>(base_line - lines.begin()), 7};
    figures.quiet = quiet_hovers(server, text_position(uri, at_base));

    std::map<int64_t, Clock::time_point> answers;
    Hoverer hoverer(server, text_position(uri, at_base));
    const auto windows = edit_base(server, uri, text, answers);
    hoverer.stop();
    const std::map<int64_t, Clock::time_point> sent = hoverer.sent();
    server.read_until([&](const Message& m) {
        if (!m.body.contains("method") && m.body.contains("id") && m.body["id"].is_number_integer()) {
            answers[m.body["id"].get<int64_t>()] = m.arrived;
        }
        return std::all_of(sent.begin(), sent.end(), [&](const auto& s) { return answers.contains(s.first); });
    });
    std::vector<double> during;
    for (const auto& [from, to] : windows) {
        double worst = 0;
        for (const auto& [id, time] : sent) {
            if (time < from || time > to) continue;
            const double ms = ms_between(time, answers.at(id));
            during.push_back(ms);
            worst = std::max(worst, ms);
        }
        figures.worst.push_back(worst);
    }
    figures.during = summarise(during);
    server.response(server.request("shutdown", nullptr));
    server.notify("exit", nullptr);
    return figures;
}

void print_base_edits(const std::vector<BaseEditFigures>& runs) {
    std::printf("\n%-44s %10s %10s %10s %6s  %s\n", "hover while a shared base is edited (ms)", "median", "p95", "max", "n",
                "worst hover per edit");
    for (const BaseEditFigures& f : runs) {
        print_row(("hover, nothing else going on, " + f.label).c_str(), f.quiet, "");
        std::string worst;
        for (const double w : f.worst) worst += fmt::format("{}{:.1f}", worst.empty() ? "" : " / ", w);
        print_row(("hover every 5 ms during the edits, " + f.label).c_str(), f.during, worst);
    }
}

void run_base_edit_benchmarks(const fs::path& root) {
    std::vector<BaseEditFigures> runs;
    if (const char* baseline = std::getenv("TAVRIK_BENCH_BASELINE"); baseline && *baseline) {
        runs.push_back(run_base_edit(baseline, "baseline", root));
    }
    runs.push_back(run_base_edit(TAVRIK_BINARY, "this build", root));
    print_base_edits(runs);
}

}  // namespace

// The typing runs alone: this build's and the baseline's, back to back.
void run_typing_benchmarks() {
    std::vector<TypingFigures> typing;
    for (const TypingCase& typed : typing_cases()) {
        if (const char* baseline = std::getenv("TAVRIK_BENCH_BASELINE"); baseline && *baseline) {
            typing.push_back(run_typing(baseline, "baseline", typed));
        }
        typing.push_back(run_typing(TAVRIK_BINARY, "this build", typed));
    }
    print_typing(typing);
}

int main() {
    if (const char* only = std::getenv("TAVRIK_BENCH_TYPING_ONLY"); only && *only) {
        run_typing_benchmarks();
        return 0;
    }
    bool generated = false;
    const fs::path root = fs::absolute(prepare_root(generated));
    if (const char* only = std::getenv("TAVRIK_BENCH_BASE_EDIT_ONLY"); only && *only) {
        run_base_edit_benchmarks(root);
        std::error_code ec;
        if (generated) fs::remove_all(root, ec);
        return 0;
    }
    const fs::path big_path = root / "app" / "models" / "bench_big_module.py";
    const std::string big_text = big_model_text();
    {
        std::ofstream out(big_path, std::ios::binary);
        out << big_text;
        if (!out) fail("cannot write " + big_path.string());
    }
    const std::string big_uri = util::path_to_file_uri(big_path).value_or("");
    const Positions positions = model_positions(big_text);
    if (positions.hover.empty() || positions.completion.empty() || positions.signature.empty()) {
        fail("no request positions found in the large module");
    }

    Figures f;
    // First, while this process is still small: a child's peak counts the
    // memory it shared with its parent before it started the program.
    f.check_peak_kib = check_peak_kib(root);
    f.files = pipeline::collect_python_files(root).size();

    // The headless build of the same folder, and the index the in-process
    // features read.
    SharedIndex index;
    f.headless_ms = headless_build_ms(root, index);
    if (!index) fail("the headless build failed");

    f.hover_inproc = time_in_process(positions.hover, f.hover_hits, [&](Point p) {
        return features::compute_hover(*index, big_uri, Position{p.line, p.character}).has_value();
    });
    f.completion_inproc = time_in_process(positions.completion, f.completion_hits, [&](Point p) {
        return features::compute_completions(*index, big_uri, big_text, p.line, p.character).has_value();
    });
    f.signature_inproc = time_in_process(positions.signature, f.signature_hits, [&](Point p) {
        return features::compute_signature_help(*index, big_uri, big_text, p.line, p.character).has_value();
    });
    // The first pass alone, in place, on the index of the headless build:
    // what an edit costs before scheduling, conversion and the pipes. A
    // closed file is parsed afresh; an open document reparses only the edit.
    const auto time_pass1 = [&] {
        std::vector<double> samples;
        pipeline::PassContext context;
        context.index = index;
        for (int i = 0; i < kEdits; ++i) {
            std::string text = big_text;
            text.replace(11, 4, fmt::format("{:04}", i));
            const auto start = Clock::now();
            pipeline::run_pass1(big_uri, std::move(text), context);
            samples.push_back(ms_between(start, Clock::now()));
        }
        return summarise(samples);
    };
    f.pass1_inproc = time_pass1();
    index->open_uris.insert(big_uri);
    f.pass1_reparse_inproc = time_pass1();
    index->open_uris.remove(big_uri);
    for (const auto& [kind, points] : positions.completion_kinds) {
        std::size_t hits = 0, items = 0;
        Summary time = time_in_process(points, hits, [&](Point p) {
            auto found = features::compute_completions(*index, big_uri, big_text, p.line, p.character);
            if (found) items += found->size();
            return found.has_value();
        });
        f.completion_kinds.push_back({kind, time, static_cast<double>(items) / kRequests});
    }
    index.reset();

    std::vector<KeystrokeDocument> keystroke_documents;
    const fs::path models = root / "app" / "models";
    keystroke_documents.push_back({"model, base in the same file",
                                   util::path_to_file_uri(models / "bench_keystroke_local.py").value_or(""),
                                   keystroke_model_text(true)});
    keystroke_documents.push_back({"model, base in another file",
                                   util::path_to_file_uri(models / "bench_keystroke_shared.py").value_or(""),
                                   keystroke_model_text(false)});
    fs::path migration_path;
    std::string migration_text = keystroke_migration(root, migration_path);
    keystroke_documents.push_back(
        {"migration", util::path_to_file_uri(migration_path).value_or(""), std::move(migration_text)});

    run_server(root, big_uri, big_text, positions, keystroke_documents, f);
    print(f);
    run_base_edit_benchmarks(root);
    run_typing_benchmarks();

    std::error_code ec;
    if (generated) {
        fs::remove_all(root, ec);
    } else {
        fs::remove(big_path, ec);
    }
    return 0;
}
