/*
 * Reads "# noqa" comments and drops the diagnostics they silence. A directive silences all rule
 * codes on its line, a listed set of codes on its line, or, with ": file", the whole document.
 * apply_noqa_suppression works on the text of one document. CheckSuppressions instead scans every
 * indexed text once, stores each marked line under its spelt path and 1-based line, and keeps
 * looks up a finding there.
 */
#include "rules/noqa.hpp"

#include <algorithm>

#include "util/lines.hpp"
#include "util/paths.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace tavrik::rules {

namespace {

// Matched exactly as written, so "#noqa" or "# NOQA" carry no directive.
constexpr std::string_view kMarker = "# noqa";

// The pieces of a comma-separated list, each trimmed of white space.
std::vector<std::string_view> code_pieces(std::string_view list) {
    std::vector<std::string_view> out;
    while (true) {
        const std::size_t comma = list.find(',');
        // substr(0, npos) takes the rest of the text, so the last piece is pushed before the loop
        // ends: "a,,b" gives "a", "", "b", and an empty list gives one empty piece.
        out.push_back(util::trim_white_space(list.substr(0, comma)));
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return out;
}

// The text right after the first marker of the line, or nothing.
std::optional<std::string_view> after_marker(std::string_view line) {
    // Only the first marker on a line is read; a later one is part of its text.
    const std::size_t at = line.find(kMarker);
    if (at == std::string_view::npos) return std::nullopt;
    return line.substr(at + kMarker.size());
}

// A document path spelt as a Finding spells it: the components after the
// project root joined with "/" when it lies under the root, else the whole
// path; bytes that are not UTF-8 become U+FFFD.
std::string finding_path_text(const std::filesystem::path& document, const std::filesystem::path& root) {
    const std::vector<std::string> doc = util::path_components(document, util::LeadingDot::Drop);
    const std::vector<std::string> base = util::path_components(root, util::LeadingDot::Drop);
    std::string raw;
    // Whole components are compared, so root a/b and document a/b/c/d.py give "c/d.py", while a
    // root of a/bx is not a prefix.
    if (base.size() <= doc.size() && std::equal(base.begin(), base.end(), doc.begin())) {
        for (std::size_t i = base.size(); i < doc.size(); ++i) {
            if (i > base.size()) raw += '/';
            raw += doc[i];
        }
    } else {
        raw = document.native();
    }
    return util::to_valid_utf8(raw);
}

bool is_rule_code_text(std::string_view code) { return code.size() >= 5 && code.starts_with("TVRK-"); }

}  // namespace

std::optional<NoqaDirective> parse_noqa_directive(std::string_view line) {
    std::optional<std::string_view> rest = after_marker(line);
    if (!rest) return std::nullopt;
    // Only plain spaces may stand between the marker and its form here.
    rest->remove_prefix(std::min(rest->find_first_not_of(' '), rest->size()));
    if (rest->empty() || rest->front() == '\n' || rest->front() == '\r') return NoqaDirective{};
    // Any other character, such as a tab, a second "#" or a letter, means the line has no
    // directive here.
    if (rest->front() != ':') return std::nullopt;
    const std::string_view list = util::trim_leading_white_space(rest->substr(1));
    // Only leading white space is trimmed, so ": file " with a trailing space falls through and
    // becomes a codes directive holding "file".
    if (list == "file") return NoqaDirective{NoqaDirective::Kind::File, {}};
    NoqaDirective directive{NoqaDirective::Kind::Codes, {}};
    for (std::string_view piece : code_pieces(list))
        if (!piece.empty()) directive.codes.emplace_back(piece);
    // A list of commas and blanks, such as ": ,", yields no codes and so no directive.
    if (directive.codes.empty()) return std::nullopt;
    return directive;
}

// Only the line on which the diagnostic starts is consulted; a diagnostic without a code, or
// starting past the last line, is always kept.
bool noqa_keeps_diagnostic(const Diagnostic& diagnostic, std::span<const std::string_view> lines) {
    const uint32_t row = diagnostic.range.start.line;
    if (row >= lines.size()) return true;
    const std::optional<NoqaDirective> directive = parse_noqa_directive(lines[row]);
    if (!directive) return true;
    if (diagnostic.code.empty()) return true;
    switch (directive->kind) {
        case NoqaDirective::Kind::All:
            // A directive of kind All silences only codes that begin with "TVRK-", so diagnostics
            // carrying other codes survive it.
            return !is_rule_code_text(diagnostic.code);
        case NoqaDirective::Kind::File:
            return false;
        case NoqaDirective::Kind::Codes:
            return std::find(directive->codes.begin(), directive->codes.end(), diagnostic.code) ==
                   directive->codes.end();
    }
    return true;
}

std::vector<Diagnostic> apply_noqa_suppression(std::vector<Diagnostic> diagnostics, std::string_view text) {
    // Without the marker anywhere in the text, splitting the text into lines is skipped.
    if (text.find(kMarker) == std::string_view::npos) return diagnostics;
    const std::vector<std::string_view> lines = util::split_lines(text);
    // A file directive on any line empties the result before any per-line checks run.
    for (std::string_view line : lines) {
        const std::optional<NoqaDirective> directive = parse_noqa_directive(line);
        if (directive && directive->kind == NoqaDirective::Kind::File) return {};
    }
    std::erase_if(diagnostics, [&](const Diagnostic& d) { return !noqa_keeps_diagnostic(d, lines); });
    return diagnostics;
}

bool line_has_noqa_marker(std::string_view line) { return after_marker(line).has_value(); }

// Looser than parse_noqa_directive: any leading white space is allowed, and a bare marker or one
// followed by "#" matches every code, not only those beginning with "TVRK-".
bool line_has_noqa_for_code(std::string_view line, std::string_view code) {
    std::optional<std::string_view> rest = after_marker(line);
    if (!rest) return false;
    const std::string_view form = util::trim_leading_white_space(*rest);
    if (form.empty() || form.front() == '#') return true;
    if (form.front() != ':') return false;
    const std::vector<std::string_view> pieces = code_pieces(form.substr(1));
    return std::find(pieces.begin(), pieces.end(), code) != pieces.end();
}

CheckSuppressions::CheckSuppressions(const WorkspaceIndex& index, const std::filesystem::path& project_root) {
    index.file_texts.for_each([&](const std::string& uri, const std::string& text) {
        // Texts without the marker, and URIs that give no file path, add nothing.
        if (text.find(kMarker) == std::string::npos) return;
        const std::optional<std::filesystem::path> path = util::file_uri_to_path(uri);
        if (!path) return;
        const std::string spelt = finding_path_text(*path, project_root);
        const util::LineIndex lines(text);
        // text_line returns nothing past the last line, and that ends the loop.
        for (uint32_t row = 0;; ++row) {
            const std::optional<util::TextLine> line = lines.text_line(row);
            if (!line) break;
            if (line->text.find(kMarker) != std::string_view::npos) {
                marked_lines_.emplace(std::make_pair(spelt, row + 1), std::string(line->text));
            }
        }
    });
}

bool CheckSuppressions::keeps(std::string_view path, uint32_t line, std::string_view code) const {
    // Only the finding's own document counts: its path, spelt as the finding
    // spells it, must equal the finding's path exactly.
    const auto [first, last] = marked_lines_.equal_range(std::make_pair(std::string(path), line));
    // A finding is dropped as soon as any stored text for its path and line names its code or
    // silences every code.
    for (auto it = first; it != last; ++it) {
        if (line_has_noqa_for_code(it->second, code)) return false;
    }
    return true;
}

}  // namespace tavrik::rules
