#include "cli/check.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>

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

// Following symbolic links, as the root search and the filter ask.
bool names_something(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

bool names_regular_file(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// A named path as the walk spells the files it lists: absolute, without
// empty and "." components, and with ".." gone as the system resolves it:
// the part up to the last ".." is made canonical (links resolved, since the
// system goes up from where a link leads), the rest stays as written, so a
// named link keeps its own name.
fs::path normalised_path(const fs::path& path) {
    const std::vector<std::string> parts =
        util::path_components(command_root({path}), util::LeadingDot::Drop);
    std::size_t rest = 0;
    fs::path out;
    for (std::size_t i = parts.size(); i-- > 0;) {
        if (parts[i] != "..") continue;
        fs::path prefix;
        for (std::size_t k = 0; k <= i; ++k) prefix /= parts[k];
        std::error_code ec;
        out = fs::canonical(prefix, ec);
        if (ec) out = prefix.lexically_normal();
        rest = i + 1;
        break;
    }
    for (std::size_t i = rest; i < parts.size(); ++i) out /= parts[i];
    return out;
}

bool lies_below(const fs::path& path, const fs::path& folder) {
    const std::vector<std::string> inner = util::path_components(path, util::LeadingDot::Drop);
    const std::vector<std::string> outer = util::path_components(folder, util::LeadingDot::Drop);
    return outer.size() <= inner.size() && std::equal(outer.begin(), outer.end(), inner.begin());
}

// A named path that is not analysed, under the name the user gave, and why.
struct NotChecked {
    std::string path;
    std::string reason;
};

// Whether a named file belongs to the project: its name lies below the root,
// or the file itself does (a link from outside into the project).
bool file_lies_in_project(const fs::path& named, const fs::path& project_root) {
    if (lies_below(named, project_root)) return true;
    std::error_code ec;
    const fs::path real = fs::canonical(named, ec);
    if (ec) return false;
    const fs::path real_root = fs::canonical(project_root, ec);
    return !ec && lies_below(real, real_root);
}

// Why a named path cannot be analysed before the scan reads anything: it
// cannot be looked at, is neither a folder nor a regular file, is a folder
// that cannot be listed, or lies outside the project root (the project's
// other files would be the wrong company for it). Named files are read by
// the scan, which says why one was left out.
std::optional<std::string> unanalysable(const fs::path& named, const fs::path& project_root) {
    struct stat info {};
    if (::stat(named.c_str(), &info) != 0) {
        return "cannot be looked at (" + std::generic_category().message(errno) + ")";
    }
    if (S_ISREG(info.st_mode)) {
        if (file_lies_in_project(named, project_root)) return std::nullopt;
        return "outside the project root " + project_root.string();
    }
    if (!S_ISDIR(info.st_mode)) return "not a regular file";
    if (DIR* handle = ::opendir(named.c_str())) {
        ::closedir(handle);
    } else {
        return "folder cannot be listed (" + std::generic_category().message(errno) + ")";
    }
    if (!lies_below(named, project_root)) return "outside the project root " + project_root.string();
    const std::vector<std::string> inner = util::path_components(named, util::LeadingDot::Drop);
    const std::size_t depth = util::path_components(project_root, util::LeadingDot::Drop).size();
    for (std::size_t i = depth; i < inner.size(); ++i) {
        if (pipeline::is_skipped_directory(inner[i])) return "a folder the walk does not enter";
    }
    return std::nullopt;
}

// The path without empty and "." components, so that its lexical parent is
// the folder above ("/p/app/." and "/p/app/" both go up to "/p"). ".." and
// symbolic links stay as written.
fs::path without_empty_components(const fs::path& path) {
    fs::path out;
    for (const std::string& part : util::path_components(path, util::LeadingDot::Keep)) out /= part;
    return out;
}

// The folder the search for the project root starts from: the first path
// (or the current directory), or the folder of a named file.
fs::path start_directory(const std::vector<fs::path>& paths) {
    fs::path start = without_empty_components(command_root(paths));
    if (names_regular_file(start) && start.has_parent_path()) start = start.parent_path();
    return start;
}

// The nearest folder at or above `start`, going up lexically, that holds a
// pyproject.toml or a .git (file or folder alike); `start` when none does.
fs::path find_project_root(const fs::path& start) {
    fs::path dir = start;
    while (true) {
        if (names_something(dir / "pyproject.toml") || names_something(dir / ".git")) return dir;
        fs::path parent = dir.parent_path();
        if (parent == dir) return start;
        dir = std::move(parent);
    }
}

// One named path: a file matches exactly that document, anything else (a
// folder, or a path that names nothing) every document below it.
struct PathFilter {
    std::vector<std::string> components;
    bool is_file = false;
};

std::vector<PathFilter> path_filters(const std::vector<fs::path>& paths, const fs::path& project_root) {
    std::vector<PathFilter> filters;
    if (paths.empty()) {
        filters.push_back({util::path_components(project_root, util::LeadingDot::Drop), false});
        return filters;
    }
    for (const fs::path& p : paths) {
        const fs::path absolute = command_root({p});
        filters.push_back({util::path_components(absolute, util::LeadingDot::Drop), names_regular_file(absolute)});
    }
    return filters;
}

bool filter_matches(const PathFilter& filter, const std::vector<std::string>& document) {
    if (filter.is_file) return document == filter.components;
    return filter.components.size() <= document.size() &&
           std::equal(filter.components.begin(), filter.components.end(), document.begin());
}

bool may_carry_noqa(const Finding& finding) {
    return finding.line_text && finding.line_text->find("# noqa") != std::string::npos;
}

// A finding of the report and the fix it is labelled with.
struct Reported {
    Finding finding;
    FindingFix fix;
    // The fix's applicability were its file writable: `--fix` still names
    // the file it may not write, although the report offers no fix there.
    Applicability unless_refused = Applicability::None;
};

// The stored diagnostics of the documents the filters name, as findings,
// without those "# noqa" suppresses and those the selection drops, each with
// its fix: what the report counts as fixable is what `--fix` applies.
std::vector<Reported> reported_findings(const WorkspaceIndex& index, const fs::path& project_root,
                                        const std::vector<PathFilter>& filters, const CheckArgs& args) {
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
        const std::vector<std::string> components = util::path_components(*path, util::LeadingDot::Drop);
        const bool named = std::any_of(filters.begin(), filters.end(),
                                       [&](const PathFilter& f) { return filter_matches(f, components); });
        if (!named) continue;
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
                const bool writable = fixes[i].applicability == Applicability::None || may_write(target);
                Reported r{make_finding(d, *path, project_root, lines),
                           FindingFix{std::move(target), std::move(fixes[i].edits)}, fixes[i].applicability};
                r.finding.applicability = writable ? fixes[i].applicability : Applicability::None;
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

// What the scan left out of a named path is named as the user wrote it. Of
// the rest of the project, what could not be read or parsed, and every
// folder the walk could not look into, are named too, since their findings,
// and what other files learn from them, are missing; files that were read
// and name no model or migration, or that are no file at all (a link that
// leads nowhere), are no Python source of the project. What a named path's
// own line already says is not said again.
void add_scan_skips(const std::vector<pipeline::SkippedFile>& skips, const std::vector<fs::path>& named,
                    const std::vector<fs::path>& given, const fs::path& project_root,
                    std::vector<NotChecked>& not_checked) {
    for (const pipeline::SkippedFile& skipped : skips) {
        const auto named_at = std::find(named.begin(), named.end(), skipped.path);
        if (named_at == named.end() && !skipped.may_hold_models) continue;
        const std::string shown = named_at != named.end()
                                      ? given[static_cast<std::size_t>(named_at - named.begin())].string()
                                      : skipped.path.lexically_relative(project_root).string();
        const auto said = [&](const NotChecked& n) { return n.path == shown; };
        if (std::any_of(not_checked.begin(), not_checked.end(), said)) continue;
        not_checked.push_back({shown, pipeline::skip_text(skipped)});
    }
}

}  // namespace

int run_check_command(const CheckArgs& args, std::ostream& out, std::ostream& err) {
    if (args.apply_unsafe && !args.fix) {
        err << "error: --unsafe requires --fix\n";
        return 2;
    }
    if (const std::optional<std::string_view> token = first_invalid_selector(args)) {
        err << "error: unknown diagnostic code or token `" << *token << "`\n"
            << "hint: use `TVRK-<letter><digits>`, a class token like `TVRK-3xx`, or a preset (`all`, `none`, "
               "`recommended`)\n";
        return 2;
    }
    // No path is the working folder, looked at as a named one is (a folder
    // that cannot be listed or is gone is said to be skipped), although
    // every file of the root is reported then.
    const std::vector<fs::path> given = args.paths.empty() ? std::vector<fs::path>{"."} : args.paths;
    if (const std::optional<std::string> missing = missing_path_error(given)) {
        err << *missing << '\n';
        return 2;
    }

    std::vector<fs::path> named;
    for (const fs::path& p : given) named.push_back(normalised_path(p));
    const fs::path project_root = find_project_root(start_directory(named));
    const std::vector<PathFilter> filters = path_filters(args.paths.empty() ? std::vector<fs::path>{} : named,
                                                         project_root);

    std::vector<NotChecked> not_checked;
    std::vector<fs::path> named_paths;
    for (std::size_t i = 0; i < named.size(); ++i) {
        if (std::optional<std::string> reason = unanalysable(named[i], project_root)) {
            not_checked.push_back({given[i].string(), std::move(*reason)});
        } else {
            named_paths.push_back(named[i]);
        }
    }

    pipeline::WorkspaceScan scan = pipeline::scan_workspace(project_root, pipeline::kBatchScan, named_paths);
    std::vector<Reported> reported = reported_findings(*scan.index, project_root, filters, args);
    std::optional<FixOutcome> fixed;
    if (args.fix) {
        fixed.emplace();
        // One fix can make another possible, so the project is analysed and
        // fixed again until no fix is left or none is written; a second
        // `--fix` then changes nothing. A failure met in several rounds is
        // told once.
        std::vector<std::string> failures;
        for (int round = 0; round < kFixRounds; ++round) {
            std::vector<FindingFix> fixes = fixes_to_apply(reported, args.apply_unsafe);
            if (fixes.empty()) break;
            std::ostringstream round_err;
            const FixOutcome outcome = apply_check_fixes(*scan.index, project_root, fixes, round_err);
            std::istringstream lines(round_err.str());
            for (std::string line; std::getline(lines, line);) {
                if (std::find(failures.begin(), failures.end(), line) != failures.end()) continue;
                err << line << '\n';
                failures.push_back(std::move(line));
            }
            fixed->fixed += outcome.fixed;
            fixed->files_written += outcome.files_written;
            if (outcome.files_written == 0) break;
            // Only what is on disk now counts: a fix that was not written
            // leaves its finding in the report.
            reported.clear();
            scan = {};
            scan = pipeline::scan_workspace(project_root, pipeline::kBatchScan, named_paths);
            reported = reported_findings(*scan.index, project_root, filters, args);
        }
    }
    add_scan_skips(scan.skipped, named, given, project_root, not_checked);
    // In the order of the names, as the findings are, whatever order the
    // folders were listed in.
    std::stable_sort(not_checked.begin(), not_checked.end(),
                     [](const NotChecked& a, const NotChecked& b) { return a.path < b.path; });
    for (const NotChecked& n : not_checked) {
        err << "error: " << escape_for_line(n.path) << ": skipped: " << escape_for_line(n.reason) << '\n';
    }
    err.flush();

    const std::size_t files_checked = scan.index->file_texts.size();
    const std::vector<Finding> findings = sorted_findings(std::move(reported));
    std::optional<FixSummary> fix_summary;
    if (fixed) fix_summary = summarise_fixes(fixed->fixed, findings);

    write_check_report(findings, args.reporter, files_checked, fix_summary, report_color_enabled(args.reporter), out,
                       not_checked.size());
    out.flush();
    // A run that could not look at everything it was asked to never passes.
    if (!not_checked.empty()) return 2;
    return !findings.empty() && !args.exit_zero ? 1 : 0;
}

}  // namespace tavrik::cli
