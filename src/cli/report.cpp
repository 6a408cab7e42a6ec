/*
 * Turns the findings of `check` into one of nine report formats on an output stream.
 * write_check_report picks a writer by Reporter: the four human writers pass every path, message
 * and source line through escape_for_line, may colour, and are followed by the summary, while the
 * five tool writers never colour and return before it. The json and GitLab writers first build
 * records whose string_views borrow the findings' texts, so `findings` must outlive those records.
 * ordered_json keeps keys in insertion order, and GitLab fingerprints are FNV-1a hashes kept
 * unique within one report by a set of those already taken.
 */
#include "cli/report.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "cli/style.hpp"
#include "cli/text.hpp"
#include "rules/rule_table.hpp"
#include "util/utf8.hpp"

namespace tavrik::cli {

namespace {

using nlohmann::ordered_json;

// Pylint counts as human so it gets the summary and, from report_color_enabled, may be told to
// colour, although write_pylint takes no colour flag and never paints.
bool is_human_format(Reporter reporter) {
    return reporter == Reporter::Concise || reporter == Reporter::Full || reporter == Reporter::Grouped ||
           reporter == Reporter::Pylint;
}

// Only 1, 3 and 4 have their own names; 2 and any other value, out of range included, fall to
// "warning".
std::string_view report_severity(int32_t severity) {
    switch (severity) {
        case 1: return "error";
        case 3: return "info";
        case 4: return "hint";
        default: return "warning";
    }
}

// GitLab's scale is coarser: 3 and 4 share "info", and 2 or any unknown value becomes "minor".
std::string_view gitlab_severity(int32_t severity) {
    switch (severity) {
        case 1: return "critical";
        case 3:
        case 4: return "info";
        default: return "minor";
    }
}

// Empty when the code names no known rule or that rule's help is empty, so write_full prints a
// help line only for rules that have one.
std::optional<std::string_view> help_for_code(std::string_view code) {
    const rules::Rule* rule = rules::find_rule(code);
    if (!rule || rule->help.empty()) return std::nullopt;
    return rule->help;
}

// Where byte column `column` (from 0) of a source line lands once the line is
// escaped; past the line's end each byte counts one, and so does each column
// before its start (column 0 of a finding, from 1, is -1 here).
int64_t escaped_column(std::string_view line, int64_t column) {
    // Non-positive columns pass through unchanged, so a finding at column 1 (0 here) gives indent
    // 0 and one at column 0 gives -1, which write_full clamps to 0.
    if (column <= 0) return column;
    const auto size = static_cast<int64_t>(line.size());
    // Beyond the line, each missing byte adds one: a 5-byte line that escapes to 7 bytes, at
    // column 8, lands at 7 + 3 = 10.
    if (column >= size) return static_cast<int64_t>(escape_for_line(line).size()) + (column - size);
    // Escaping just the prefix measures what the bytes before the column become, so an escape that
    // widens an earlier byte shifts the column by the same amount.
    return static_cast<int64_t>(escape_for_line(line.substr(0, static_cast<std::size_t>(column))).size());
}

// The carets stand under the escaped line as the range stands in the source.
std::string carets(const Finding& f, std::string_view line, bool color) {
    // The end line plays no part: a range that ends further left on a later
    // line still gets one caret.
    const int64_t start = escaped_column(line, int64_t{f.column} - 1);
    const int64_t end = escaped_column(line, int64_t{f.end_column} - 1);
    // One caret when the range is empty or reversed; otherwise the escaped width. Columns 3 to 7
    // on plain ASCII give start 2 and end 6, so four carets.
    const auto count = static_cast<std::size_t>(f.end_column > f.column && end > start ? end - start : 1);
    const std::string marks(count, '^');
    // Unlike colorize_code, severity 2 gets plain yellow here, the same as 3 and any unknown
    // value.
    switch (f.severity) {
        case 1: return paint(marks, {Style::Red}, color);
        case 4: return paint(marks, {Style::Dim}, color);
        default: return paint(marks, {Style::Yellow}, color);
    }
}

// The line-oriented formats write paths, messages and source lines through
// `escape_for_line`: a finding is always exactly its own lines, whatever a
// file name or a string in the source holds.
void write_concise(const std::vector<Finding>& findings, bool color, std::ostream& out) {
    // Line and column are printed as the finding holds them, both from 1.
    for (const Finding& f : findings) {
        out << fmt::format("{}:{}:{}: {} {}\n", escape_for_line(f.path), f.line, f.column,
                           colorize_code(f.code, f.severity, color), escape_for_line(f.message));
    }
}

void write_pylint(const std::vector<Finding>& findings, std::ostream& out) {
    for (const Finding& f : findings) {
        // The format has no column, and the code is written without colour or escaping.
        out << fmt::format("{}:{}: [{}] {}\n", escape_for_line(f.path), f.line, f.code, escape_for_line(f.message));
    }
}

void write_grouped(const std::vector<Finding>& findings, bool color, std::ostream& out) {
    // The keys are views into `findings`; groups come out in byte order of path, and within a
    // group the findings keep their given order.
    std::map<std::string_view, std::vector<const Finding*>> groups;  // byte order of the paths
    for (const Finding& f : findings) groups[f.path].push_back(&f);
    for (const auto& [path, members] : groups) {
        out << paint(escape_for_line(path), {Style::Bold}, color) << '\n';
        for (const Finding* f : members) {
            out << fmt::format("  {}:{}: {} {}\n", f->line, f->column, colorize_code(f->code, f->severity, color),
                               escape_for_line(f->message));
        }
    }
}

void write_full(const std::vector<Finding>& findings, bool color, std::ostream& out) {
    const std::string bar = paint("|", {Style::Blue}, color);
    for (const Finding& f : findings) {
        const std::string line_number = std::to_string(f.line);
        const std::string pad(line_number.size(), ' ');
        out << fmt::format("{}: {}\n", colorize_code(f.code, f.severity, color),
                           paint(escape_for_line(f.message), {Style::Bold}, color));
        out << fmt::format("{} {} {}:{}:{}\n", pad, paint("-->", {Style::Blue}, color), escape_for_line(f.path),
                           f.line, f.column);
        out << fmt::format("{} {}\n", pad, bar);
        // Without the source text only the two empty gutter lines frame the finding; no excerpt or
        // carets are written.
        if (f.line_text) {
            out << fmt::format("{} {} {}\n", paint(line_number, {Style::Blue}, color), bar,
                               escape_for_line(*f.line_text));
            // The same escaped column that carets() starts from, so the first caret sits under the
            // first escaped byte of the range.
            const int64_t before = escaped_column(*f.line_text, int64_t{f.column} - 1);
            const std::string indent(static_cast<std::size_t>(std::max<int64_t>(before, 0)), ' ');
            out << fmt::format("{} {} {}{}\n", pad, bar, indent, carets(f, *f.line_text, color));
        }
        out << fmt::format("{} {}\n", pad, bar);
        if (auto help = help_for_code(f.code)) {
            out << fmt::format("{} = {}: {}\n", pad, paint("help", {Style::Bold, Style::Yellow}, color),
                               paint(*help, {Style::Bold, Style::White}, color));
        }
        // The note is written for every finding, whether or not the rule has help.
        out << fmt::format("{} = {}: disable with `# noqa: {}` or in [tool.tavrik]\n", pad,
                           paint("note", {Style::Bold, Style::Yellow}, color), f.code);
        out << '\n';
    }
}

// Strings go in as valid UTF-8, so the dump below never meets a byte it
// would have to replace or refuse.
ordered_json text(std::string_view value) { return util::to_valid_utf8(value); }

ordered_json location_json(const ReportLocation& location) {
    ordered_json j = ordered_json::object();
    j["row"] = location.row;
    j["column"] = location.column;
    return j;
}

// Keys come out in this fixed order; "fix" is always present, null when the finding has neither a
// safe nor an unsafe fix.
ordered_json record_json(const ReportRecord& r) {
    ordered_json j = ordered_json::object();
    j["code"] = text(r.code);
    j["message"] = text(r.message);
    j["location"] = location_json(r.location);
    j["end_location"] = location_json(r.end_location);
    j["filename"] = text(r.filename);
    j["severity"] = text(r.severity);
    if (r.fix) {
        ordered_json fix = ordered_json::object();
        fix["applicability"] = text(r.fix->applicability);
        j["fix"] = std::move(fix);
    } else {
        j["fix"] = nullptr;
    }
    return j;
}

// GitLab gets only the begin line; the finding's column and end are not written.
ordered_json gitlab_json(const GitlabRecord& r) {
    ordered_json lines = ordered_json::object();
    lines["begin"] = r.location.lines.begin;
    ordered_json location = ordered_json::object();
    location["path"] = text(r.location.path);
    location["lines"] = std::move(lines);
    ordered_json j = ordered_json::object();
    j["check_name"] = text(r.check_name);
    j["description"] = text(r.description);
    j["severity"] = text(r.severity);
    // Already lower-case hexadecimal ASCII, so it needs no UTF-8 pass.
    j["fingerprint"] = r.fingerprint;
    j["location"] = std::move(location);
    return j;
}

// Non-ASCII characters are written as they are; an empty line stands in for
// a document the writer could not produce.
std::string dump_json(const ordered_json& value, int indent) {
    try {
        // ensure_ascii false keeps non-ASCII bytes as they are; the replace handler answers an
        // ill-formed byte with U+FFFD rather than throwing.
        return value.dump(indent, ' ', false, ordered_json::error_handler_t::replace);
    } catch (const std::exception&) {
        return {};
    }
}

// Pretty-printed with two-space indent; no findings writes "[]" and a newline.
void write_json(const std::vector<Finding>& findings, std::ostream& out) {
    ordered_json array = ordered_json::array();
    for (const ReportRecord& r : to_report_record(findings)) array.push_back(record_json(r));
    out << dump_json(array, 2) << '\n';
}

// Indent -1 gives the compact single-line form, so each record is exactly one line; no findings
// writes nothing.
void write_json_lines(const std::vector<Finding>& findings, std::ostream& out) {
    for (const ReportRecord& r : to_report_record(findings)) out << dump_json(record_json(r), -1) << '\n';
}

void write_gitlab(const std::vector<Finding>& findings, std::ostream& out) {
    ordered_json array = ordered_json::array();
    for (const GitlabRecord& r : to_gitlab_records(findings)) array.push_back(gitlab_json(r));
    out << dump_json(array, 2) << '\n';
}

// GitHub's workflow commands end a value at a line break and, in the
// properties, at ":" and ","; "%" escapes them.
std::string escape_github(std::string_view value, bool property) {
    // Each byte is handled once, so a "%" that is already in the value is written as "%25" and
    // never read as an escape: the file "a:b,c" becomes "a%3Ab%2Cc", while a message keeps ":" and
    // ",".
    std::string out;
    out.reserve(value.size());
    for (char ch : value) {
        switch (ch) {
            case '%': out += "%25"; break;
            case '\r': out += "%0D"; break;
            case '\n': out += "%0A"; break;
            case ':': out += property ? "%3A" : ":"; break;
            case ',': out += property ? "%2C" : ","; break;
            default: out += ch;
        }
    }
    return out;
}

void write_github(const std::vector<Finding>& findings, std::ostream& out) {
    for (const Finding& f : findings) {
        // Only severity 1 is an error annotation; every other severity is a warning.
        out << fmt::format("::{} title={},file={},line={},col={}::{}\n", f.severity == 1 ? "error" : "warning",
                           escape_github(fmt::format("tavrik ({})", f.code), true), escape_github(f.path, true),
                           f.line, f.column, escape_github(f.message, false));
    }
}

void write_junit(const std::vector<Finding>& findings, std::ostream& out) {
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    // Each finding is one failing test case, so tests and failures both equal the count; no
    // findings gives a suite with 0 and 0.
    out << fmt::format("<testsuite name=\"tavrik\" tests=\"{}\" failures=\"{}\">\n", findings.size(), findings.size());
    for (const Finding& f : findings) {
        // Both separators become dots, so "app/models.py" gives the class name "app.models.py".
        std::string class_name = f.path;
        for (char& ch : class_name) {
            if (ch == '/' || ch == '\\') ch = '.';
        }
        // Escaped once and used both as the failure attribute and in the body text.
        const std::string message = escape_xml(f.message);
        out << fmt::format("  <testcase classname=\"{}\" name=\"{}\">\n", escape_xml(class_name), escape_xml(f.code));
        out << fmt::format("    <failure message=\"{}\" type=\"{}\">{}: {}:{}: {}</failure>\n", message,
                           escape_xml(f.code), escape_xml(f.code), escape_xml(f.path), f.line, message);
        out << "  </testcase>\n";
    }
    out << "</testsuite>\n";
}

uint64_t fnv1a64(std::string_view bytes) {
    uint64_t hash = 0xcbf29ce484222325ULL;
    for (unsigned char byte : bytes) {
        // XOR before multiply is the FNV-1a order; the multiplication wraps modulo 2^64 as
        // unsigned arithmetic does.
        hash ^= byte;
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

}  // namespace

void write_check_report(const std::vector<Finding>& findings, Reporter reporter, std::size_t files_checked,
                        const std::optional<FixSummary>& fix_summary, bool color, std::ostream& out,
                        std::size_t not_checked) {
    // A caller's colour request is dropped for the tool formats, so their output never carries
    // escape codes.
    if (!is_human_format(reporter)) color = false;
    switch (reporter) {
        case Reporter::Concise: write_concise(findings, color, out); break;
        case Reporter::Full: write_full(findings, color, out); break;
        case Reporter::Grouped: write_grouped(findings, color, out); break;
        case Reporter::Pylint: write_pylint(findings, out); break;
        // The tool formats return here so that no summary text follows the machine-readable
        // output.
        case Reporter::Json: write_json(findings, out); return;
        case Reporter::JsonLines: write_json_lines(findings, out); return;
        case Reporter::Github: write_github(findings, out); return;
        case Reporter::Gitlab: write_gitlab(findings, out); return;
        case Reporter::Junit: write_junit(findings, out); return;
    }
    write_check_summary(findings, files_checked, fix_summary, color, out, not_checked);
}

bool report_color_enabled(Reporter reporter, bool stdout_is_terminal, const char* no_color) {
    if (!is_human_format(reporter) || !stdout_is_terminal) return false;
    // Any NO_COLOR that is valid UTF-8, the empty one included, turns colour off.
    return no_color == nullptr || !util::is_valid_utf8(no_color);
}

bool report_color_enabled(Reporter reporter) {
    // isatty gives 1 only when the descriptor is a terminal, so every other result, errors
    // included, means no colour.
    return report_color_enabled(reporter, ::isatty(STDOUT_FILENO) == 1, std::getenv("NO_COLOR"));
}

// Severity 2 is bold yellow and 3 or any unknown value plain yellow; only the codes separate them,
// as carets paint both yellow.
std::string colorize_code(std::string_view code, int32_t severity, bool color) {
    switch (severity) {
        case 1: return paint(code, {Style::Bold, Style::Red}, color);
        case 2: return paint(code, {Style::Bold, Style::Yellow}, color);
        case 4: return paint(code, {Style::Dim}, color);
        default: return paint(code, {Style::Yellow}, color);
    }
}

std::string escape_xml(std::string_view text) {
    // Repairing the UTF-8 first lets the byte checks below rely on well-formed sequences.
    const std::string valid = util::to_valid_utf8(text);
    std::string out;
    out.reserve(valid.size());
    // An index loop rather than range-for, because U+FFFE and U+FFFF must skip their two trailing
    // bytes.
    for (std::size_t i = 0; i < valid.size(); ++i) {
        const char ch = valid[i];
        switch (ch) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            // Written as references so that attribute values keep them.
            case '\t': out += "&#9;"; break;
            case '\n': out += "&#10;"; break;
            case '\r': out += "&#13;"; break;
            default:
                // Tab, line feed and carriage return were taken above, so this catches only the
                // other control bytes.
                if (static_cast<unsigned char>(ch) < 0x20) {
                    out += "\xEF\xBF\xBD";  // not an XML character, not even as a reference
                } else if (valid.compare(i, 2, "\xEF\xBF") == 0 && i + 2 < valid.size() &&
                           (valid[i + 2] == '\xBE' || valid[i + 2] == '\xBF')) {
                    out += "\xEF\xBF\xBD";  // U+FFFE and U+FFFF are not XML characters either
                    // With the loop's ++i this consumes the whole three-byte sequence, so no stray
                    // trailing byte is copied.
                    i += 2;
                } else {
                    out += ch;
                }
        }
    }
    return out;
}

// Each record holds views into its finding; any applicability other than Safe or Unsafe leaves
// `fix` empty.
std::vector<ReportRecord> to_report_record(const std::vector<Finding>& findings) {
    std::vector<ReportRecord> records;
    records.reserve(findings.size());
    for (const Finding& f : findings) {
        ReportRecord r;
        r.code = f.code;
        r.message = f.message;
        r.location = {f.line, f.column};
        r.end_location = {f.end_line, f.end_column};
        r.filename = f.path;
        r.severity = report_severity(f.severity);
        if (f.applicability == Applicability::Safe) r.fix = ReportFix{"safe"};
        if (f.applicability == Applicability::Unsafe) r.fix = ReportFix{"unsafe"};
        records.push_back(r);
    }
    return records;
}

std::vector<GitlabRecord> to_gitlab_records(const std::vector<Finding>& findings) {
    std::vector<GitlabRecord> records;
    records.reserve(findings.size());
    std::set<std::string> taken;
    for (const Finding& f : findings) {
        GitlabRecord r;
        r.check_name = f.code;
        r.description = f.message;
        r.severity = gitlab_severity(f.severity);
        r.fingerprint = gitlab_fingerprint(f.path, f.code, f.line);
        // GitLab keeps one finding per fingerprint; a repeat of the same code
        // on the same line is told apart by its position among the repeats.
        for (uint64_t counter = 1; taken.count(r.fingerprint) != 0; ++counter) {
            // A repeat tries counters 1, 2, … until a hash is free: the second identical code on
            // one line takes counter 1, the third finds that taken and takes counter 2.
            r.fingerprint = fmt::format("{:x}", fnv1a64(fmt::format("{}:{}:{}:{}", f.path, f.code, f.line, counter)));
        }
        taken.insert(r.fingerprint);
        // Only the path and begin line; the finding's column is not carried.
        r.location = {f.path, {f.line}};
        records.push_back(std::move(r));
    }
    return records;
}

std::string gitlab_fingerprint(std::string_view path, std::string_view code, uint32_t line) {
    // "{:x}" does not pad, so a hash with leading zero nibbles gives fewer than 16 digits.
    return fmt::format("{:x}", fnv1a64(fmt::format("{}:{}:{}", path, code, line)));
}

}  // namespace tavrik::cli
