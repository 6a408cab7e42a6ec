#include "cli/check.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "cli/finding.hpp"
#include "cli/fix.hpp"
#include "cli/named_paths.hpp"
#include "cli/report.hpp"
#include "cli/schema.hpp"
#include "cli/summary.hpp"
#include "cli/text.hpp"
#include "pipeline/scan.hpp"
#include "rules/noqa.hpp"
#include "rules/selection.hpp"
#include "util/lines.hpp"
#include "util/paths.hpp"

namespace tavrik::cli {

namespace {

namespace fs = std::filesystem;

// The most times `--fix` analyses the project again and applies the fixes
// then found.
constexpr int kFixRounds = 10;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A preset, a class token ("TVRK-3xx") or a rule code ("TVRK-W101"); case
// matters. The letter I is accepted although no rule carries it.
bool is_valid_selector(std::string_view token) {
    if (token == "all" || token == "none" || token == "recommended") return true;
    constexpr std::string_view prefix = "TVRK-";
    if (!token.starts_with(prefix)) return false;
    const std::string_view rest = token.substr(prefix.size());
    if (rest.size() == 3) return is_digit(rest[0]) && rest[1] == 'x' && rest[2] == 'x';
    if (rest.size() == 4) {
        const bool letter = rest[0] == 'E' || rest[0] == 'W' || rest[0] == 'I' || rest[0] == 'H';
        return letter && is_digit(rest[1]) && is_digit(rest[2]) && is_digit(rest[3]);
    }
    return false;
}

std::optional<std::string_view> first_invalid_selector(const CheckArgs& args) {
    for (const std::vector<std::string>* list : {&args.select, &args.ignore}) {
        for (const std::string& token : *list) {
            if (!is_valid_selector(token)) return token;
        }
    }
    return std::nullopt;
}

bool may_carry_noqa(const Finding& finding) {
    return finding.line_text && finding.line_text->find("# noqa") != std::string::npos;
}

// A finding of the report and the fix it is labelled with.
struct Reported {
    Finding finding;
    FindingFix fix;
    // The fix's applicability were its file writable and everything checked:
    // `--fix` still names the file it may not write, or the paths it could
    // not check, although the report offers no fix then.
    Applicability unless_refused = Applicability::None;
};

// The stored diagnostics of the documents the named paths cover, as
// findings, without those "# noqa" suppresses and those the selection drops,
// each with its fix: what the report counts as fixable is what `--fix`
// applies, so without `offer_fixes` (a run that left out what may hold
// models) the findings carry none.
std::vector<Reported> reported_findings(const WorkspaceIndex& index, const NamedPaths& named, const CheckArgs& args,
                                        bool offer_fixes) {
    const fs::path& project_root = named.project_root;
    std::vector<Reported> reported;
    // A file `--fix` may not write offers no fix; each file is looked at once.
    std::map<std::string, bool> writable_files;
    const auto may_write = [&](const std::string& target) {
        auto [at, inserted] = writable_files.try_emplace(target, false);
        if (inserted) {
            const std::optional<fs::path> file = util::file_uri_to_path(target);
            at->second = file && fix_target(*file, project_root).refusal.empty();
        }
        return at->second;
    };
    for (const std::string& uri : index.file_diagnostics.keys()) {
        const std::optional<fs::path> path = util::file_uri_to_path(uri);
        if (!path) continue;
        if (!named.covers(*path)) continue;
        const std::optional<std::vector<Diagnostic>> diagnostics = index.file_diagnostics.get(uri);
        if (!diagnostics) continue;
        // The fixes read their own copy of the document, taken only when a
        // selected finding may have one, and are found before the text is
        // read in place below. Findings the selection drops get none.
        const auto wants_fix = [&](const Diagnostic& d) {
            return applicability_for_code(d.code) != Applicability::None &&
                   rules::is_rule_enabled(d.code, args.select, args.ignore);
        };
        std::vector<DiagnosticFix> fixes(diagnostics->size());
        const bool any_fixable = std::any_of(diagnostics->begin(), diagnostics->end(), wants_fix);
        if (const std::optional<features::FixDocument> document =
                any_fixable ? features::load_fix_document(index, uri) : std::nullopt) {
            for (std::size_t i = 0; i < diagnostics->size(); ++i) {
                if (wants_fix((*diagnostics)[i])) fixes[i] = fix_for_diagnostic(*document, (*diagnostics)[i], index);
            }
        }
        // One line index per document: a finding's line is then found
        // without reading the text from its top again.
        auto add = [&](std::string_view text) {
            const util::LineIndex lines(text);
            for (std::size_t i = 0; i < diagnostics->size(); ++i) {
                const Diagnostic& d = (*diagnostics)[i];
                if (d.code.empty()) continue;
                // The fix may edit another document (a back_populates added
                // to the counterpart): that file must be writable too.
                std::string target = fixes[i].uri.empty() ? uri : std::move(fixes[i].uri);
                const bool offered =
                    offer_fixes && (fixes[i].applicability == Applicability::None || may_write(target));
                Reported r{make_finding(d, *path, project_root, lines),
                           FindingFix{std::move(target), std::move(fixes[i].edits)}, fixes[i].applicability};
                r.finding.applicability = offered ? fixes[i].applicability : Applicability::None;
                reported.push_back(std::move(r));
            }
        };
        if (!index.file_texts.with(uri, [&](const std::string& text) { add(text); })) add({});
    }
    // Both filters only drop findings, so the cheap selection goes first. The
    // suppressions are gathered from all stored texts, so only once a
    // finding's own line has a marker.
    std::optional<rules::CheckSuppressions> suppressions;
    std::erase_if(reported, [&](const Reported& r) {
        const Finding& f = r.finding;
        if (!rules::is_rule_enabled(f.code, args.select, args.ignore)) return true;
        if (!may_carry_noqa(f)) return false;
        if (!suppressions) suppressions.emplace(index, project_root);
        return !suppressions->keeps(f.path, f.line, f.code);
    });
    return reported;
}

std::vector<Finding> sorted_findings(std::vector<Reported> reported) {
    std::vector<Finding> findings;
    findings.reserve(reported.size());
    for (Reported& r : reported) findings.push_back(std::move(r.finding));
    sort_findings(findings);
    return findings;
}

// The fixes `--fix` applies: those of the safe findings, and with `--unsafe`
// those of the unsafe ones too; those of a file it may not write only get
// the file named.
std::vector<FindingFix> fixes_to_apply(std::vector<Reported>& reported, bool apply_unsafe) {
    std::vector<FindingFix> fixes;
    for (Reported& r : reported) {
        const Applicability a = r.unless_refused;
        if (a == Applicability::Safe || (apply_unsafe && a == Applicability::Unsafe)) fixes.push_back(std::move(r.fix));
    }
    return fixes;
}

FixSummary summarise_fixes(std::size_t fixed, const std::vector<Finding>& remaining) {
    const auto unsafe = std::count_if(remaining.begin(), remaining.end(),
                                      [](const Finding& f) { return f.applicability == Applicability::Unsafe; });
    return FixSummary{fixed, remaining.size(), static_cast<std::size_t>(unsafe)};
}

// Why the command line cannot be run, said on `err`; none when it can.
bool refuse_command_line(const CheckArgs& args, std::ostream& err) {
    if (args.apply_unsafe && !args.fix) {
        err << "error: --unsafe requires --fix\n";
        return true;
    }
    if (const std::optional<std::string_view> token = first_invalid_selector(args)) {
        err << "error: unknown diagnostic code or token `" << *token << "`\n"
            << "hint: use `TVRK-<letter><digits>`, a class token like `TVRK-3xx`, or a preset (`all`, `none`, "
               "`recommended`)\n";
        return true;
    }
    if (const std::optional<std::string> missing = missing_path_error(args.paths)) {
        err << *missing << '\n';
        return true;
    }
    return false;
}

// The state of a run that `--fix` moves on: the latest scan of the project,
// what it could not check, and the findings reported from it.
struct CheckRun {
    pipeline::WorkspaceScan scan;
    std::vector<NotChecked> not_checked;
    std::vector<Reported> reported;
};

CheckRun check_project(const NamedPaths& named, const CheckArgs& args) {
    CheckRun run;
    run.scan = scan_named_paths(named);
    run.not_checked = paths_not_checked(named, run.scan);
    run.reported = reported_findings(*run.scan.index, named, args, count_hiding_models(run.not_checked) == 0);
    return run;
}

// Applies the fixes and analyses the project again, round after round: one
// fix can make another possible, so this goes on until no fix is left or none
// is written, and a second `--fix` then changes nothing. A failure met in
// several rounds is told once. A scan that left out what may hold models
// writes nothing: a fix may rest on models it did not read.
FixOutcome fix_project(const NamedPaths& named, const CheckArgs& args, CheckRun& run, std::ostream& err) {
    FixOutcome fixed;
    std::vector<std::string> failures;
    for (int round = 0; round < kFixRounds; ++round) {
        std::vector<FindingFix> fixes = fixes_to_apply(run.reported, args.apply_unsafe);
        if (fixes.empty()) break;
        if (const std::size_t count = count_hiding_models(run.not_checked); count > 0) {
            err << "error: fixes not written: " << count << (count == 1 ? " path" : " paths")
                << " could not be checked, and the fixes may depend on what " << (count == 1 ? "it holds" : "they hold")
                << '\n';
            break;
        }
        std::ostringstream round_err;
        const FixOutcome outcome = apply_check_fixes(*run.scan.index, named.project_root, fixes, round_err);
        std::istringstream lines(round_err.str());
        for (std::string line; std::getline(lines, line);) {
            if (std::find(failures.begin(), failures.end(), line) != failures.end()) continue;
            err << line << '\n';
            failures.push_back(std::move(line));
        }
        fixed.fixed += outcome.fixed;
        fixed.files_written += outcome.files_written;
        if (outcome.files_written == 0) break;
        // Only what is on disk now counts: a fix that was not written leaves
        // its finding in the report.
        run = {};
        run = check_project(named, args);
    }
    return fixed;
}

}  // namespace

int run_check_command(const CheckArgs& args, std::ostream& out, std::ostream& err) {
    if (refuse_command_line(args, err)) return 2;
    const NamedPaths named = resolve_named_paths(args.paths);
    CheckRun run = check_project(named, args);
    std::optional<FixOutcome> fixed;
    if (args.fix) fixed = fix_project(named, args, run, err);
    write_not_checked(run.not_checked, err);

    const std::size_t files_checked = run.scan.index->file_texts.size();
    const std::vector<Finding> findings = sorted_findings(std::move(run.reported));
    std::optional<FixSummary> fix_summary;
    if (fixed) fix_summary = summarise_fixes(fixed->fixed, findings);

    write_check_report(findings, args.reporter, files_checked, fix_summary, report_color_enabled(args.reporter), out,
                       run.not_checked.size());
    out.flush();
    // A run that could not look at everything it was asked to never passes.
    if (!run.not_checked.empty()) return 2;
    return !findings.empty() && !args.exit_zero ? 1 : 0;
}

}  // namespace tavrik::cli
