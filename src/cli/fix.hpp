// `check --fix`: asks the code actions of every document with a fixable
// diagnostic, applies their edits to the stored texts and writes the files.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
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
// Only files whose real path (links resolved) lies inside the real path of
// `project_root` are written; any other is such a failure.
FixOutcome apply_check_fixes(const WorkspaceIndex& index, const std::filesystem::path& project_root,
                             bool apply_unsafe, std::ostream& err);

enum class FixWrite { Written, AlreadyFixed, Failed };

// Replaces the file at `path` with `fixed` when it still holds `analysed`; a
// file that already holds `fixed` is left alone. The file is compared before
// the fixed text is written and once more right before it replaces the file,
// so an edit made while the text was written is kept, not lost. Sets
// `failure` when it fails. `before_last_look` runs just before that last
// comparison (tests change the file there).
FixWrite write_fixed_file(const std::filesystem::path& path, std::string_view analysed, std::string_view fixed,
                          std::string& failure, const std::function<void()>& before_last_look = {});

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
