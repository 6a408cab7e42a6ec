// `check --fix`: asks the code actions of every document with a fixable
// diagnostic, applies their edits to the stored texts and writes the files.
#pragma once

#include <cstddef>
#include <ostream>

#include "index/index.hpp"

namespace tavrik::cli {

struct FixOutcome {
    std::size_t fixed = 0;          // edits written that changed a file's text
    std::size_t files_written = 0;  // files replaced on disk
};

// Writes failures as "error: could not write to {path}: {reason}" on `err`.
FixOutcome apply_check_fixes(const WorkspaceIndex& index, bool apply_unsafe, std::ostream& err);

}  // namespace tavrik::cli
