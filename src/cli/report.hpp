// The nine report formats of `check`: four for people (concise, full,
// grouped, pylint), which end with the summary, and five for tools (json,
// json-lines, github, gitlab, junit).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_line.hpp"
#include "cli/finding.hpp"
#include "cli/summary.hpp"

namespace tavrik::cli {

struct ReportLocation {
    uint32_t row = 0;
    uint32_t column = 0;  // byte column from 1
};

struct ReportFix {
    std::string_view applicability;  // "safe" or "unsafe"
};

// One finding as json and json-lines write it; the texts borrow the finding's.
struct ReportRecord {
    std::string_view code;
    std::string_view message;
    ReportLocation location;
    ReportLocation end_location;
    std::string_view filename;
    std::string_view severity;  // "error", "warning", "info" or "hint"
    std::optional<ReportFix> fix;
};

struct GitlabLines {
    uint32_t begin = 0;
};

struct GitlabLocation {
    std::string_view path;
    GitlabLines lines;
};

// One finding of the GitLab code-quality report.
struct GitlabRecord {
    std::string_view check_name;
    std::string_view description;
    std::string_view severity;  // "critical", "minor" or "info"
    std::string fingerprint;
    GitlabLocation location;
};

// Writes `findings`, in the order given, in the chosen format. `color` is
// honoured by the human formats only; `fix_summary` is present after `--fix`;
// `not_checked` counts the named paths and files the run could not analyse.
void write_check_report(const std::vector<Finding>& findings, Reporter reporter, std::size_t files_checked,
                        const std::optional<FixSummary>& fix_summary, bool color, std::ostream& out,
                        std::size_t not_checked = 0);

// Whether the report is coloured: never for the tool formats; for the human
// ones when standard output is a terminal and NO_COLOR is not set to valid
// UTF-8 (an empty value counts as set).
bool report_color_enabled(Reporter reporter, bool stdout_is_terminal, const char* no_color);

// The same decision for this process's standard output and environment.
bool report_color_enabled(Reporter reporter);

std::string colorize_code(std::string_view code, int32_t severity, bool color);

// Escapes a text for XML attribute values and character data. Characters
// that XML cannot carry at all become U+FFFD, as do ill-formed UTF-8 bytes.
std::string escape_xml(std::string_view text);

std::vector<ReportRecord> to_report_record(const std::vector<Finding>& findings);

// Fingerprints are unique within one report: a finding whose fingerprint an
// earlier one already took is hashed again with a counter.
std::vector<GitlabRecord> to_gitlab_records(const std::vector<Finding>& findings);

// The 64-bit FNV-1a hash of "path:code:line" in lower-case hexadecimal.
std::string gitlab_fingerprint(std::string_view path, std::string_view code, uint32_t line);

}  // namespace tavrik::cli
