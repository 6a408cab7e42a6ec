// A long seeded run of the real binary over pipes: random incremental edits
// in UTF-16 positions across twenty model documents (now and then two at
// once, the first of them while the scan's second pass runs), interleaved
// with requests about any document, cancellations, and buffers closed
// without saving and opened again. Half the documents are on disk, so a closed one goes back to the
// disk's text and the others leave the workspace. Afterwards every request
// has exactly one answer, the server's diagnostics match `check` run over
// the client's texts (so the texts the server stored are the client's, or
// the disk's for closed buffers), and resident memory has not grown past a
// fifth over its value after the warm-up.
// TAVRIK_SOAK_EDITS sets the number of edits (default 20000). The first half
// of them is the warm-up: resident memory climbs for some thousands of edits
// while the pools' threads each come to own allocator space and parser
// buffers reach their working size, and then stays level.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "../support/scratch_folder.hpp"
#include "../support/process.hpp"
#include "server/connection.hpp"
#include "../support/concurrent_suite.hpp"

TAVRIK_CONCURRENT_SUITE(ServerSoak);

namespace tavrik::server {
namespace {

constexpr int kDocuments = 20;
constexpr std::size_t kMaxDocumentBytes = 6000;
constexpr std::size_t kMinDocumentBytes = 800;
constexpr auto kPatience = std::chrono::seconds(60);

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The binary as "tavrik lsp" with a reader that keeps only what the checks
// need: how often each id was answered, the answers asked for by id, and
// the count of inlay-hint refreshes (one per finished second pass).
class Peer {
public:
    explicit Peer(const std::string& binary) {
        ::signal(SIGPIPE, SIG_IGN);
        int to_server[2];
        int from_server[2];
        if (::pipe2(to_server, O_CLOEXEC) != 0 || ::pipe2(from_server, O_CLOEXEC) != 0) std::abort();
        const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        std::string program = binary;
        std::string subcommand = "lsp";
        char* argv[] = {program.data(), subcommand.data(), nullptr};
        pid_ = ::fork();
        if (pid_ < 0) std::abort();
        if (pid_ == 0) {
            ::dup2(to_server[0], 0);
            ::dup2(from_server[1], 1);
            ::dup2(null_fd, 2);
            ::unsetenv("TAVRIK_LOG");
            ::execv(argv[0], argv);
            ::_exit(127);
        }
        ::close(null_fd);
        ::close(to_server[0]);
        ::close(from_server[1]);
        input_ = to_server[1];
        output_ = from_server[0];
        reader_ = std::thread([this] { read_loop(); });
    }

    ~Peer() {
        close_input();
        int status = 0;
        bool ended = false;
        for (int i = 0; i < 300 && !ended; ++i) {
            ended = ::waitpid(pid_, &status, WNOHANG) == pid_;
            if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (!ended) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
        if (reader_.joinable()) reader_.join();
        ::close(output_);
    }

    pid_t pid() const { return pid_; }

    bool alive() { return ::waitpid(pid_, nullptr, WNOHANG) == 0; }

    void send(const Json& message) {
        const std::string bytes = frame_message(message.dump());
        std::lock_guard lock(write_mutex_);
        std::string_view rest = bytes;
        while (input_ >= 0 && !rest.empty()) {
            const ssize_t n = ::write(input_, rest.data(), rest.size());
            if (n <= 0) return;
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    void notify(std::string_view method, Json params) {
        send(Json{{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}});
    }

    int64_t request(std::string_view method, Json params, bool keep = false) {
        const int64_t id = next_id_++;
        if (keep) {
            std::lock_guard lock(mutex_);
            kept_.emplace(id, Json());
        }
        send(Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}});
        return id;
    }

    int64_t last_id() const { return next_id_ - 1; }

    void close_input() {
        std::lock_guard lock(write_mutex_);
        if (input_ >= 0) ::close(input_);
        input_ = -1;
    }

    bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds patience = kPatience) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, patience, done);
    }

    // Every id sent so far has at least one answer.
    bool wait_all_answered() {
        const int64_t last = last_id();
        return wait_until([&] {
            for (int64_t id = answered_up_to_ + 1; id <= last && answers_.count(id); ++id) answered_up_to_ = id;
            return answered_up_to_ >= last;
        });
    }

    std::size_t refreshes() {
        std::lock_guard lock(mutex_);
        return refreshes_;
    }

    // Waits for a second pass that finishes after `seen` have.
    bool wait_refresh_after(std::size_t seen, std::chrono::milliseconds patience) {
        return wait_until([&] { return refreshes_ > seen; }, patience);
    }

    Json kept(int64_t id) {
        Json out;
        wait_until([&] { return kept_.count(id) && !kept_[id].is_null(); });
        std::lock_guard lock(mutex_);
        return kept_[id];
    }

    std::map<int64_t, int> answer_counts() {
        std::lock_guard lock(mutex_);
        return answers_;
    }

    // Answers that were neither a result, nor a cancellation, nor the answer
    // of a request a later change overtook.
    std::vector<Json> failures() {
        std::lock_guard lock(mutex_);
        return failures_;
    }

private:
    void read_loop() {
        FrameReader reader(fd_source(output_));
        while (std::optional<std::string> body = reader.next()) {
            Json message = Json::parse(*body, nullptr, false);
            if (!message.is_object()) continue;
            if (message.contains("method")) {
                if (message.contains("id")) {
                    send(Json{{"jsonrpc", "2.0"}, {"id", message["id"]}, {"result", nullptr}});
                    if (message["method"] == "workspace/inlayHint/refresh") {
                        std::lock_guard lock(mutex_);
                        ++refreshes_;
                    }
                    changed_.notify_all();
                }
                continue;
            }
            if (!message.contains("id") || !message["id"].is_number_integer()) continue;
            const int64_t id = message["id"].get<int64_t>();
            {
                std::lock_guard lock(mutex_);
                ++answers_[id];
                const int code = message.contains("error") ? message["error"].value("code", 0) : 0;
                if (code != 0 && code != rpc_error::kRequestCancelled && code != rpc_error::kContentModified) {
                    failures_.push_back(message);
                }
                if (auto it = kept_.find(id); it != kept_.end()) it->second = message;
            }
            changed_.notify_all();
        }
        changed_.notify_all();
    }

    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::mutex write_mutex_;
    std::atomic<int64_t> next_id_{1};
    std::thread reader_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<int64_t, int> answers_;
    int64_t answered_up_to_ = 0;
    std::map<int64_t, Json> kept_;
    std::vector<Json> failures_;
    std::size_t refreshes_ = 0;
};

std::size_t utf8_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    return 4;
}

// Lines end at "\r\n", "\n" or a lone "\r", as the protocol has it. The
// offset just after the line break that starts at `at`, or none when no
// break starts there.
std::optional<std::size_t> after_break(const std::string& text, std::size_t at) {
    if (at >= text.size() || (text[at] != '\n' && text[at] != '\r')) return std::nullopt;
    return text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n' ? at + 2 : at + 1;
}

// Where the line holding `offset` starts, and its number.
std::pair<std::size_t, int64_t> line_of(const std::string& text, std::size_t offset) {
    std::size_t line_start = 0;
    int64_t line = 0;
    for (std::size_t at = 0; at < offset;) {
        const std::optional<std::size_t> next = after_break(text, at);
        if (next && *next <= offset) {
            line_start = *next;
            ++line;
        }
        at = next && *next <= offset ? *next : at + 1;
    }
    return {line_start, line};
}

// The offset where the line holding `offset` ends: its break, or the text's end.
std::size_t line_end(const std::string& text, std::size_t offset) {
    while (offset < text.size() && text[offset] != '\n' && text[offset] != '\r') ++offset;
    return offset;
}

// The (line, UTF-16 character) of a byte offset that starts a character.
Json utf16_position(const std::string& text, std::size_t offset) {
    const auto [line_start, line] = line_of(text, offset);
    std::size_t units = 0;
    for (std::size_t i = line_start; i < offset; i += utf8_length(static_cast<unsigned char>(text[i]))) {
        units += utf8_length(static_cast<unsigned char>(text[i])) == 4 ? 2 : 1;
    }
    return Json{{"line", line}, {"character", units}};
}

std::string read_vm_rss(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("VmRSS:")) return line;
    }
    return "";
}

long rss_kib(pid_t pid) {
    const std::string line = read_vm_rss(pid);
    return line.empty() ? -1 : std::strtol(line.c_str() + 6, nullptr, 10);
}

// The client's side: twenty documents, edited at random and kept in step
// with what was sent.
class Soak {
public:
    Soak(Peer& peer, std::string folder_uri, std::string model, uint32_t seed)
        : peer_(peer), folder_uri_(std::move(folder_uri)), model_(std::move(model)), random_(seed) {}

    std::string name(int doc) const {
        std::string out = "m00.py";
        out[1] = static_cast<char>('0' + doc / 10);
        out[2] = static_cast<char>('0' + doc % 10);
        return out;
    }
    std::string uri(int doc) const { return folder_uri_ + "/" + name(doc); }
    // What the server should hold for the document: the client's text while
    // it is open, the disk's once closed ("" when the disk has none).
    const std::string& text(int doc) const { return texts_[static_cast<std::size_t>(doc)]; }
    // Whether `check` over the client's files sees the document at all.
    bool present(int doc) const { return open_[static_cast<std::size_t>(doc)] || on_disk(doc); }

    // Every other document is saved on disk before the server starts, so a
    // closed one goes back to that text, and the rest leave the workspace.
    bool on_disk(int doc) const { return doc % 2 == 0; }
    std::vector<std::pair<std::string, std::string>> disk_files() const {
        std::vector<std::pair<std::string, std::string>> out;
        for (int doc = 0; doc < kDocuments; ++doc) {
            if (on_disk(doc)) out.emplace_back(name(doc), fresh_model(doc));
        }
        return out;
    }

    std::string fresh_model(int doc) const {
        std::string out = model_;
        const std::string tag = std::to_string(doc);
        for (std::size_t at = out.find('@'); at != std::string::npos; at = out.find('@', at + tag.size())) {
            out.replace(at, 1, tag);
        }
        return out;
    }

    void open_all() {
        texts_.resize(kDocuments);
        open_.assign(kDocuments, false);
        for (int doc = 0; doc < kDocuments; ++doc) open(doc);
    }

    // One edit of one open document, and now and then a request, a
    // cancellation, a buffer closed without saving or one opened again.
    void step() {
        std::vector<int> open_docs;
        for (int doc = 0; doc < kDocuments; ++doc) {
            if (open_[static_cast<std::size_t>(doc)]) open_docs.push_back(doc);
        }
        if (open_docs.size() < kDocuments && pick(0, 24) == 0) {
            int doc = pick(0, kDocuments - 1);
            while (open_[static_cast<std::size_t>(doc)]) doc = (doc + 1) % kDocuments;
            open(doc);
            return;
        }
        const int doc = open_docs[static_cast<std::size_t>(pick(0, static_cast<int>(open_docs.size()) - 1))];
        if (open_docs.size() > kDocuments / 2 && pick(0, 99) == 0) {
            close(doc);
            return;
        }
        edit(doc);
        // Now and then a second document changes at once, so that both are
        // analysed side by side, and a request about any document follows.
        if (pick(0, 9) == 0) {
            const int other = open_docs[static_cast<std::size_t>(pick(0, static_cast<int>(open_docs.size()) - 1))];
            if (other != doc) {
                edit(other);
                random_request();
            }
        }
        if (pick(0, 3) == 0) random_request();
        if (pick(0, 49) == 0) peer_.notify("$/cancelRequest", {{"id", peer_.last_id() - pick(0, 3)}});
    }

    // An empty change for every open document: each is analysed again as it is.
    void touch_all() {
        for (int doc = 0; doc < kDocuments; ++doc) {
            if (!open_[static_cast<std::size_t>(doc)]) continue;
            peer_.notify("textDocument/didChange",
                         {{"textDocument", {{"uri", uri(doc)}, {"version", ++version_}}}, {"contentChanges", Json::array()}});
        }
    }

private:
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

    // One didChange of an open document: a change or two, or now and then
    // the whole text anew.
    void edit(int doc) {
        std::string& text = texts_[static_cast<std::size_t>(doc)];
        Json changes = Json::array();
        const int roll = pick(0, 999);
        if (roll < 2) {
            text = fresh_model(doc);
            changes.push_back({{"text", text}});
        } else {
            const int edits = roll < 60 ? 2 : 1;
            for (int i = 0; i < edits; ++i) changes.push_back(random_edit(text));
        }
        peer_.notify("textDocument/didChange",
                     {{"textDocument", {{"uri", uri(doc)}, {"version", ++version_}}}, {"contentChanges", changes}});
    }

    // Opened with the text on disk, or a fresh model when the disk has none.
    void open(int doc) {
        std::string& text = texts_[static_cast<std::size_t>(doc)];
        if (!on_disk(doc) || text.empty()) text = fresh_model(doc);
        open_[static_cast<std::size_t>(doc)] = true;
        peer_.notify("textDocument/didOpen",
                     {{"textDocument", {{"uri", uri(doc)}, {"languageId", "python"}, {"version", 1}, {"text", text}}}});
    }

    // Closed without saving: the edits are gone.
    void close(int doc) {
        texts_[static_cast<std::size_t>(doc)] = on_disk(doc) ? fresh_model(doc) : std::string();
        open_[static_cast<std::size_t>(doc)] = false;
        peer_.notify("textDocument/didClose", {{"textDocument", {{"uri", uri(doc)}}}});
    }

    // A character's start, and never between the two bytes of a "\r\n",
    // where no position of the protocol points.
    std::size_t boundary(const std::string& text, std::size_t offset) const {
        offset = std::min(offset, text.size());
        while (offset > 0 && offset < text.size() && (static_cast<unsigned char>(text[offset]) & 0xC0) == 0x80) {
            --offset;
        }
        if (offset > 0 && offset < text.size() && text[offset] == '\n' && text[offset - 1] == '\r') --offset;
        return offset;
    }

    std::size_t random_offset(const std::string& text) {
        return boundary(text, static_cast<std::size_t>(pick(0, static_cast<int>(text.size()))));
    }

    std::size_t random_line_start(const std::string& text) { return line_of(text, random_offset(text)).first; }

    std::string random_text(int length, bool newlines) {
        static const char* const kPieces[] = {"a", "b", "x", "Z", "_", "0", "7", " ", " ", "(", ")", "[", "]", ":",
                                              "=", ".", ",", "\"", "'", "é", "ß", "€", "中", "✓", "😀", "𝔘",
                                              "\t", "\r", "Mapped", "mapped_column", "ForeignKey", "class "};
        constexpr int kCount = sizeof kPieces / sizeof kPieces[0];
        std::string out;
        for (int i = 0; i < length; ++i) {
            if (newlines && pick(0, 9) == 0) {
                out += pick(0, 1) ? "\r\n" : "\n";
            } else {
                out += kPieces[pick(0, kCount - 1)];
            }
        }
        return out;
    }

    std::string random_line() {
        const int kind = pick(0, 9);
        const std::string end = pick(0, 3) == 0 ? "\r\n" : "\n";
        if (kind < 4) return "# " + random_text(pick(0, 12), false) + end;
        if (kind < 7) return "    extra_" + std::to_string(pick(0, 99)) + " = mapped_column(Integer)" + end;
        if (kind < 8) return end;
        const std::string n = std::to_string(pick(0, 999));
        return "class Extra" + n + "(Base):" + end + "    ref = mapped_column(ForeignKey(\"missing_" + n +
               ".id\"))" + end;
    }

    // Applies one random change to `text` and returns it as the protocol's change.
    Json random_edit(std::string& text) {
        std::size_t start = 0;
        std::size_t end = 0;
        std::string inserted;
        int kind = pick(0, 99);
        if (text.size() > kMaxDocumentBytes) kind = 90;
        if (text.size() < kMinDocumentBytes) kind = 0;
        if (kind < 30) {  // a whole line
            start = end = random_line_start(text);
            inserted = random_line();
        } else if (kind < 50) {  // a few characters of one line replaced
            start = random_offset(text);
            end = boundary(text, std::min(line_end(text, start), start + static_cast<std::size_t>(pick(0, 8))));
            if (end < start) end = start;
            inserted = random_text(pick(1, 4), false);
        } else if (kind < 65) {  // text at any point
            start = end = random_offset(text);
            inserted = random_text(pick(1, 6), true);
        } else if (kind < 85) {  // a short span, perhaps across lines
            start = random_offset(text);
            end = boundary(text, start + static_cast<std::size_t>(pick(1, 20)));
            if (end < start) end = start;
        } else {  // a whole line removed
            start = random_line_start(text);
            const std::size_t stop = line_end(text, start);
            end = after_break(text, stop).value_or(text.size());
        }
        Json change = {{"range", {{"start", utf16_position(text, start)}, {"end", utf16_position(text, end)}}},
                       {"text", inserted}};
        text.replace(start, end - start, inserted);
        return change;
    }

    void random_request() {
        const int doc = pick(0, kDocuments - 1);
        const std::string& text = texts_[static_cast<std::size_t>(doc)];
        const Json document = {{"uri", uri(doc)}};
        const Json position = utf16_position(text, random_offset(text));
        switch (pick(0, 6)) {
            case 0: peer_.request("textDocument/hover", {{"textDocument", document}, {"position", position}}); break;
            case 1:
                peer_.request("textDocument/completion", {{"textDocument", document}, {"position", position}});
                break;
            case 2:
                peer_.request("textDocument/definition", {{"textDocument", document}, {"position", position}});
                break;
            case 3:
                peer_.request("textDocument/references", {{"textDocument", document},
                                                          {"position", position},
                                                          {"context", {{"includeDeclaration", pick(0, 1) == 1}}}});
                break;
            case 4:
                peer_.request("textDocument/rename",
                              {{"textDocument", document}, {"position", position}, {"newName", "renamed_name"}});
                break;
            case 5: {
                const Json other = utf16_position(text, random_offset(text));
                peer_.request("textDocument/codeAction", {{"textDocument", document},
                                                          {"range", {{"start", position}, {"end", other}}},
                                                          {"context", {{"diagnostics", Json::array()}}}});
                break;
            }
            default: peer_.request("textDocument/diagnostic", {{"textDocument", document}}); break;
        }
    }

    Peer& peer_;
    std::string folder_uri_;
    std::string model_;
    std::mt19937 random_;
    std::vector<std::string> texts_;
    std::vector<bool> open_;
    int version_ = 1;
};

// A diagnostic as one comparable line: code, severity, byte range counted
// from 0, message.
std::string diagnostic_line(const std::string& code, const std::string& severity, int64_t line, int64_t column,
                            int64_t end_line, int64_t end_column, const std::string& message) {
    std::ostringstream out;
    out << code << ' ' << severity << ' ' << line << ':' << column << '-' << end_line << ':' << end_column << ' '
        << message;
    return out.str();
}

// The byte column of a UTF-16 character of `line` of `text`.
int64_t byte_column(const std::string& text, int64_t line, int64_t character) {
    std::size_t at = 0;
    for (int64_t l = 0; l < line; ++l) {
        const std::optional<std::size_t> next = after_break(text, line_end(text, at));
        if (!next) return character;
        at = *next;
    }
    const std::size_t line_start = at;
    const std::size_t stop = line_end(text, at);
    int64_t units = 0;
    while (at < stop && units < character) {
        const std::size_t length = utf8_length(static_cast<unsigned char>(text[at]));
        units += length == 4 ? 2 : 1;
        at += length;
    }
    return static_cast<int64_t>(at - line_start);
}

const char* severity_name(int severity) {
    switch (severity) {
        case 1: return "error";
        case 2: return "warning";
        case 3: return "info";
        default: return "hint";
    }
}

// Per file name, what `check` reports over the client's texts on disk.
std::map<std::string, std::multiset<std::string>> expected_diagnostics(const std::string& binary, const Soak& soak) {
    tavrik::testing::ScratchFolder tree;
    for (int doc = 0; doc < kDocuments; ++doc) {
        if (soak.present(doc)) tree.file(soak.name(doc), soak.text(doc));
    }
    tavrik::testing::ProcessOptions options;
    options.args = {"check", "--select", "all", "--reporter", "json", "--exit-zero"};
    options.working_directory = tree.root();
    options.environment = {"PATH=/usr/bin:/bin", "NO_COLOR=1"};
    const tavrik::testing::ProcessResult result = tavrik::testing::run_process(binary, options);
    std::map<std::string, std::multiset<std::string>> out;
    for (int doc = 0; doc < kDocuments; ++doc) out[soak.name(doc)];
    const nlohmann::json report = nlohmann::json::parse(result.standard_output, nullptr, false);
    if (!report.is_array()) {
        ADD_FAILURE() << "check printed no JSON report: " << result.standard_output << result.standard_error;
        return out;
    }
    for (const auto& finding : report) {
        out[finding["filename"].get<std::string>()].insert(diagnostic_line(
            finding["code"], finding["severity"], finding["location"]["row"].get<int64_t>() - 1,
            finding["location"]["column"].get<int64_t>() - 1, finding["end_location"]["row"].get<int64_t>() - 1,
            finding["end_location"]["column"].get<int64_t>() - 1, finding["message"]));
    }
    return out;
}

// Per file name, the server's pulled diagnostics, converted to byte columns
// with the client's texts.
std::map<std::string, std::multiset<std::string>> pulled_diagnostics(Peer& peer, const Soak& soak) {
    std::vector<int64_t> ids;
    for (int doc = 0; doc < kDocuments; ++doc) {
        ids.push_back(peer.request("textDocument/diagnostic", {{"textDocument", {{"uri", soak.uri(doc)}}}}, true));
    }
    std::map<std::string, std::multiset<std::string>> out;
    for (int doc = 0; doc < kDocuments; ++doc) {
        const Json answer = peer.kept(ids[static_cast<std::size_t>(doc)]);
        auto& into = out[soak.name(doc)];
        if (!answer.contains("result")) {
            into.insert("no answer: " + answer.dump());
            continue;
        }
        const std::string& text = soak.text(doc);
        for (const Json& d : answer["result"]["items"]) {
            const Json& start = d["range"]["start"];
            const Json& end = d["range"]["end"];
            into.insert(diagnostic_line(
                d["code"], severity_name(d["severity"].get<int>()), start["line"].get<int64_t>(),
                byte_column(text, start["line"].get<int64_t>(), start["character"].get<int64_t>()),
                end["line"].get<int64_t>(),
                byte_column(text, end["line"].get<int64_t>(), end["character"].get<int64_t>()), d["message"]));
        }
    }
    return out;
}

std::string describe(const std::map<std::string, std::multiset<std::string>>& diagnostics) {
    std::string out;
    for (const auto& [file, lines] : diagnostics) {
        for (const std::string& line : lines) out += file + " " + line + "\n";
    }
    return out;
}

// Lets the analysis settle and compares the server's diagnostics with
// `check` over the same texts. The server is settled once its last second
// pass is over; an earlier pass may still be followed by one more, so a
// mismatch waits for the next refresh before it counts.
bool diagnostics_agree(Peer& peer, Soak& soak, const std::string& binary) {
    const auto expected = expected_diagnostics(binary, soak);
    std::size_t seen = peer.refreshes();
    soak.touch_all();
    std::map<std::string, std::multiset<std::string>> pulled;
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (!peer.wait_refresh_after(seen, std::chrono::seconds(attempt == 0 ? 60 : 5))) break;
        seen = peer.refreshes();
        pulled = pulled_diagnostics(peer, soak);
        if (pulled == expected) return true;
    }
    EXPECT_EQ(describe(pulled), describe(expected));
    return false;
}

int soak_edits() {
    const char* value = std::getenv("TAVRIK_SOAK_EDITS");
    if (value == nullptr || *value == '\0') return 20000;
    return std::max(0, std::atoi(value));
}

TEST(ServerSoak, RandomEditsAndRequestsKeepTextsAnswersAndMemoryInStep) {
    const std::string binary = TAVRIK_BINARY;
    if (binary.empty()) GTEST_SKIP() << "the build has no executable";
    tavrik::testing::ScratchFolder workspace;
    // The server then selects every rule, as `check --select all` does.
    workspace.file("tavrik.toml", "[diagnostics]\nselect = [\"all\"]\n");
    const std::string model = read_file(TAVRIK_FIXTURES_DIR "/soak/model.py");
    ASSERT_FALSE(model.empty());

    Peer peer(binary);
    Soak soak(peer, "file://" + workspace.root().string(), model, 20240611u);
    for (const auto& [name, text] : soak.disk_files()) workspace.file(name, text);
    const int64_t init = peer.request(
        "initialize",
        {{"rootUri", "file://" + workspace.root().string()},
         {"capabilities",
          {{"workspace", {{"inlayHint", {{"refreshSupport", true}}}}},
           {"general", {{"positionEncodings", Json::array({"utf-16"})}}}}}},
        true);
    ASSERT_TRUE(peer.kept(init).contains("result"));
    peer.notify("initialized", Json::object());
    soak.open_all();

    // Edits come in rounds. After most rounds the server catches up with its
    // backlog, which keeps the memory it needs for queued work small; after
    // every fourth it gets just long enough for a second pass to start, so
    // that the next round's edits meet it running.
    constexpr int kRound = 500;
    const auto play_round = [&](int round, int count) {
        for (int i = 0; i < count; ++i) soak.step();
        if (round % 4 == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(350));
            return;
        }
        ASSERT_TRUE(peer.wait_all_answered()) << "round " << round;
        const std::size_t seen = peer.refreshes();
        soak.touch_all();
        ASSERT_TRUE(peer.wait_refresh_after(seen, std::chrono::seconds(60))) << "round " << round;
    };

    const int edits = soak_edits();
    const int warm_up = edits / 2;
    int round = 0;
    for (int done = 0; done < warm_up; done += kRound) play_round(round++, std::min(kRound, warm_up - done));
    ASSERT_TRUE(diagnostics_agree(peer, soak, binary));
    const long warm_rss = rss_kib(peer.pid());
    ASSERT_GT(warm_rss, 0);

    for (int done = warm_up; done < edits; done += kRound) {
        play_round(round++, std::min(kRound, edits - done));
        ASSERT_TRUE(peer.alive()) << "after " << done << " edits";
    }

    ASSERT_TRUE(peer.wait_all_answered());
    ASSERT_TRUE(peer.alive());
    EXPECT_TRUE(diagnostics_agree(peer, soak, binary));

    std::size_t twice = 0;
    std::size_t missing = 0;
    const std::map<int64_t, int> counts = peer.answer_counts();
    for (int64_t id = 1; id <= peer.last_id(); ++id) {
        auto it = counts.find(id);
        if (it == counts.end()) {
            ++missing;
        } else if (it->second > 1) {
            ++twice;
        }
    }
    EXPECT_EQ(missing, 0u);
    EXPECT_EQ(twice, 0u);
    EXPECT_EQ(counts.size(), static_cast<std::size_t>(peer.last_id()));
    for (const Json& failure : peer.failures()) ADD_FAILURE() << failure.dump();

    const long end_rss = rss_kib(peer.pid());
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Sanitizers keep freed memory in quarantine and add shadow memory, so
    // resident size says nothing about leaks there; LeakSanitizer does.
    (void)end_rss;
#else
    EXPECT_LE(end_rss * 5, warm_rss * 6) << "after warm-up " << warm_rss << " KiB, at the end " << end_rss << " KiB";
#endif

    const int64_t bye = peer.request("shutdown", nullptr, true);
    EXPECT_TRUE(peer.kept(bye).contains("result"));
    peer.notify("exit", nullptr);
}

}  // namespace
}  // namespace tavrik::server
