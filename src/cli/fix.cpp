// `check --fix`: applies the quick fixes of the reported findings to the
// stored texts and writes the files that changed, each only when it still
// holds the text that was analysed.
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
#include "pipeline/source_files.hpp"
#include "util/lines.hpp"
#include "util/paths.hpp"

namespace tavrik::cli {

namespace {

namespace fs = std::filesystem;

// One edit as a span of byte offsets into the original text.
struct Splice {
    std::size_t start = 0;
    std::size_t end = 0;
    const std::string* text = nullptr;
};

struct LineTable {
    // Each line's first byte and the start of its break (the text's end for
    // the last line); a final break starts an empty last line.
    std::vector<std::size_t> starts;
    std::vector<std::size_t> ends;

    explicit LineTable(std::string_view text) : starts{0}, ends{text.size()} {
        for (auto end = util::next_line_break(text, 0); end; end = util::next_line_break(text, starts.back())) {
            ends.back() = end->offset;
            starts.push_back(end->offset + end->length);
            ends.push_back(text.size());
        }
    }

    // The offset of (line, column), as util::clamped_offset gives it.
    std::size_t offset(std::string_view text, const Position& p) const {
        if (p.line >= starts.size()) return text.size();
        return starts[p.line] + std::min<std::size_t>(p.character, ends[p.line] - starts[p.line]);
    }
};

bool overlaps(const Splice& a, const Splice& b) {
    return a.start == b.start || (a.start < b.end && b.start < a.end);
}

struct CurrentText {
    std::optional<std::string> text;
    std::string failure;  // why it could not be read
};

std::string errno_text(int code) { return std::generic_category().message(code); }

constexpr std::string_view kChangedSinceChecked = "the file changed since it was checked";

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
    EditedText out;
    out.accepted.assign(edits.size(), false);
    for (std::size_t i = 0; i < edits.size(); ++i) {
        const features::TextEdit& edit = edits[i];
        if (edit.range.end < edit.range.start) continue;
        Splice splice{lines.offset(text, edit.range.start), lines.offset(text, edit.range.end), &edit.new_text};
        splice.end = std::max(splice.end, splice.start);
        if (text.substr(splice.start, splice.end - splice.start) == edit.new_text) continue;
        const bool duplicate = std::any_of(accepted.begin(), accepted.end(), [&](const Splice& s) {
            return s.start == splice.start && s.end == splice.end && *s.text == edit.new_text;
        });
        out.accepted[i] = duplicate;
        if (duplicate) continue;
        const bool clashes =
            std::any_of(accepted.begin(), accepted.end(), [&](const Splice& s) { return overlaps(s, splice); });
        if (clashes) continue;
        accepted.push_back(splice);
        out.accepted[i] = true;
    }

    std::sort(accepted.begin(), accepted.end(), [](const Splice& a, const Splice& b) { return a.start < b.start; });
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

DiagnosticFix fix_for_diagnostic(const features::FixDocument& document, const Diagnostic& diagnostic,
                                 const WorkspaceIndex& index) {
    DiagnosticFix fix;
    const Applicability level = applicability_for_code(diagnostic.code);
    if (level == Applicability::None) return fix;
    for (const features::CodeAction& action : features::quick_fixes_for(document, diagnostic, index)) {
        if (!action.edit) continue;
        for (const auto& [uri, edits] : action.edit->changes) {
            if (fix.edits.empty()) fix.uri = uri;
            if (uri == fix.uri) fix.edits.insert(fix.edits.end(), edits.begin(), edits.end());
        }
    }
    if (!fix.edits.empty()) fix.applicability = level;
    return fix;
}

FixTarget fix_target(const fs::path& path, const fs::path& project_root) {
    // Links inside the project may lead anywhere; a fix writes only files
    // that really lie inside it, under their real path, so the link that
    // was checked is not followed a second time.
    FixTarget target;
    std::error_code ec;
    target.real = fs::canonical(path, ec);
    if (ec) {
        target.refusal = ec.message();
        return target;
    }
    std::error_code root_error;
    const fs::path real_root = fs::canonical(project_root, root_error);
    if (root_error || !lies_inside(target.real, real_root)) {
        target.refusal = "its real path " + target.real.string() + " lies outside the project root " +
                         (root_error ? project_root.string() : real_root.string());
        return target;
    }
    if (std::optional<std::string> refused = replacement_refusal(target.real)) target.refusal = std::move(*refused);
    return target;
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

FixOutcome apply_check_fixes(const WorkspaceIndex& index, const fs::path& project_root,
                             const std::vector<FindingFix>& fixes, std::ostream& err) {
    // Each document's edits in the order of the fixes, each with the fix it
    // belongs to.
    struct Pending {
        std::vector<features::TextEdit> edits;
        std::vector<std::size_t> owners;
    };
    std::map<std::string, Pending> pending;
    for (std::size_t i = 0; i < fixes.size(); ++i) {
        Pending& document = pending[fixes[i].uri];
        document.edits.insert(document.edits.end(), fixes[i].edits.begin(), fixes[i].edits.end());
        document.owners.insert(document.owners.end(), fixes[i].edits.size(), i);
    }

    FixOutcome outcome;
    for (const auto& [uri, document] : pending) {
        const std::optional<std::string> analysed = index.file_texts.get(uri);
        if (!analysed) continue;
        const EditedText edited = apply_fix_edits(*analysed, document.edits);
        if (edited.applied == 0) continue;
        const std::optional<fs::path> path = util::file_uri_to_path(uri);
        if (!path) continue;
        const auto report = [&](std::string_view reason) {
            err << "error: could not write to " << escape_for_line(path->string()) << ": " << escape_for_line(reason)
                << '\n';
        };
        const FixTarget target = fix_target(*path, project_root);
        if (!target.refusal.empty()) {
            report(target.refusal);
            continue;
        }
        // A file that declares another encoding than UTF-8 is compared and
        // written in it, and left as it is when that cannot hold the fix.
        const std::optional<std::string> analysed_bytes = pipeline::encode_python_source(*analysed);
        const std::optional<std::string> fixed_bytes = pipeline::encode_python_source(edited.text);
        if (!analysed_bytes || !fixed_bytes) {
            report("the encoding it declares cannot hold the fixed text");
            continue;
        }
        std::string failure;
        switch (write_fixed_file(target.real, *analysed_bytes, *fixed_bytes, failure)) {
            case FixWrite::Written: {
                // A fix counts when every edit of it went in.
                std::map<std::size_t, bool> whole;
                for (std::size_t k = 0; k < document.edits.size(); ++k) {
                    const auto it = whole.emplace(document.owners[k], true).first;
                    it->second = it->second && edited.accepted[k];
                }
                outcome.fixed += static_cast<std::size_t>(
                    std::count_if(whole.begin(), whole.end(), [](const auto& entry) { return entry.second; }));
                ++outcome.files_written;
                break;
            }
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
