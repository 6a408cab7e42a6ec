// Logging of the language-server road: structured events written as one line
// each to standard error, filtered by TAVRIK_LOG. Batch roads never install it,
// and then every event is dropped.
#pragma once

#include <chrono>
#include <concepts>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/common.h>

namespace tavrik::util {

using LogLevel = spdlog::level::level_enum;

// The targets that exist as registered spdlog loggers once logging is
// installed; other modules fetch them with spdlog::get(name).
inline constexpr std::string_view kLogTargets[] = {"tavrik", "tavrik::server", "tavrik::pipeline",
                                                   "tavrik::config"};

struct LogDirective {
    std::string target;  // a prefix of event targets; empty matches every target
    LogLevel level = LogLevel::info;

    bool operator==(const LogDirective&) const = default;
};

struct LogFilter {
    std::vector<LogDirective> directives;

    // The least severe level that passes for `target`: the directive with the
    // longest matching prefix decides (the later one among equals); `off`
    // when no directive matches.
    LogLevel level_for(std::string_view target) const;
};

// A comma-separated list of directives, each a level name ("trace", "debug",
// "info", "warn", "error", "off", any case) or `target=level`. None when any
// directive is malformed or there is no directive at all.
std::optional<LogFilter> parse_log_filter(std::string_view text);

// The filter for a value of TAVRIK_LOG (null when unset): "info" unless the
// value is valid UTF-8 and parses as a whole.
LogFilter log_filter_from_env(const char* value);

// One field of an event, written after the message as name=value.
struct LogField {
    std::string name;
    std::string value;

    LogField(std::string n, std::string v) : name(std::move(n)), value(std::move(v)) {}
    LogField(std::string n, std::string_view v) : name(std::move(n)), value(v) {}
    LogField(std::string n, const char* v) : name(std::move(n)), value(v) {}
    LogField(std::string n, bool v) : name(std::move(n)), value(v ? "true" : "false") {}
    template <std::integral T>
        requires(!std::same_as<T, bool>)
    LogField(std::string n, T v) : name(std::move(n)), value(std::to_string(v)) {}
};

// One log line with its line feed: the UTC time in RFC 3339 with microseconds
// and "Z", the level right-aligned in five columns, the target and a colon,
// the message (which carries the fields already).
std::string format_log_line(std::chrono::system_clock::time_point time, LogLevel level,
                            std::string_view target, std::string_view message);

// Registers a logger for each of kLogTargets (and makes "tavrik" the default
// logger), all writing through `sink` with the line format above; standard
// error, never coloured, when `sink` is null. Installing again replaces them.
void install_logging(const LogFilter& filter, spdlog::sink_ptr sink = nullptr);

// Logs `message` followed by " name=value" for each field. An unknown target
// gets its own logger under the same filter; nothing happens before logging
// is installed.
void log_event(LogLevel level, std::string_view target, std::string_view message,
               std::initializer_list<LogField> fields = {});

// "tavrik v0.2.4 (built N) starting", N being the build stamp.
std::string start_line_message();

// The language-server road's logging in one step: the filter from TAVRIK_LOG,
// the loggers on `sink` (standard error when null), then the start line.
void start_server_logging(spdlog::sink_ptr sink = nullptr);

}  // namespace tavrik::util
