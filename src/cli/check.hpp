// The `check` subcommand, the headless linter: finds the project root, has it
// analysed, reports the findings of the named paths and returns the status.
#pragma once

#include <iostream>

#include "cli/command_line.hpp"

namespace tavrik::cli {

// Returns the exit status: 2 for an unusable command line or a named path
// that does not exist, 1 when findings remain (unless `exit_zero`), else 0.
// With `fix`, repairs what it can first and reports what is left on disk.
int run_check_command(const CheckArgs& args, std::ostream& out = std::cout, std::ostream& err = std::cerr);

}  // namespace tavrik::cli
