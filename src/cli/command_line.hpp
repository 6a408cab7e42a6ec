// The program's command line: the four subcommands, their options and the
// records the parsed values are read into. Parsing is a pure function: it
// yields the command to run, or the text and status to end the process with.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tavrik::cli {

// The report formats of `check`, in the order help and errors list them.
enum class Reporter : uint8_t { Concise, Full, Json, JsonLines, Grouped, Github, Gitlab, Junit, Pylint };

// The reporter whose command-line name is exactly `name`.
std::optional<Reporter> parse_reporter(std::string_view name);
std::string_view reporter_name(Reporter reporter);

struct LspArgs {
    bool stdio = false;  // accepted for editors; stdio is the only transport

    bool operator==(const LspArgs&) const = default;
};

struct CheckArgs {
    std::vector<std::filesystem::path> paths;
    std::vector<std::string> select;  // comma-split parts of every `--select`, in order
    std::vector<std::string> ignore;  // likewise for `--ignore`
    Reporter reporter = Reporter::Concise;
    bool fix = false;
    bool apply_unsafe = false;
    bool exit_zero = false;

    bool operator==(const CheckArgs&) const = default;
};

struct SchemaArgs {
    std::vector<std::filesystem::path> paths;
    std::string format = "mermaid";
    std::optional<std::filesystem::path> output;

    bool operator==(const SchemaArgs&) const = default;
};

struct StatsArgs {
    std::vector<std::filesystem::path> paths;
    std::string format = "text";

    bool operator==(const StatsArgs&) const = default;
};

using Subcommand = std::variant<LspArgs, CheckArgs, SchemaArgs, StatsArgs>;

// The parsed command line; without a subcommand the language server runs.
struct Cli {
    std::optional<Subcommand> subcommand;

    bool operator==(const Cli&) const = default;
};

enum class OutputStream : uint8_t { Stdout, Stderr };

// Help, version or a usage error: what to print, where, and the exit status.
struct CommandLineExit {
    std::string text;
    OutputStream stream = OutputStream::Stdout;
    int status = 0;

    bool operator==(const CommandLineExit&) const = default;
};

using CommandLineResult = std::variant<Cli, CommandLineExit>;

// "0.2.4 (build: <stamp>)": the version with the build stamp fixed at build time.
std::string version_text();

// `args` are the process arguments after the program name, as raw bytes.
CommandLineResult parse_command_line(const std::vector<std::string>& args);
CommandLineResult parse_command_line(int argc, const char* const* argv);

}  // namespace tavrik::cli
