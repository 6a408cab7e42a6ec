#include "cli/command_line.hpp"

#include <algorithm>
#include <array>
#include <memory>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "util/text.hpp"
#include "util/utf8.hpp"

namespace tavrik::cli {

namespace {

// The position of each name is its Reporter value: parse_reporter and reporter_name convert
// between index and enum with static_cast, so "json" at index 2 is Reporter value 2, and the order
// must follow the enum.
constexpr std::array<std::string_view, 9> kReporterNames = {
    "concise", "full", "json", "json-lines", "grouped", "github", "gitlab", "junit", "pylint"};

constexpr std::string_view kProgram = "tavrik";

// Stands in for a lone "++" argument while CLI11 parses: CLI11 would read it
// as the end of a subcommand, where it can only be a path. No process
// argument can hold a NUL byte, so the stand-in never meets a real one.
const std::string kPlusPlusStandIn{"\0++", 3};

// Used with "," in the `--reporter` type name shown in help and with ", " in the invalid-value
// message of read_check.
std::string joined_reporter_names(std::string_view separator) {
    return fmt::format("{}", fmt::join(kReporterNames, separator));
}

// The whole definition with the handles needed to read the parse back. The
// options are unbound: their occurrences and values are read afterwards,
// which keeps repetition, Unicode and value checks in one place.
struct Command {
    // The formatter is kept beside the app so that usage_line and help_text can call make_usage
    // and make_help with the program's own name for each command.
    std::unique_ptr<CLI::App> app;
    std::shared_ptr<CLI::Formatter> formatter;

    CLI::App* lsp = nullptr;
    CLI::Option* stdio = nullptr;

    CLI::App* check = nullptr;
    // Bound positional list that CLI11 fills during the parse; its address is held by the app,
    // which is why Command is kept on the heap.
    std::vector<std::string> check_paths;
    CLI::Option* select = nullptr;
    CLI::Option* ignore = nullptr;
    CLI::Option* reporter = nullptr;
    // Counted together with `reporter` in read_check, so the two names share a single allowed
    // occurrence.
    CLI::Option* output_format_alias = nullptr;
    CLI::Option* fix = nullptr;
    CLI::Option* unsafe = nullptr;
    CLI::Option* exit_zero = nullptr;

    CLI::App* schema = nullptr;
    std::vector<std::string> schema_paths;
    CLI::Option* schema_format = nullptr;
    CLI::Option* schema_output = nullptr;

    CLI::App* stats = nullptr;
    std::vector<std::string> stats_paths;
    CLI::Option* stats_format = nullptr;

    CLI::App* help = nullptr;
    // Collects every word after `help`; read_help refuses more than one.
    std::vector<std::string> help_topic;
};

// expected(1) with allow_extra_args(false) takes exactly one word per occurrence, and TakeAll
// keeps every occurrence in results(), so count() tells the read-back functions whether the option
// was repeated.
CLI::Option* add_value_option(CLI::App* app, const std::string& name, const std::string& value_name,
                              const std::string& description) {
    // Every occurrence is collected; a repeated single-value option is refused
    // when the values are read back, with the program's own message.
    return app->add_option(name, description)
        ->type_name(value_name)
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

// Flags are not bound either; the read-back functions use count() both as the value and to refuse
// repeats.
CLI::Option* add_switch(CLI::App* app, const std::string& name, const std::string& description) {
    return app->add_flag(name)->description(description);
}

// The command definition; it lives on the heap because the positional lists
// are bound to members of `Command`, which must not move.
std::unique_ptr<Command> build_cli_command() {
    auto command = std::make_unique<Command>();
    Command& c = *command;
    c.app = std::make_unique<CLI::App>("Language server for SQLAlchemy ORM intelligence", std::string(kProgram));
    c.formatter = std::make_shared<CLI::Formatter>();
    c.formatter->column_width(32);
    c.app->formatter(c.formatter);
    c.app->set_help_flag("-h,--help", "Print help");
    c.app->set_version_flag("-V,--version", fmt::format("{} {}", kProgram, version_text()), "Print version");
    // At most one subcommand; with none, read_back returns a default Cli.
    c.app->require_subcommand(0, 1);

    c.lsp = c.app->add_subcommand("lsp", "Serve the language server over stdio");
    c.stdio = add_switch(c.lsp, "--stdio",
                         "Communicate over stdio (the only supported transport; accepted for editor compatibility)");

    c.check = c.app->add_subcommand("check", "Run headless diagnostics (CI linter)");
    c.check->add_option("PATHS", c.check_paths, "Files or directories to check (default: current directory)")
        ->type_name("");
    c.select = add_value_option(c.check, "--select", "SELECT",
                                "Enable specific codes, class tokens (TVRK-3xx), or presets (all/none/recommended)");
    c.ignore = add_value_option(c.check, "--ignore", "IGNORE", "Disable specific codes, class tokens, or presets");
    c.reporter = add_value_option(c.check, "--reporter", "REPORTER:{" + joined_reporter_names(",") + "}",
                                  "Output reporter — concise (default), full, json, json-lines, grouped, github, "
                                  "gitlab, junit, pylint")
                     ->default_str("concise");
    // The former name of `--reporter`, still accepted but not shown.
    c.output_format_alias = add_value_option(c.check, "--output-format", "REPORTER", "")->group("");
    c.fix = add_switch(c.check, "--fix", "Apply Safe fixes to disk");
    c.unsafe = add_switch(c.check, "--unsafe", "Also apply Unsafe fixes (requires --fix)");
    c.exit_zero = add_switch(c.check, "--exit-zero", "Exit 0 even when findings are present (for reporting-only CI jobs)");

    c.schema = c.app->add_subcommand("schema", "Print workspace ER schema");
    c.schema->add_option("PATHS", c.schema_paths, "Files or directories to scan (default: current directory)")
        ->type_name("");
    c.schema_format = add_value_option(c.schema, "--format", "FORMAT", "Output format: mermaid (default), graphviz, ascii")
                          ->default_str("mermaid");
    c.schema_output = add_value_option(c.schema, "--output", "FILE", "Write output to FILE instead of stdout");

    c.stats = c.app->add_subcommand("stats", "Print workspace model statistics");
    c.stats->add_option("PATHS", c.stats_paths, "Files or directories to analyse (default: current directory)")
        ->type_name("");
    c.stats_format = add_value_option(c.stats, "--output-format", "FORMAT", "Output format: text (default) or json")
                         ->default_str("text");

    c.help = c.app->add_subcommand("help", "Print this message or the help of the given subcommand");
    c.help->add_option("COMMAND", c.help_topic, "The subcommand whose help to print")->type_name("");
    return command;
}

// Flags and value options of each command, for the look at the arguments
// that comes before CLI11's parse.
struct OptionNames {
    std::vector<std::string_view> flags;
    std::vector<std::string_view> values;
};

// Names are without the leading "--", as prepare_arguments compares the text between "--" and "=";
// an empty or unknown command gets the top level's names. For example "--fix=1" after `check`
// finds "fix" among the flags and is refused.
OptionNames option_names(std::string_view command) {
    if (command == "lsp") return {{"help", "stdio"}, {}};
    if (command == "check") return {{"help", "fix", "unsafe", "exit-zero"}, {"select", "ignore", "reporter", "output-format"}};
    if (command == "schema") return {{"help"}, {"format", "output"}};
    if (command == "stats") return {{"help"}, {"output-format"}};
    if (command == "help") return {{"help"}, {}};
    return {{"help", "version"}, {}};
}

// The name shown for the value of `option` ("--reporter") in messages.
std::string_view value_name_of(std::string_view command, std::string_view option) {
    if (option == "--select") return "SELECT";
    if (option == "--ignore") return "IGNORE";
    if (option == "--reporter") return "REPORTER";
    if (option == "--output-format") return command == "check" ? "REPORTER" : "FORMAT";
    if (option == "--format") return "FORMAT";
    if (option == "--output") return "FILE";
    return "VALUE";
}

bool contains(const std::vector<std::string_view>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Must list the same names as command_for and the subcommands added in build_cli_command.
bool is_subcommand_name(std::string_view word) {
    return word == "lsp" || word == "check" || word == "schema" || word == "stats" || word == "help";
}

// The arguments as CLI11 should see them, the subcommand they belong to, and
// an error CLI11 would not report: a value given to a flag with "=".
struct PreparedArgs {
    std::vector<std::string> args;
    std::string command;  // empty for the top level
    std::optional<std::string> error;
};

// Once "--" is seen every later word passes through untouched. The first word not starting with
// '-' settles the command; if it is not a subcommand name the command stays empty, so later "--x="
// words are checked against the top-level names.
PreparedArgs prepare_arguments(const std::vector<std::string>& raw) {
    PreparedArgs prepared;
    bool options_ended = false;
    bool command_settled = false;
    for (const std::string& arg : raw) {
        if (options_ended) {
            prepared.args.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_ended = true;
            prepared.args.push_back(arg);
            continue;
        }
        // For example `check --fix src` settles on "check" at the first word, while `foo check`
        // settles on "foo" and leaves the command empty.
        if (!command_settled && !arg.empty() && arg[0] != '-') {
            command_settled = true;
            if (is_subcommand_name(arg)) prepared.command = arg;
        }
        // Swapped only inside a subcommand; at the top level "++" is left for CLI11, whose error
        // then names it.
        if (arg == "++" && !prepared.command.empty()) {
            prepared.args.push_back(kPlusPlusStandIn);
            continue;
        }
        const std::size_t equals = arg.find('=');
        // Only long options are examined. For example "--select=" gives name "select" and an empty
        // value, and becomes "--select" followed by "", while "--reporter=json" falls through and
        // is passed on unchanged for CLI11 to split.
        if (arg.size() > 2 && arg.compare(0, 2, "--") == 0 && equals != std::string::npos) {
            const std::string_view name = std::string_view(arg).substr(2, equals - 2);
            const std::string_view value = std::string_view(arg).substr(equals + 1);
            const OptionNames names = option_names(prepared.command);
            if (contains(names.flags, name)) {
                prepared.error = fmt::format("unexpected value '{}' for '--{}' found; no more were expected",
                                             value, name);
                return prepared;
            }
            // CLI11 would take "--select=" as "--select" waiting for the next
            // argument; an empty value is a value all the same.
            if (value.empty() && contains(names.values, name)) {
                prepared.args.push_back(arg.substr(0, equals));
                prepared.args.emplace_back();
                continue;
            }
        }
        prepared.args.push_back(arg);
    }
    return prepared;
}

std::string restore_stand_in(std::string value) {
    return value == kPlusPlusStandIn ? std::string("++") : value;
}

std::string command_name(const Command& c, const CLI::App* app) {
    return app == c.app.get() ? std::string(kProgram) : fmt::format("{} {}", kProgram, app->get_name());
}

std::string usage_line(const Command& c, const CLI::App* app) {
    // Trailing newlines and spaces are trimmed so usage_error can frame the line with its own
    // blank lines.
    std::string usage = c.formatter->make_usage(app, command_name(c, app));
    while (!usage.empty() && (usage.back() == '\n' || usage.back() == ' ')) usage.pop_back();
    return usage;
}

CommandLineExit usage_error(const Command& c, const CLI::App* app, std::string_view message) {
    // The message can echo raw arguments, so it is made valid UTF-8 before printing; every usage
    // error goes to stderr with status 2.
    return {fmt::format("error: {}\n\n{}\n\nFor more information, try '--help'.\n", util::to_valid_utf8(message),
                        usage_line(c, app)),
            OutputStream::Stderr, 2};
}

// CLI11 starts its sentences with a capital, the program's own messages in
// lower case; a leading option or argument name is kept as it is.
std::string lower_first(std::string message) {
    // Only a capital followed by a lowercase letter is lowered: "The following..." becomes "the
    // following...", while "--fix: ..." or an all-capital word such as "INI" stays as it is.
    if (message.size() >= 2 && message[0] >= 'A' && message[0] <= 'Z' && message[1] >= 'a' && message[1] <= 'z') {
        message[0] = util::ascii_lower(message[0]);
    }
    return message;
}

// Falls back to the top-level app for an empty or unknown name, which parse_command_line relies on
// for its error context.
CLI::App* command_for(const Command& c, std::string_view name) {
    if (name == "lsp") return c.lsp;
    if (name == "check") return c.check;
    if (name == "schema") return c.schema;
    if (name == "stats") return c.stats;
    if (name == "help") return c.help;
    return c.app.get();
}

// The help of one command, whichever subcommand the parse selected.
std::string help_text(const Command& c, const CLI::App* app) {
    return c.formatter->make_help(app, command_name(c, app), CLI::AppFormatMode::Normal);
}

std::string option_display(const CLI::Option* option, std::string_view value_name) {
    return value_name.empty() ? option->get_name() : fmt::format("{} <{}>", option->get_name(), value_name);
}

// A usage error when `option` was given more than once.
std::optional<CommandLineExit> repeated(const Command& c, const CLI::App* app, const CLI::Option* option,
                                        std::string_view value_name) {
    // count() counts occurrences, so a flag given twice, or an option given twice with one value
    // each, has a count of 2.
    if (option->count() <= 1) return std::nullopt;
    return usage_error(
        c, app, fmt::format("the argument '{}' cannot be used multiple times", option_display(option, value_name)));
}

std::optional<std::string> single_value(const CLI::Option* option) {
    // Takes the first result; callers refuse repeats beforehand, so at most one is present.
    if (option->results().empty()) return std::nullopt;
    return restore_stand_in(option->results().front());
}

CommandLineExit text_error(const Command& c, const CLI::App* app) {
    return usage_error(c, app, "invalid UTF-8 was detected in one or more arguments");
}

std::vector<std::filesystem::path> paths_of(const std::vector<std::string>& values) {
    std::vector<std::filesystem::path> paths;
    for (const std::string& v : values) paths.emplace_back(restore_stand_in(v));
    return paths;
}

// Each value is split at every comma; empty parts are kept so that the
// selector check can refuse them.
void split_values(const CLI::Option* option, std::vector<std::string>& into) {
    // For example the values "TVRK-W101,,all" and "x," give "TVRK-W101", "", "all", "x" and "":
    // every comma starts a new part, even at the end.
    for (const std::string& raw : option->results()) {
        const std::string value = restore_stand_in(raw);
        std::size_t start = 0;
        while (true) {
            const std::size_t comma = value.find(',', start);
            into.push_back(value.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    }
}

CommandLineResult read_lsp(const Command& c) {
    if (auto e = repeated(c, c.lsp, c.stdio, "")) return *e;
    return Cli{LspArgs{c.stdio->count() > 0}};
}

CommandLineResult read_check(const Command& c) {
    const CLI::App* app = c.check;
    for (const CLI::Option* flag : {c.fix, c.unsafe, c.exit_zero}) {
        if (auto e = repeated(c, app, flag, "")) return *e;
    }
    // `--reporter json --output-format full` counts as two occurrences and is refused in the words
    // used for `--reporter`, the only name help shows.
    if (c.reporter->count() + c.output_format_alias->count() > 1) {
        return usage_error(c, app, "the argument '--reporter <REPORTER>' cannot be used multiple times");
    }
    CheckArgs args;
    args.paths = paths_of(c.check_paths);
    split_values(c.select, args.select);
    split_values(c.ignore, args.ignore);
    for (const std::string& s : args.select) {
        if (!util::is_valid_utf8(s)) return text_error(c, app);
    }
    for (const std::string& s : args.ignore) {
        if (!util::is_valid_utf8(s)) return text_error(c, app);
    }
    // The alias is read only when `--reporter` gave nothing; after the check above at most one of
    // them holds a value.
    std::optional<std::string> reporter = single_value(c.reporter);
    if (!reporter) reporter = single_value(c.output_format_alias);
    if (reporter) {
        if (!util::is_valid_utf8(*reporter)) return text_error(c, app);
        const std::optional<Reporter> parsed = parse_reporter(*reporter);
        if (!parsed) {
            return usage_error(c, app,
                               fmt::format("invalid value '{}' for '--reporter <REPORTER>'\n  [possible values: {}]",
                                           *reporter, joined_reporter_names(", ")));
        }
        args.reporter = *parsed;
    }
    args.fix = c.fix->count() > 0;
    args.apply_unsafe = c.unsafe->count() > 0;
    args.exit_zero = c.exit_zero->count() > 0;
    return Cli{std::move(args)};
}

CommandLineResult read_schema(const Command& c) {
    const CLI::App* app = c.schema;
    if (auto e = repeated(c, app, c.schema_format, "FORMAT")) return *e;
    if (auto e = repeated(c, app, c.schema_output, "FILE")) return *e;
    SchemaArgs args;
    args.paths = paths_of(c.schema_paths);
    if (auto format = single_value(c.schema_format)) {
        if (!util::is_valid_utf8(*format)) return text_error(c, app);
        args.format = *format;
    }
    if (auto output = single_value(c.schema_output)) args.output = std::filesystem::path(*output);
    return Cli{std::move(args)};
}

CommandLineResult read_stats(const Command& c) {
    const CLI::App* app = c.stats;
    if (auto e = repeated(c, app, c.stats_format, "FORMAT")) return *e;
    StatsArgs args;
    args.paths = paths_of(c.stats_paths);
    if (auto format = single_value(c.stats_format)) {
        if (!util::is_valid_utf8(*format)) return text_error(c, app);
        args.format = *format;
    }
    return Cli{std::move(args)};
}

// `help`, alone or naming the subcommand whose help it prints.
CommandLineResult read_help(const Command& c) {
    // A bare `help` prints the top-level help on stdout with status 0.
    if (c.help_topic.empty()) return CommandLineExit{help_text(c, c.app.get()), OutputStream::Stdout, 0};
    if (c.help_topic.size() > 1) {
        return usage_error(c, c.help, fmt::format("unexpected argument '{}' found", restore_stand_in(c.help_topic[1])));
    }
    const std::string topic = restore_stand_in(c.help_topic.front());
    if (!is_subcommand_name(topic)) {
        return usage_error(c, c.help, fmt::format("unrecognized subcommand '{}'", topic));
    }
    return CommandLineExit{help_text(c, command_for(c, topic)), OutputStream::Stdout, 0};
}

// Reads the parsed values back into the records, with the checks CLI11 does
// not make: single occurrences, valid Unicode text, a known reporter.
CommandLineResult read_back(const Command& c) {
    // Only the first chosen subcommand is looked at; require_subcommand(0, 1) allows no second.
    const std::vector<CLI::App*> chosen = c.app->get_subcommands();
    if (chosen.empty()) return Cli{};
    const CLI::App* app = chosen.front();
    if (app == c.lsp) return read_lsp(c);
    if (app == c.check) return read_check(c);
    if (app == c.schema) return read_schema(c);
    if (app == c.stats) return read_stats(c);
    return read_help(c);
}

}  // namespace

// Exact, case-sensitive match; an unknown name gives none and read_check turns that into a usage
// error listing the names.
std::optional<Reporter> parse_reporter(std::string_view name) {
    for (std::size_t i = 0; i < kReporterNames.size(); ++i) {
        if (kReporterNames[i] == name) return static_cast<Reporter>(i);
    }
    return std::nullopt;
}

std::string_view reporter_name(Reporter reporter) {
    const auto i = static_cast<std::size_t>(reporter);
    // A value outside the table gives an empty view instead of reading past it.
    return i < kReporterNames.size() ? kReporterNames[i] : std::string_view{};
}

std::string version_text() {
    // Both macros are used here without a definition, so the build must supply them.
    return fmt::format("{} (build: {})", TAVRIK_VERSION, TAVRIK_BUILD_STAMP);
}

CommandLineResult parse_command_line(const std::vector<std::string>& args) {
    // A fresh definition for each call, so no parse state is carried between calls.
    std::unique_ptr<Command> command = build_cli_command();
    Command& c = *command;
    PreparedArgs prepared = prepare_arguments(args);
    // Chosen from the pre-scan rather than the parse, so an error raised while CLI11 is still
    // reading a subcommand's words shows that subcommand's usage.
    CLI::App* context = command_for(c, prepared.command);
    if (prepared.error) return usage_error(c, context, *prepared.error);

    // CLI11 takes the arguments last first.
    std::vector<std::string> reversed(prepared.args.rbegin(), prepared.args.rend());
    try {
        c.app->parse(reversed);
    } catch (const CLI::CallForHelp&) {
        // `check --help` prints the help of `check`, whichever subcommand the parse had entered
        // before the help flag.
        const std::vector<CLI::App*> chosen = c.app->get_subcommands();
        return CommandLineExit{help_text(c, chosen.empty() ? c.app.get() : chosen.front()), OutputStream::Stdout, 0};
    } catch (const CLI::CallForVersion& version) {
        return CommandLineExit{fmt::format("{}\n", version.what()), OutputStream::Stdout, 0};
    } catch (const CLI::ExtrasError& error) {
        const std::vector<std::string> extras = c.app->remaining(true);
        if (extras.empty()) return usage_error(c, context, lower_first(error.what()));
        return usage_error(c, context, fmt::format("unexpected argument '{}' found", restore_stand_in(extras.front())));
    } catch (const CLI::ArgumentMismatch& error) {
        // CLI11 words a missing value as "<option>: 1 required <type> missing".
        const std::string_view message = error.what();
        const std::size_t colon = message.find(": ");
        // For example "--select: 1 required TEXT missing" yields "a value is required for
        // '--select <SELECT>' but none was supplied".
        if (colon != std::string_view::npos && message.ends_with(" missing")) {
            std::string_view option = message.substr(0, colon);
            // CLI11 gives hidden options no name; the only one is the alias.
            if (option.empty()) option = "--output-format";
            return usage_error(c, context,
                               fmt::format("a value is required for '{} <{}>' but none was supplied", option,
                                           value_name_of(prepared.command, option)));
        }
        return usage_error(c, context, lower_first(error.what()));
    } catch (const CLI::ParseError& error) {
        return usage_error(c, context, lower_first(error.what()));
    } catch (const std::exception& error) {
        // Any other exception is reported with its text unchanged, still as a usage error with
        // status 2.
        return usage_error(c, context, error.what());
    }
    return read_back(c);
}

CommandLineResult parse_command_line(int argc, const char* const* argv) {
    std::vector<std::string> args;
    // argv[0], the program path, is skipped; a null entry becomes an empty word.
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i] != nullptr ? argv[i] : "");
    return parse_command_line(args);
}

}  // namespace tavrik::cli
