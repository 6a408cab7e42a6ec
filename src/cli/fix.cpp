#include "cli/fix.hpp"

namespace tavrik::cli {

// Placeholder until the code actions land: applies nothing.
FixOutcome apply_check_fixes(const WorkspaceIndex&, bool, std::ostream&) { return {}; }

}  // namespace tavrik::cli
