/*
 * Writes the closing lines of a check report: counts of findings fixable with `--fix` or `--fix
 * --unsafe`, a tally by severity with the number of files involved, the result of a fix run and a
 * note on paths that could not be checked. write_check_summary chooses among them: with no
 * findings and no fix summary it writes a single line and stops; otherwise it writes the findings
 * summary, then the fix line, then the unchecked-paths note, each only when it applies. Colour
 * touches only the severity labels, through paint.
 */
#include "cli/summary.hpp"

#include <set>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "cli/style.hpp"

namespace tavrik::cli {

namespace {

// Severity 1 counts as an error, 2 as a warning, 3 as info, and any other value as a hint.
void write_findings_summary(const std::vector<Finding>& findings, std::size_t files_checked, bool color,
                            std::ostream& out) {
    std::size_t safe = 0;
    std::size_t unsafe = 0;
    std::size_t errors = 0;
    std::size_t warnings = 0;
    std::size_t info = 0;
    std::size_t hints = 0;
    // Distinct paths give the file count; the views point into `findings`, which outlive the set.
    std::set<std::string_view> paths;
    for (const Finding& f : findings) {
        // A finding whose applicability is neither Safe nor Unsafe adds to neither fix count.
        if (f.applicability == Applicability::Safe) ++safe;
        if (f.applicability == Applicability::Unsafe) ++unsafe;
        switch (f.severity) {
            case 1: ++errors; break;
            case 2: ++warnings; break;
            case 3: ++info; break;
            default: ++hints; break;
        }
        paths.insert(f.path);
    }
    if (safe != 0) out << fmt::format("[*] {} fixable with the `--fix` option.\n", safe);
    if (unsafe != 0) out << fmt::format("[*] {} fixable with `--fix --unsafe`.\n", unsafe);

    std::string parts;
    // Zero counts are left out, so 2 errors and 1 hint read "2 errors, 1 hints"; the label keeps
    // its plural.
    auto add_part = [&](std::size_t count, std::string label) {
        if (count == 0) return;
        if (!parts.empty()) parts += ", ";
        parts += fmt::format("{} {}", count, label);
    };
    add_part(errors, paint("errors", {Style::Bold, Style::Red}, color));
    add_part(warnings, paint("warnings", {Style::Bold, Style::Yellow}, color));
    add_part(info, paint("info", {Style::Blue}, color));
    add_part(hints, paint("hints", {Style::Dim}, color));

    // Only exactly one finding reads "problem"; the file counts always say "files".
    out << fmt::format("Found {} {} ({}) in {} files (checked {} files).\n", findings.size(),
                       findings.size() == 1 ? "problem" : "problems", parts, paths.size(), files_checked);
}

}  // namespace

void write_check_summary(const std::vector<Finding>& findings, std::size_t files_checked,
                         const std::optional<FixSummary>& fix_summary, bool color, std::ostream& out,
                         std::size_t not_checked) {
    const std::string_view not_checked_noun = not_checked == 1 ? "path" : "paths";
    // A fix run always gets its line, even when no findings remain.
    if (findings.empty() && !fix_summary) {
        if (not_checked == 0) {
            out << fmt::format("All checks passed! (checked {} files)\n", files_checked);
        } else {
            out << fmt::format("No problems found in the files checked, but {} {} could not be checked (checked {} "
                               "files).\n",
                               not_checked, not_checked_noun, files_checked);
        }
        return;
    }
    if (!findings.empty()) write_findings_summary(findings, files_checked, color, out);
    if (fix_summary) {
        // "s" is dropped only when exactly one problem was fixed.
        const std::string_view plural = fix_summary->fixed == 1 ? "" : "s";
        if (fix_summary->remaining_unsafe != 0) {
            out << fmt::format("Fixed {} problem{}; {} remaining ({} fixable with --unsafe).\n",
                               fix_summary->fixed, plural, fix_summary->remaining, fix_summary->remaining_unsafe);
        } else {
            out << fmt::format("Fixed {} problem{}; {} remaining.\n", fix_summary->fixed, plural,
                               fix_summary->remaining);
        }
    }
    // Written after the fix line, whatever the findings, whenever any path was left unchecked.
    if (not_checked != 0) out << fmt::format("{} {} could not be checked.\n", not_checked, not_checked_noun);
}

}  // namespace tavrik::cli
