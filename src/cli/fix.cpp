// `check --fix`: gathers the resolved code actions of every document with a
// fixable diagnostic, applies them to the stored texts and writes the files
// that changed, each only when it still holds the text that was analysed.
#include "cli/fix.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <map>
#include <optional>
#include <system_error>
#include <utility>

#include "cli/schema.hpp"
#include "cli/text.hpp"

namespace tavrik::cli {

namespace {

namespace fs = std::filesystem;

// Safe fixes, then the unsafe ones that `--unsafe` adds.
constexpr std::array<std::string_view, 2> kSafeCodes = {"TVRK-W402", "TVRK-W403"};
constexpr std::array<std::string_view, 4> kAllCodes = {"TVRK-W101", "TVRK-W402", "TVRK-W403", "TVRK-W409"};

bool is_code_to_fix(std::string_view code, bool apply_unsafe) {
    auto matches = [code](const auto& codes) { return std::find(codes.begin(), codes.end(), code) != codes.end(); };
    return apply_unsafe ? matches(kAllCodes) : matches(kSafeCodes);
}

std::vector<features::ContextDiagnostic> select_fixable_diagnostics(const std::vector<Diagnostic>& stored,
                                                                    bool apply_unsafe) {
    std::vector<features::ContextDiagnostic> kept;
    for (const Diagnostic& d : stored) {
        if (is_code_to_fix(d.code, apply_unsafe)) kept.push_back({d, true});
    }
    return kept;
}

// One edit as a span of byte offsets into the original text.
struct Splice {
    std::size_t start = 0;
    std::size_t end = 0;
    const std::string* text = nullptr;
};

struct LineTable {
    std::vector<std::size_t> starts;  // offset of each line; a final line feed starts an empty last line

    explicit LineTable(std::string_view text) {
        starts.push_back(0);
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\n') starts.push_back(i + 1);
        }
    }

    // The offset of (line, column), a column past its line's end clamped to
    // the end (before the carriage return of a CR LF), a line past the last
    // one the end of the text.
    std::size_t offset(std::string_view text, const Position& p) const {
        if (p.line >= starts.size()) return text.size();
        const std::size_t begin = starts[p.line];
        const bool ends_in_feed = p.line + 1 < starts.size();
        std::size_t end = ends_in_feed ? starts[p.line + 1] - 1 : text.size();
        if (ends_in_feed && end > begin && text[end - 1] == '\r') --end;
        return begin + std::min<std::size_t>(p.character, end - begin);
    }
};

bool overlaps(const Splice& a, const Splice& b) {
    return a.start == b.start || (a.start < b.end && b.start < a.end);
}

constexpr std::string_view kChangedSinceChecked = "the file changed since it was checked";

struct CurrentText {
    std::optional<std::string> text;
    std::string failure;  // why it could not be read
};

std::string errno_text(int code) { return std::generic_category().message(code); }

// The whole file at `path` as it is now (links followed).
CurrentText read_current_text(const fs::path& path) {
    // Non-blocking, so a FIFO put in the file's place cannot stall the run.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return {std::nullopt, errno_text(errno)};
    CurrentText out;
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        out.failure = errno_text(errno);
    } else if (!S_ISREG(info.st_mode)) {
        out.failure = "not a regular file";
    } else {
        std::string text;
        std::array<char, 65536> buffer;
        while (true) {
            const ssize_t n = ::read(fd, buffer.data(), buffer.size());
            if (n > 0) {
                text.append(buffer.data(), static_cast<std::size_t>(n));
            } else if (n == 0) {
                out.text = std::move(text);
                break;
            } else if (errno != EINTR) {
                out.failure = errno_text(errno);
                break;
            }
        }
    }
    ::close(fd);
    return out;
}

// Both paths are real (absolute, links resolved, no "." or ".."): component
// by component, `path` lies at or below `root`.
bool lies_inside(const fs::path& path, const fs::path& root) {
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (p == path.end() || *p != *r) return false;
    }
    return true;
}

}  // namespace

EditedText apply_fix_edits(std::string_view text, const std::vector<features::TextEdit>& edits) {
    const LineTable lines(text);
    std::vector<Splice> accepted;
    for (const features::TextEdit& edit : edits) {
        if (edit.range.end < edit.range.start) continue;
        Splice splice{lines.offset(text, edit.range.start), lines.offset(text, edit.range.end), &edit.new_text};
        splice.end = std::max(splice.end, splice.start);
        if (text.substr(splice.start, splice.end - splice.start) == edit.new_text) continue;
        const bool duplicate = std::any_of(accepted.begin(), accepted.end(), [&](const Splice& s) {
            return s.start == splice.start && s.end == splice.end && *s.text == edit.new_text;
        });
        if (duplicate) continue;
        const bool clashes =
            std::any_of(accepted.begin(), accepted.end(), [&](const Splice& s) { return overlaps(s, splice); });
        if (clashes) continue;
        accepted.push_back(splice);
    }

    std::sort(accepted.begin(), accepted.end(), [](const Splice& a, const Splice& b) { return a.start < b.start; });
    EditedText out;
    out.applied = accepted.size();
    std::size_t copied = 0;
    for (const Splice& s : accepted) {
        out.text.append(text.substr(copied, s.start - copied));
        out.text.append(*s.text);
        copied = s.end;
    }
    out.text.append(text.substr(copied));
    return out;
}

FixWrite write_fixed_file(const fs::path& path, std::string_view analysed, std::string_view fixed,
                          std::string& failure, const std::function<void()>& before_last_look) {
    const CurrentText current = read_current_text(path);
    if (!current.text) {
        failure = current.failure;
        return FixWrite::Failed;
    }
    if (*current.text == fixed) return FixWrite::AlreadyFixed;
    if (*current.text != analysed) {
        failure = kChangedSinceChecked;
        return FixWrite::Failed;
    }

    // Running as root, a rename would replace even a file nobody may write:
    // the file's own mode bits decide.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        failure = errno_text(errno);
        return FixWrite::Failed;
    }
    if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        failure = errno_text(EACCES);
        return FixWrite::Failed;
    }
    // Writing and syncing the temporary file takes a while; an edit made
    // meanwhile would be lost by the rename, so the file is compared again
    // last thing before it.
    const auto unchanged = [&]() -> std::optional<std::string> {
        if (before_last_look) before_last_look();
        const CurrentText now = read_current_text(path);
        if (!now.text) return now.failure;
        if (*now.text != analysed) return std::string(kChangedSinceChecked);
        return std::nullopt;
    };
    if (auto error = write_file_atomically(path, fixed, unchanged)) {
        failure = std::move(*error);
        return FixWrite::Failed;
    }
    return FixWrite::Written;
}

FixOutcome apply_check_fixes(const WorkspaceIndex& index, const fs::path& project_root, bool apply_unsafe,
                             std::ostream& err) {
    // Documents in a fixed order, so which of two clashing edits wins does
    // not depend on the map's layout.
    std::vector<std::string> uris = index.file_diagnostics.keys();
    std::sort(uris.begin(), uris.end());

    std::map<std::string, std::vector<features::TextEdit>> pending;
    for (const std::string& uri : uris) {
        const std::optional<std::vector<Diagnostic>> stored = index.file_diagnostics.get(uri);
        if (!stored || stored->empty()) continue;
        std::vector<features::ContextDiagnostic> fixable = select_fixable_diagnostics(*stored, apply_unsafe);
        if (fixable.empty()) continue;

        const features::CodeActionParams request{uri, stored->front().range, std::move(fixable)};
        for (features::CodeAction& offered : features::list_code_actions(request, index)) {
            const features::CodeAction resolved = features::resolve_code_action(std::move(offered), index);
            if (!resolved.edit) continue;
            for (const auto& [target, edits] : resolved.edit->changes) {
                std::vector<features::TextEdit>& list = pending[target];
                list.insert(list.end(), edits.begin(), edits.end());
            }
        }
    }

    // Links inside the project may lead anywhere; a fix writes only files
    // that really lie inside it.
    std::error_code root_error;
    const fs::path real_root = fs::canonical(project_root, root_error);
    FixOutcome outcome;
    for (const auto& [uri, edits] : pending) {
        const std::optional<std::string> analysed = index.file_texts.get(uri);
        if (!analysed) continue;
        const EditedText edited = apply_fix_edits(*analysed, edits);
        if (edited.applied == 0) continue;
        const std::optional<fs::path> path = file_uri_to_path(uri);
        if (!path) continue;
        const auto report = [&](std::string_view reason) {
            err << "error: could not write to " << escape_for_line(path->string()) << ": " << escape_for_line(reason)
                << '\n';
        };
        // The file is written under its real path, so the link that was
        // checked is not followed a second time.
        std::error_code ec;
        const fs::path real = fs::canonical(*path, ec);
        if (ec) {
            report(ec.message());
            continue;
        }
        if (root_error || !lies_inside(real, real_root)) {
            report("its real path " + real.string() + " lies outside the project root " +
                   (root_error ? project_root.string() : real_root.string()));
            continue;
        }
        std::string failure;
        switch (write_fixed_file(real, *analysed, edited.text, failure)) {
            case FixWrite::Written:
                outcome.fixed += edited.applied;
                ++outcome.files_written;
                break;
            case FixWrite::AlreadyFixed:
                break;
            case FixWrite::Failed:
                report(failure);
                break;
        }
    }
    return outcome;
}

}  // namespace tavrik::cli
