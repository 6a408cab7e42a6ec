// Inline "# noqa" suppression in its two readings: the language server's
// (bare, code list, and a file-wide form) and the `check` command's.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "index/index.hpp"
#include "util/diagnostic.hpp"

namespace tavrik::rules {

// The language server's reading of one line's "# noqa" comment.
struct NoqaDirective {
    enum class Kind : uint8_t {
        All,    // bare marker: every "TVRK-" code on the line
        File,   // "# noqa:file": every diagnostic of the document
        Codes,  // "# noqa: A, B": exactly the listed codes on the line
    };
    Kind kind = Kind::All;
    std::vector<std::string> codes;  // Codes only: trimmed, non-empty, in written order

    bool operator==(const NoqaDirective&) const = default;
};

// The directive of the first "# noqa" on `line`, or nothing when the line has
// none or its first marker is not followed by a valid form.
std::optional<NoqaDirective> parse_noqa_directive(std::string_view line);

// Whether the directive on the start line of the diagnostic's range (lines
// from 0) keeps the diagnostic. Diagnostics without a code always stay.
bool noqa_keeps_diagnostic(const Diagnostic& diagnostic, std::span<const std::string_view> lines);

// One document's diagnostics without those its "# noqa" comments suppress,
// the others in their order. A file-wide directive on any line removes all.
std::vector<Diagnostic> apply_noqa_suppression(std::vector<Diagnostic> diagnostics, std::string_view text);

// Whether `line` holds the marker in any form, readable or not: a line a
// fix leaves as it is.
bool line_has_noqa_marker(std::string_view line);

// The `check` command's reading: whether `line` suppresses `code`. The bare
// marker (optionally followed by another comment) suppresses every code.
bool line_has_noqa_for_code(std::string_view line, std::string_view code);

// The `check` command's keep-predicate for findings, each at a path
// (relative to the project root when under it, as the finding spells it), a
// line (from 1) and with a code: a finding is dropped when its own document's
// line suppresses its code. Every document's lines that hold the marker are
// gathered once, under the path a finding spells, so each finding costs a
// lookup instead of a pass over the index's texts.
class CheckSuppressions {
public:
    CheckSuppressions(const WorkspaceIndex& index, const std::filesystem::path& project_root);

    bool keeps(std::string_view path, uint32_t line, std::string_view code) const;

private:
    // (document path as a finding spells it, line from 1) -> that line's text
    std::multimap<std::pair<std::string, uint32_t>, std::string> marked_lines_;
};

}  // namespace tavrik::rules
