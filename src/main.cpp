// The process entry: parses the command line and hands the process to the
// language server or to one of the batch subcommands, whose status it exits
// with.
#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>
#include <type_traits>
#include <variant>

#include "cli/check.hpp"
#include "cli/command_line.hpp"
#include "cli/schema.hpp"
#include "cli/stats.hpp"
#include "server/server.hpp"

namespace {

using namespace tavrik;

int run(int argc, char** argv) {
    const cli::CommandLineResult parsed = cli::parse_command_line(argc, argv);
    if (const auto* exit = std::get_if<cli::CommandLineExit>(&parsed)) {
        std::ostream& stream = exit->stream == cli::OutputStream::Stdout ? std::cout : std::cerr;
        stream << exit->text;
        return exit->status;
    }
    const cli::Cli& command = std::get<cli::Cli>(parsed);
    if (!command.subcommand) return server::run_language_server();
    return std::visit(
        [](const auto& args) -> int {
            using Args = std::decay_t<decltype(args)>;
            if constexpr (std::is_same_v<Args, cli::CheckArgs>) {
                return cli::run_check_command(args, std::cout, std::cerr);
            } else if constexpr (std::is_same_v<Args, cli::SchemaArgs>) {
                return cli::run_schema_command(args, std::cout, std::cerr);
            } else if constexpr (std::is_same_v<Args, cli::StatsArgs>) {
                return cli::run_stats_command(args, std::cout, std::cerr);
            } else {
                return server::run_language_server();
            }
        },
        *command.subcommand);
}

}  // namespace

int main(int argc, char** argv) {
    // A reader that goes away (`tavrik check | head`) must not kill the
    // process mid-report; failed writes are ignored instead.
    std::signal(SIGPIPE, SIG_IGN);
    int status = 0;
    try {
        status = run(argc, argv);
    } catch (const std::exception& error) {
        std::cerr << "error: " << error.what() << '\n';
        status = 101;
    }
    std::cout.flush();
    std::cerr.flush();
    return status;
}
