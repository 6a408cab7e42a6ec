/*
 * Checks three things: the format of one log line, how TAVRIK_LOG values become per-target levels,
 * and the installed logging path end to end. Output is captured in an in-memory sink and compared
 * with the expected lines.
 */
#include "util/logging.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <regex>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "../support/concurrent_suite.hpp"

TAVRIK_CONCURRENT_SUITE(LogFilter);
TAVRIK_CONCURRENT_SUITE(LogLine);
TAVRIK_CONCURRENT_SUITE(Logging);

namespace tavrik::util {
namespace {

// Owns what it receives, so loggers that outlive the test never write into
// a dead stream.
class StringSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    // Copies the text under mutex_, the lock base_sink holds while it calls sink_it_, so a read
    // never sees half a line.
    std::string text() {
        std::lock_guard lock(mutex_);
        return text_;
    }

protected:
    // Formats each message with the sink's own formatter, so the capture holds the line exactly as
    // it would be written.
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t line;
        formatter_->format(msg, line);
        text_.append(line.data(), line.size());
    }
    // Nothing is buffered outside text_, so a flush has nothing to do.
    void flush_() override {}

private:
    std::string text_;
};

// Level names are right-aligned to five characters, so INFO and WARN get an extra leading space.
// The 42,999 ns part prints as 000042, because the part below a microsecond is cut off rather than
// rounded.
TEST(LogLine, HasUtcMicrosecondsPaddedLevelTargetAndMessage) {
    using namespace std::chrono;
    // 2026-10-01T07:30:53.000042Z, with a sub-microsecond rest that is cut off.
    const system_clock::time_point t = system_clock::time_point(seconds(1790839853)) + nanoseconds(42'999);
    struct Case {
        LogLevel level;
        const char* expected;
    };
    const Case cases[] = {
        {LogLevel::trace, "2026-10-01T07:30:53.000042Z TRACE tavrik::server: did_open uri=x bytes=3\n"},
        {LogLevel::debug, "2026-10-01T07:30:53.000042Z DEBUG tavrik::server: did_open uri=x bytes=3\n"},
        {LogLevel::info, "2026-10-01T07:30:53.000042Z  INFO tavrik::server: did_open uri=x bytes=3\n"},
        {LogLevel::warn, "2026-10-01T07:30:53.000042Z  WARN tavrik::server: did_open uri=x bytes=3\n"},
        {LogLevel::err, "2026-10-01T07:30:53.000042Z ERROR tavrik::server: did_open uri=x bytes=3\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(format_log_line(t, c.level, "tavrik::server", "did_open uri=x bytes=3"), c.expected);
    }
}

// A value is a comma-separated list in which a bare level sets the default and target=level sets a
// prefix. Blanks and empty directives are skipped. A target given without a default leaves the
// rest off. A single invalid directive discards the whole value, giving info everywhere, the same
// as unset.
TEST(LogFilter, ParsesTavrikLogValues) {
    using L = LogLevel;
    struct Case {
        const char* name;
        const char* value;  // null: unset
        L tavrik, server, pipeline;
    };
    // The longest matching prefix decides. With "tavrik=warn,tavrik::pipeline=trace",
    // tavrik::server matches only tavrik and gets warn, while tavrik::pipeline gets trace.
    const Case cases[] = {
        {"unset", nullptr, L::info, L::info, L::info},
        {"debug", "debug", L::debug, L::debug, L::debug},
        {"level names ignore case", "TRACE", L::trace, L::trace, L::trace},
        {"target and default", "tavrik::server=debug,info", L::info, L::debug, L::info},
        {"order does not matter for prefixes", "info,tavrik::server=debug", L::info, L::debug, L::info},
        {"longest prefix wins", "tavrik=warn,tavrik::pipeline=trace", L::warn, L::warn, L::trace},
        {"only a target leaves the rest off", "tavrik::server=debug", L::off, L::debug, L::off},
        {"off", "off", L::off, L::off, L::off},
        {"blanks and empty directives", " debug , ,tavrik::server = error", L::debug, L::err, L::debug},
        {"unknown level", "verbose", L::info, L::info, L::info},
        {"one bad directive spoils all", "debug,tavrik=loud", L::info, L::info, L::info},
        {"bare target", "tavrik::server", L::info, L::info, L::info},
        {"empty", "", L::info, L::info, L::info},
        {"only commas", ",,", L::info, L::info, L::info},
        {"empty target", "=debug", L::info, L::info, L::info},
        {"span syntax", "tavrik[scan]=debug", L::info, L::info, L::info},
        {"not utf8", "debug\xFF", L::info, L::info, L::info},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Three targets are asked so each case shows the root, a directly named target and its
        // sibling.
        const LogFilter f = log_filter_from_env(c.value);
        EXPECT_EQ(f.level_for("tavrik"), c.tavrik);
        EXPECT_EQ(f.level_for("tavrik::server"), c.server);
        EXPECT_EQ(f.level_for("tavrik::pipeline"), c.pipeline);
    }
}

// Installs info as the default and debug for tavrik::server, then logs on both sides of each
// threshold. The debug event to tavrik::pipeline must be dropped. A target outside the registered
// list and a logger fetched from spdlog by name must both come out in the same format.
TEST(Logging, WritesFilteredEventsWithFieldsThroughRegisteredTargets) {
    auto sink = std::make_shared<StringSink>();
    install_logging(*parse_log_filter("info,tavrik::server=debug"), sink);

    // Each name in kLogTargets must be registered with spdlog once logging is installed.
    for (std::string_view target : kLogTargets) EXPECT_NE(spdlog::get(std::string(target)), nullptr);
    log_event(LogLevel::info, "tavrik", start_line_message());
    log_event(LogLevel::debug, "tavrik::server", "did_open", {{"uri", "file:///a.py"}, {"bytes", 12}});
    log_event(LogLevel::debug, "tavrik::pipeline", "filtered out");
    log_event(LogLevel::warn, "tavrik::elsewhere", "new target", {{"ok", false}});
    spdlog::get("tavrik::config")->warn("from {}", "spdlog");

    // The timestamp varies, so the regex fixes only its shape. The four lines must match whole and
    // in this order.
    const std::string stamp = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z )";
    const std::regex expected(stamp + " INFO tavrik: tavrik v" TAVRIK_VERSION R"( \(built \d+\) starting\n)" +
                              stamp + R"(DEBUG tavrik::server: did_open uri=file:///a.py bytes=12\n)" + stamp +
                              R"( WARN tavrik::elsewhere: new target ok=false\n)" + stamp +
                              R"( WARN tavrik::config: from spdlog\n)");
    EXPECT_TRUE(std::regex_match(sink->text(), expected)) << sink->text();
    // The start line embeds the version and build stamp that were compiled in.
    EXPECT_EQ(start_line_message(), "tavrik v" TAVRIK_VERSION " (built " TAVRIK_BUILD_STAMP ") starting");
}

// start_server_logging reads TAVRIK_LOG itself. An unset or invalid value lets no debug event
// through, matching the filter table's fallback to info.
TEST(Logging, ServerRoadReadsTavrikLogAndStartsWithTheStartLine) {
    struct Case {
        const char* value;  // null: unset
        bool debug_passes;
    };
    const Case cases[] = {{nullptr, false}, {"debug", true}, {"tavrik::server=loud", false}};
    // Each case sets or clears TAVRIK_LOG before starting, and the variable is cleared after the
    // loop so later tests find it unset.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        if (c.value) {
            ::setenv("TAVRIK_LOG", c.value, 1);
        } else {
            ::unsetenv("TAVRIK_LOG");
        }
        auto sink = std::make_shared<StringSink>();
        start_server_logging(sink);
        log_event(LogLevel::debug, "tavrik::server", "did_change", {{"uri", "file:///a.py"}, {"changes", 1}});
        const std::string text = sink->text();
        // The first line: a 27-byte timestamp, then the start line.
        const std::string first = "  INFO tavrik: " + start_line_message() + "\n";
        // The timestamp is 27 bytes (10 date, T, 8 time, 7 for the dot and six digits, Z).
        // Skipping it leaves the separator space plus the padded " INFO" to be compared exactly.
        EXPECT_EQ(text.substr(27, first.size()), first) << text;
        EXPECT_EQ(text.find("did_change uri=file:///a.py changes=1") != std::string::npos, c.debug_passes);
    }
    ::unsetenv("TAVRIK_LOG");
}

}  // namespace
}  // namespace tavrik::util
