/*
 * Turns analyser diagnostics into `check` findings and orders them. Both make_finding overloads
 * look up the start line's text, then finding_with_line fills the record: a display path, 1-based
 * positions and the rule table's applicability.
 */
#include "cli/finding.hpp"

#include <algorithm>
#include <tuple>

#include "util/lines.hpp"
#include "util/paths.hpp"
#include "util/utf8.hpp"

namespace tavrik::cli {

namespace {

namespace fs = std::filesystem;

// Compares paths component by component, so root /a/b and document /a/b/c/d.py give "c/d.py". A
// document equal to the root gives an empty path.
std::string display_path(const fs::path& document_path, const fs::path& project_root) {
    const std::vector<std::string> document = util::path_components(document_path, util::LeadingDot::Keep);
    const std::vector<std::string> root = util::path_components(project_root, util::LeadingDot::Keep);
    const bool under_root = root.size() <= document.size() &&
                            std::equal(root.begin(), root.end(), document.begin());
    // Outside the root, the full path is kept, made valid UTF-8.
    if (!under_root) return util::to_valid_utf8(document_path.native());
    fs::path relative;
    for (auto it = document.begin() + static_cast<std::ptrdiff_t>(root.size()); it != document.end(); ++it) {
        relative /= *it;
    }
    return util::to_valid_utf8(relative.native());
}

}  // namespace

Applicability applicability_for_code(std::string_view code) {
    const rules::Rule* rule = rules::find_rule(code);
    return rule ? rule->fix : Applicability::None;
}

namespace {

Finding finding_with_line(const Diagnostic& diagnostic, const fs::path& document_path, const fs::path& project_root,
                          const std::optional<util::TextLine>& line) {
    Finding finding;
    finding.path = display_path(document_path, project_root);
    finding.code = diagnostic.code;
    finding.message = diagnostic.message;
    // With no line at the start position, line_text stays unset.
    if (line) finding.line_text = std::string(line->text);
    finding.severity = static_cast<int32_t>(diagnostic.severity);
    finding.line = diagnostic.range.start.line + 1;
    finding.column = diagnostic.range.start.character + 1;
    finding.end_line = diagnostic.range.end.line + 1;
    finding.end_column = diagnostic.range.end.character + 1;
    finding.applicability = applicability_for_code(diagnostic.code);
    return finding;
}

}  // namespace

Finding make_finding(const Diagnostic& diagnostic, const fs::path& document_path, const fs::path& project_root,
                     std::string_view text) {
    return finding_with_line(diagnostic, document_path, project_root,
                             util::text_line(text, diagnostic.range.start.line));
}

Finding make_finding(const Diagnostic& diagnostic, const fs::path& document_path, const fs::path& project_root,
                     const util::LineIndex& lines) {
    return finding_with_line(diagnostic, document_path, project_root, lines.text_line(diagnostic.range.start.line));
}

void sort_findings(std::vector<Finding>& findings) {
    // Stable, so findings tied on path, line and column keep the order they were made in.
    std::stable_sort(findings.begin(), findings.end(), [](const Finding& a, const Finding& b) {
        return std::tie(a.path, a.line, a.column) < std::tie(b.path, b.line, b.column);
    });
}

}  // namespace tavrik::cli
