// `check --fix`: asks the code actions of every document with a fixable
// diagnostic, applies their edits to the stored texts and writes the files.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "features/code_action.hpp"
#include "index/index.hpp"

namespace tavrik::cli {

struct FixOutcome {
    std::size_t fixed = 0;          // edits written that changed a file's text
    std::size_t files_written = 0;  // files replaced on disk
};

// Writes failures as "error: could not write to {path}: {reason}" on `err`.
FixOutcome apply_check_fixes(const WorkspaceIndex& index, bool apply_unsafe, std::ostream& err);

struct EditedText {
    std::string text;
    std::size_t applied = 0;  // edits that went in and changed the text
};

// Applies one document's edits (byte columns of `text`), each against the
// original text. Exact duplicates count once; an edit that would leave the
// text as it is is skipped; of two edits that overlap or start at the same
// place, the earlier in `edits` goes in and the other is skipped. A column
// past the end of its line means the end of the line (before any carriage
// return), a line past the end of the text the end of the text.
EditedText apply_fix_edits(std::string_view text, const std::vector<features::TextEdit>& edits);

}  // namespace tavrik::cli
