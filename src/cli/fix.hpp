// `check --fix`: applies the quick fixes of the reported findings to the
// stored texts and writes the files.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/finding.hpp"
#include "features/code_action.hpp"
#include "index/index.hpp"

namespace tavrik::cli {

// What one diagnostic's fix is: how safe, and its edits to one document:
// the diagnostic's own, or the one a back_populates is added in. A
// diagnostic is fixable only when a quick fix for it changes the text
// (features::quick_fixes_for); otherwise the applicability is None.
struct DiagnosticFix {
    Applicability applicability = Applicability::None;
    std::string uri;
    std::vector<features::TextEdit> edits;
};

DiagnosticFix fix_for_diagnostic(const features::FixDocument& document, const Diagnostic& diagnostic,
                                 const WorkspaceIndex& index);

// The fix of one finding, to be applied to document `uri`.
struct FindingFix {
    std::string uri;
    std::vector<features::TextEdit> edits;
};

// Where `--fix` writes the document at `path`, or why it may not write it:
// the file is replaced under its real path (links resolved), only when that
// lies inside the real path of `project_root` and the user may replace it
// (replacement_refusal). The report offers a finding's fix only when its
// file passes, so what it counts as fixable is what `--fix` can apply.
struct FixTarget {
    std::filesystem::path real;  // the file to replace
    std::string refusal;         // why it may not be written; empty when it may
};

FixTarget fix_target(const std::filesystem::path& path, const std::filesystem::path& project_root);

struct FixOutcome {
    std::size_t fixed = 0;          // fixes whose every edit was written
    std::size_t files_written = 0;  // files replaced on disk
};

// Applies the fixes, each document's against its stored text, and writes
// every document they change that fix_target lets it write. Writes each
// document it leaves or fails to write as "error: could not write to
// {path}: {reason}" on `err`.
FixOutcome apply_check_fixes(const WorkspaceIndex& index, const std::filesystem::path& project_root,
                             const std::vector<FindingFix>& fixes, std::ostream& err);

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
    std::size_t applied = 0;     // edits that went in and changed the text
    std::vector<bool> accepted;  // per edit: it went in, or an exact duplicate of it did
};

// Applies one document's edits (byte columns of `text`), each against the
// original text. Exact duplicates count once; an edit that would leave the
// text as it is is skipped; of two edits that overlap or start at the same
// place, the earlier in `edits` goes in and the other is skipped. A column
// past the end of its line means the end of the line (before its break:
// "\r\n", "\n" or a lone "\r"), a line past the end of the text the end of
// the text.
EditedText apply_fix_edits(std::string_view text, const std::vector<features::TextEdit>& edits);

}  // namespace tavrik::cli
