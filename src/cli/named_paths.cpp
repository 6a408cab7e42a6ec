#include "cli/named_paths.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>

#include "cli/schema.hpp"
#include "cli/text.hpp"
#include "util/paths.hpp"

namespace tavrik::cli {

namespace {

namespace fs = std::filesystem;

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
// the scan, which says why one was left out. The path is left to the caller.
std::optional<NotChecked> unanalysable(const fs::path& named, const fs::path& project_root) {
    const auto hides_nothing = [](std::string reason) { return NotChecked{{}, std::move(reason), false}; };
    struct stat info {};
    if (::stat(named.c_str(), &info) != 0) {
        return NotChecked{{}, "cannot be looked at (" + std::generic_category().message(errno) + ")"};
    }
    if (S_ISREG(info.st_mode)) {
        if (file_lies_in_project(named, project_root)) return std::nullopt;
        return hides_nothing("outside the project root " + project_root.string());
    }
    if (!S_ISDIR(info.st_mode)) return hides_nothing("not a regular file");
    if (DIR* handle = ::opendir(named.c_str())) {
        ::closedir(handle);
    } else {
        return NotChecked{{}, "folder cannot be listed (" + std::generic_category().message(errno) + ")"};
    }
    if (!lies_below(named, project_root)) return hides_nothing("outside the project root " + project_root.string());
    const std::vector<std::string> inner = util::path_components(named, util::LeadingDot::Drop);
    const std::size_t depth = util::path_components(project_root, util::LeadingDot::Drop).size();
    for (std::size_t i = depth; i < inner.size(); ++i) {
        if (pipeline::is_skipped_directory(inner[i])) return hides_nothing("a folder the walk does not enter");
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

}  // namespace

bool NamedPaths::covers(const fs::path& path) const {
    const std::vector<std::string> components = util::path_components(path, util::LeadingDot::Drop);
    return std::any_of(filters.begin(), filters.end(),
                       [&](const PathFilter& f) { return filter_matches(f, components); });
}

bool NamedPaths::covers_uri(const std::string& uri) const {
    const std::optional<fs::path> path = util::file_uri_to_path(uri);
    return path && covers(*path);
}

NamedPaths resolve_named_paths(const std::vector<fs::path>& given) {
    NamedPaths named;
    // No path is the working folder, looked at as a named one is (a folder
    // that cannot be listed or is gone is said to be skipped), although
    // every file of the root is reported then.
    named.given = given.empty() ? std::vector<fs::path>{"."} : given;
    for (const fs::path& p : named.given) named.normalised.push_back(normalised_path(p));
    named.project_root = find_project_root(start_directory(named.normalised));
    named.filters = path_filters(given.empty() ? std::vector<fs::path>{} : named.normalised, named.project_root);
    for (std::size_t i = 0; i < named.normalised.size(); ++i) {
        if (std::optional<NotChecked> left_out = unanalysable(named.normalised[i], named.project_root)) {
            left_out->path = named.given[i].string();
            named.unanalysable.push_back(std::move(*left_out));
        } else {
            named.scanned.push_back(named.normalised[i]);
        }
    }
    return named;
}

pipeline::WorkspaceScan scan_named_paths(const NamedPaths& named) {
    return pipeline::scan_workspace(named.project_root, pipeline::kBatchScan, named.scanned);
}

std::vector<NotChecked> paths_not_checked(const NamedPaths& named, const pipeline::WorkspaceScan& scan) {
    std::vector<NotChecked> not_checked = named.unanalysable;
    // What the scan left out of a named path is named as the user wrote it.
    // Of the rest of the project, what could not be read or parsed, and
    // every folder the walk could not look into, are named too, since their
    // findings, and what other files learn from them, are missing; files
    // that were read and name no model or migration, or that are no file at
    // all (a link that leads nowhere), are no Python source of the project.
    // What a named path's own line already says is not said again.
    for (const pipeline::SkippedFile& skipped : scan.skipped) {
        const auto named_at = std::find(named.normalised.begin(), named.normalised.end(), skipped.path);
        if (named_at == named.normalised.end() && !skipped.may_hold_models) continue;
        const std::string shown =
            named_at != named.normalised.end()
                ? named.given[static_cast<std::size_t>(named_at - named.normalised.begin())].string()
                : skipped.path.lexically_relative(named.project_root).string();
        const auto said = [&](const NotChecked& n) { return n.path == shown; };
        if (std::any_of(not_checked.begin(), not_checked.end(), said)) continue;
        not_checked.push_back({shown, pipeline::skip_text(skipped), skipped.may_hold_models});
    }
    // In the order of the names, as the findings are, whatever order the
    // folders were listed in.
    std::stable_sort(not_checked.begin(), not_checked.end(),
                     [](const NotChecked& a, const NotChecked& b) { return a.path < b.path; });
    return not_checked;
}

std::size_t count_hiding_models(const std::vector<NotChecked>& not_checked) {
    return static_cast<std::size_t>(
        std::count_if(not_checked.begin(), not_checked.end(), [](const NotChecked& n) { return n.may_hide_models; }));
}

void write_not_checked(const std::vector<NotChecked>& not_checked, std::ostream& err) {
    for (const NotChecked& n : not_checked) {
        err << "error: " << escape_for_line(n.path) << ": skipped: " << escape_for_line(n.reason) << '\n';
    }
    err.flush();
}

}  // namespace tavrik::cli
