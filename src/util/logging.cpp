/*
 * Turns a filter of directives into spdlog loggers, one per known target plus any target an event
 * names later, all writing through one sink whose formatter renders each record with
 * format_log_line. install_logging must run first: it stores the filter and sink in a process-wide
 * state guarded by a mutex, and log_event reads that state to create loggers on demand. Before
 * installation every event is dropped. A later install drops the on-demand loggers, so they are
 * rebuilt under the new filter and sink.
 */
#include "util/logging.hpp"

#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>

#include <fmt/format.h>
#include <spdlog/formatter.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "util/text.hpp"
#include "util/utf8.hpp"

namespace tavrik::util {

namespace {

// Names match ignoring ASCII case. "error" maps to err, and names such as "warning" or "critical"
// are not in the table, so a directive using them makes the whole filter fail to parse.
std::optional<LogLevel> parse_level(std::string_view name) {
    static constexpr std::pair<std::string_view, LogLevel> kNames[] = {
        {"trace", LogLevel::trace}, {"debug", LogLevel::debug}, {"info", LogLevel::info},
        {"warn", LogLevel::warn},   {"error", LogLevel::err},   {"off", LogLevel::off},
    };
    for (const auto& [text, level] : kNames) {
        if (equals_ignoring_ascii_case(name, text)) return level;
    }
    return std::nullopt;
}

// Only letters, digits, "_", ":" and "-" are allowed. An empty target fails here, so "=debug" is
// rejected, while a bare "debug" gives the empty, match-all target.
bool is_target(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '_' || c == ':' || c == '-';
        if (!ok) return false;
    }
    return true;
}

// Every text is five columns wide, with shorter names padded on the left. critical and off fall to
// the default and print as "ERROR".
std::string_view level_text(LogLevel level) {
    switch (level) {
        case LogLevel::trace: return "TRACE";
        case LogLevel::debug: return "DEBUG";
        case LogLevel::info: return " INFO";
        case LogLevel::warn: return " WARN";
        default: return "ERROR";
    }
}

class LineFormatter final : public spdlog::formatter {
public:
    // The payload already carries the fields that log_event appended, so only time, level and
    // target are added here.
    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
        const std::string line =
            format_log_line(msg.time, msg.level, std::string_view(msg.logger_name.data(), msg.logger_name.size()),
                            std::string_view(msg.payload.data(), msg.payload.size()));
        dest.append(line.data(), line.data() + line.size());
    }
    // The formatter holds no state, so a clone is simply a fresh instance.
    std::unique_ptr<spdlog::formatter> clone() const override { return std::make_unique<LineFormatter>(); }
};

// What install_logging set up; log_event reads it to give unknown targets a
// logger of their own.
struct Installed {
    // Serialises install_logging against on-demand logger creation in log_event.
    std::mutex mutex;
    // While false, log_event returns without creating a logger or writing anything.
    bool active = false;
    LogFilter filter;
    spdlog::sink_ptr sink;
    // Names that log_event registered, so the next install can drop them and they come back under
    // the new filter and sink.
    std::vector<std::string> extra_targets;
};

Installed& installed() {
    // A function-local static is built on the first call, and the language makes that
    // initialisation thread-safe.
    static Installed state;
    return state;
}

std::shared_ptr<spdlog::logger> make_logger(const std::string& name, const LogFilter& filter,
                                            const spdlog::sink_ptr& sink) {
    auto logger = std::make_shared<spdlog::logger>(name, sink);
    logger->set_level(filter.level_for(name));
    // Flushes after every record that passes the level, so each line reaches the sink at once.
    logger->flush_on(LogLevel::trace);
    return logger;
}

}  // namespace

LogLevel LogFilter::level_for(std::string_view target) const {
    const LogDirective* best = nullptr;
    for (const LogDirective& d : directives) {
        // The match is a plain string prefix, so the directive "tavrik::server" also matches
        // "tavrik::serverx".
        if (target.substr(0, d.target.size()) != d.target) continue;
        // The >= makes the later of two equal-length matches win. Example: {"" info,
        // "tavrik::server" debug} gives debug for "tavrik::server" and info for
        // "tavrik::pipeline".
        if (!best || d.target.size() >= best->target.size()) best = &d;
    }
    return best ? best->level : LogLevel::off;
}

std::optional<LogFilter> parse_log_filter(std::string_view text) {
    LogFilter filter;
    while (true) {
        const std::size_t comma = text.find(',');
        // Example: "warn, tavrik::config=debug," yields "warn" (empty target), then
        // "tavrik::config=debug", then an empty piece. Empty pieces from doubled or trailing
        // commas are skipped.
        const std::string_view piece = trim_blanks(text.substr(0, comma));
        if (!piece.empty()) {
            const std::size_t eq = piece.find('=');
            LogDirective directive;
            std::optional<LogLevel> level;
            if (eq == std::string_view::npos) {
                level = parse_level(piece);
            } else {
                const std::string_view target = trim_blanks(piece.substr(0, eq));
                if (!is_target(target)) return std::nullopt;
                directive.target = std::string(target);
                level = parse_level(trim_blanks(piece.substr(eq + 1)));
            }
            if (!level) return std::nullopt;
            directive.level = *level;
            filter.directives.push_back(std::move(directive));
        }
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    // A text holding only blanks and commas gives no directive and counts as malformed.
    if (filter.directives.empty()) return std::nullopt;
    return filter;
}

LogFilter log_filter_from_env(const char* value) {
    if (value && util::is_valid_utf8(value)) {
        if (auto parsed = parse_log_filter(value)) return *parsed;
    }
    // The fallback is one match-all directive at info, so info and above pass for every target.
    return LogFilter{{{"", LogLevel::info}}};
}

std::string format_log_line(std::chrono::system_clock::time_point time, LogLevel level,
                            std::string_view target, std::string_view message) {
    using namespace std::chrono;
    const auto seconds = floor<std::chrono::seconds>(time);
    // floor keeps micros within 0 to 999999, even before the epoch. Example: 1.5 s before it gives
    // seconds -2 and micros 500000.
    const auto micros = duration_cast<microseconds>(time - seconds).count();
    const std::time_t t = system_clock::to_time_t(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z {} {}: {}\n", tm.tm_year + 1900,
                       tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, micros, level_text(level),
                       target, message);
}

void install_logging(const LogFilter& filter, spdlog::sink_ptr sink) {
    Installed& state = installed();
    std::lock_guard lock(state.mutex);
    if (!sink) sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    sink->set_formatter(std::make_unique<LineFormatter>());
    // Any name still registered must be dropped first, since spdlog refuses to register a name
    // twice.
    for (const std::string& name : state.extra_targets) spdlog::drop(name);
    state.extra_targets.clear();
    for (std::string_view target : kLogTargets) {
        const std::string name(target);
        spdlog::drop(name);
        auto logger = make_logger(name, filter, sink);
        spdlog::register_logger(logger);
        if (name == "tavrik") spdlog::set_default_logger(logger);
    }
    state.filter = filter;
    state.sink = sink;
    state.active = true;
}

void log_event(LogLevel level, std::string_view target, std::string_view message,
               std::initializer_list<LogField> fields) {
    const std::string name(target);
    // The fast path looks the name up without the mutex. Only an unknown name takes the lock and
    // looks again, because another thread may have registered it in between.
    auto logger = spdlog::get(name);
    if (!logger) {
        Installed& state = installed();
        std::lock_guard lock(state.mutex);
        if (!state.active) return;
        logger = spdlog::get(name);
        if (!logger) {
            logger = make_logger(name, state.filter, state.sink);
            spdlog::register_logger(logger);
            state.extra_targets.push_back(name);
        }
    }
    // Fields are joined only after the level check, so a filtered-out event costs only the lookup.
    if (!logger->should_log(level)) return;
    std::string line(message);
    for (const LogField& field : fields) {
        line += ' ';
        line += field.name;
        line += '=';
        line += field.value;
    }
    logger->log(level, spdlog::string_view_t(line.data(), line.size()));
}

std::string start_line_message() {
    // The two macros are string literals joined at compile time.
    return "tavrik v" TAVRIK_VERSION " (built " TAVRIK_BUILD_STAMP ") starting";
}

void start_server_logging(spdlog::sink_ptr sink) {
    install_logging(log_filter_from_env(std::getenv("TAVRIK_LOG")), std::move(sink));
    log_event(LogLevel::info, "tavrik", start_line_message());
}

}  // namespace tavrik::util
