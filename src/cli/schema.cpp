#include "cli/schema.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <variant>

#include "cli/text.hpp"
#include "pipeline/scan.hpp"
#include "schema/schema.hpp"

namespace tavrik::cli {

namespace fs = std::filesystem;

fs::path command_root(const std::vector<fs::path>& paths) {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (ec) cwd.clear();
    if (paths.empty()) return cwd;
    const fs::path& first = paths.front();
    if (!first.native().empty() && first.native().front() == '/') return first;
    if (cwd.empty()) return first;
    return cwd / first;
}

std::optional<std::string> missing_path_error(const std::vector<fs::path>& paths) {
    for (const fs::path& p : paths) {
        std::error_code ec;
        // Only a path that names nothing is refused; one that cannot be
        // inspected (permissions) is left to the scan, which skips it.
        if (fs::status(p, ec).type() == fs::file_type::not_found) {
            return "error: path does not exist: " + escape_for_line(p.string());
        }
    }
    return std::nullopt;
}

namespace {

std::string errno_text(int code) { return std::generic_category().message(code); }

bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Opens what `target` names for writing and writes `text` there, without
// creating or replacing anything.
std::optional<std::string> write_in_place(const fs::path& target, std::string_view text, int flags) {
    const int fd = ::open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | flags);
    if (fd < 0) return errno_text(errno);
    int failure = write_all(fd, text) ? 0 : errno;
    if (::close(fd) != 0 && failure == 0) failure = errno;
    if (failure != 0) return errno_text(failure);
    return std::nullopt;
}

// As many links as the system follows in one path before it gives up.
constexpr int kMaxLinkHops = 40;

// Where the file of a name with nothing behind it belongs: the name itself,
// or, for a dangling link, the name at the end of its chain of links (each
// relative one read against its link's folder). An errno value on failure.
std::variant<fs::path, int> end_of_dangling_links(fs::path path) {
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? std::variant<fs::path, int>(path) : errno;
        if (!S_ISLNK(st.st_mode)) return path;
        std::error_code ec;
        const fs::path next = fs::read_symlink(path, ec);
        if (ec) return ec.value();
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    return ELOOP;
}

}  // namespace

std::optional<std::string> write_output_file(const fs::path& target, std::string_view text) {
    struct stat existing {};
    if (::stat(target.c_str(), &existing) != 0) {
        if (errno != ENOENT) return errno_text(errno);
        const std::variant<fs::path, int> end = end_of_dangling_links(target);
        if (const int* error = std::get_if<int>(&end)) return errno_text(*error);
        return write_file_atomically(std::get<fs::path>(end), text);
    }
    if (S_ISDIR(existing.st_mode)) return errno_text(EISDIR);
    if (!S_ISREG(existing.st_mode)) return write_in_place(target, text, 0);
    // The file itself is replaced and every link to it stays. A file that no
    // path names any more (a deleted file still open, reached through
    // /proc) can only be written where it is.
    std::error_code ec;
    const fs::path real = fs::canonical(target, ec);
    struct stat found {};
    if (!ec && ::stat(real.c_str(), &found) == 0 && found.st_dev == existing.st_dev &&
        found.st_ino == existing.st_ino) {
        return write_file_atomically(real, text);
    }
    return write_in_place(target, text, O_TRUNC);
}

std::optional<std::string> write_file_atomically(const fs::path& target, std::string_view text,
                                                 const std::function<std::optional<std::string>()>& before_replace) {
    // Writing through a symbolic link replaces what it points at, as a plain
    // write would, rather than the link itself.
    fs::path destination = target;
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(target, ec))) {
        fs::path resolved = fs::weakly_canonical(target, ec);
        if (!ec) destination = resolved;
    }

    const fs::path folder = destination.parent_path();
    std::string stem = ".";
    stem += destination.filename().string();
    stem += ".tmp-";
    stem += std::to_string(::getpid());
    stem += '-';
    fs::path temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        temporary = folder / (stem + std::to_string(attempt));
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && (errno != EEXIST || attempt >= 100)) return errno_text(errno);
    }

    // Keep the owner and permissions of a file being replaced (ownership
    // can only be kept when running with the rights to give it away; the
    // mode is set after it, since a change of owner may clear set-id bits).
    struct stat existing {};
    if (::stat(destination.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
        (void)::fchown(fd, existing.st_uid, existing.st_gid);
        (void)::fchmod(fd, existing.st_mode & 07777);
    }

    int failure = 0;
    if (!write_all(fd, text) || ::fsync(fd) != 0) failure = errno;
    if (::close(fd) != 0 && failure == 0) failure = errno;
    if (failure == 0 && before_replace) {
        if (std::optional<std::string> refused = before_replace()) {
            ::unlink(temporary.c_str());
            return refused;
        }
    }
    if (failure == 0 && ::rename(temporary.c_str(), destination.c_str()) != 0) failure = errno;
    if (failure != 0) {
        ::unlink(temporary.c_str());
        return errno_text(failure);
    }
    return std::nullopt;
}

int run_schema_command(const std::vector<fs::path>& paths, std::string_view format,
                       const std::optional<fs::path>& output, std::ostream& out, std::ostream& err) {
    if (auto missing = missing_path_error(paths)) {
        err << *missing << '\n';
        return 2;
    }
    const SharedIndex index = pipeline::build_workspace_index(command_root(paths), pipeline::kBatchScan);
    const std::string text = schema::render_schema(*index, schema::schema_format_from_name(format));
    if (!output) {
        out << text;
        out.flush();
        return 0;
    }
    if (auto failure = write_output_file(*output, text)) {
        err << "error: could not write to " << escape_for_line(output->string()) << ": " << escape_for_line(*failure)
            << '\n';
        return 1;
    }
    return 0;
}

}  // namespace tavrik::cli
