#include "cli/schema.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <random>
#include <system_error>
#include <variant>

#include "cli/named_paths.hpp"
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

// A link in a process's folder of descriptors under /proc
// (/proc/PID/fd/N or /proc/PID/task/TID/fd/N).
struct DescriptorLink {
    fs::path link;
    int own = -1;  // the descriptor's number when the process is this one, else -1
};

std::optional<DescriptorLink> as_descriptor_link(const fs::path& link) {
    const fs::path folder = link.has_parent_path() ? link.parent_path() : fs::path(".");
    struct statfs mount {};
    if (::statfs(folder.c_str(), &mount) != 0 || mount.f_type != PROC_SUPER_MAGIC) return std::nullopt;
    std::error_code ec;
    const fs::path real = fs::canonical(folder, ec);
    if (ec) return std::nullopt;
    const std::vector<fs::path> parts(real.begin(), real.end());
    const std::size_t n = parts.size();
    if (n < 3 || parts[n - 1] != "fd") return std::nullopt;
    const bool thread = n >= 5 && parts[n - 3] == "task";
    const std::string process = (thread ? parts[n - 4] : parts[n - 2]).string();

    const std::string name = link.filename().string();
    int number = -1;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), number);
    if (error != std::errc() || end != name.data() + name.size() || number < 0) return std::nullopt;
    DescriptorLink out{link};
    if (process == std::to_string(::getpid())) out.own = number;
    return out;
}

// The descriptor link that `path` is or leads to through a chain of links,
// each relative one read against its link's folder. A descriptor that is not
// open counts too, so that writing to it fails rather than making a file.
std::optional<DescriptorLink> descriptor_named_by(fs::path path) {
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        if (std::optional<DescriptorLink> descriptor = as_descriptor_link(path)) return descriptor;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return std::nullopt;
        std::error_code ec;
        const fs::path next = fs::read_symlink(path, ec);
        if (ec) return std::nullopt;
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    return std::nullopt;
}

// A new file can carry the owner and group of `info`.
std::optional<std::string> ownership_refusal(const struct stat& info) {
    if (::geteuid() == 0) return std::nullopt;
    if (info.st_uid != ::geteuid()) return "its owner (user " + std::to_string(info.st_uid) + ") could not be kept";
    if (info.st_gid == ::getegid()) return std::nullopt;
    const int count = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(count, 0)));
    const int filled = groups.empty() ? 0 : ::getgroups(count, groups.data());
    if (filled > 0 && std::find(groups.begin(), groups.begin() + filled, info.st_gid) != groups.begin() + filled) {
        return std::nullopt;
    }
    return "its group (group " + std::to_string(info.st_gid) + ") could not be kept";
}

// A regular file with more than one hard link: replacing it by a new file
// would leave the other names on the old one.
bool has_other_names(const struct stat& info) { return S_ISREG(info.st_mode) && info.st_nlink > 1; }

// Overwrites the file at `target` where it is, keeping its inode and so
// every other name of it; `before_write` runs right before the first byte
// is written, and a failure it returns leaves the file as it is.
std::optional<std::string> overwrite_in_place(const fs::path& target, std::string_view text,
                                              const std::function<std::optional<std::string>()>& before_write) {
    const int fd = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno_text(errno);
    std::optional<std::string> failure;
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        failure = errno_text(errno);
    } else if (!S_ISREG(info.st_mode)) {
        failure = "not a regular file";
    } else if (before_write) {
        failure = before_write();
    }
    if (!failure && (!write_all(fd, text) || ::ftruncate(fd, static_cast<off_t>(text.size())) != 0 ||
                     ::fsync(fd) != 0)) {
        failure = errno_text(errno);
    }
    if (::close(fd) != 0 && !failure) failure = errno_text(errno);
    return failure;
}

// A short name, unlikely to be taken, for a temporary file.
std::string temporary_name(std::random_device& entropy) {
    constexpr std::string_view letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string name = ".tavrik-";
    for (int i = 0; i < 6; ++i) name += letters[entropy() % letters.size()];
    return name;
}

}  // namespace

std::optional<std::string> replacement_refusal(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) return std::nullopt;
        return errno_text(errno);
    }
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return errno_text(errno);
    if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return errno_text(EACCES);
    // Written where it is: the file keeps its owner and needs no new name.
    if (has_other_names(info)) return std::nullopt;
    if (std::optional<std::string> refused = ownership_refusal(info)) return refused;
    // The new file is made beside the old one and renamed over it, which
    // the folder itself must allow.
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        return "a new file cannot be made in its folder (" + errno_text(errno) + ")";
    }
    return std::nullopt;
}

std::optional<std::string> write_output_file(const fs::path& target, std::string_view text) {
    if (const std::optional<DescriptorLink> descriptor = descriptor_named_by(target)) {
        // Opening the link again would start a new file offset at 0 and
        // could truncate; the descriptor itself keeps where the shell put it.
        if (descriptor->own < 0) return write_in_place(descriptor->link, text, O_APPEND);
        if (!write_all(descriptor->own, text)) return errno_text(errno);
        return std::nullopt;
    }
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

    if (std::optional<std::string> refused = replacement_refusal(destination)) return refused;
    struct stat current {};
    if (::stat(destination.c_str(), &current) == 0 && has_other_names(current)) {
        return overwrite_in_place(destination, text, before_replace);
    }

    const fs::path folder = destination.parent_path();
    std::random_device entropy;
    fs::path temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        temporary = folder / temporary_name(entropy);
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && (errno != EEXIST || attempt >= 100)) return errno_text(errno);
    }

    // Keep the owner and permissions of a file being replaced; the mode is
    // set after the owner, since a change of owner may clear set-id bits.
    int failure = 0;
    struct stat existing {};
    if (::stat(destination.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
        if (::fchown(fd, existing.st_uid, existing.st_gid) != 0 || ::fchmod(fd, existing.st_mode & 07777) != 0) {
            failure = errno;
        }
    }

    if (failure == 0 && (!write_all(fd, text) || ::fsync(fd) != 0)) failure = errno;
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

int run_schema_command(const SchemaArgs& args, std::ostream& out, std::ostream& err) {
    if (auto missing = missing_path_error(args.paths)) {
        err << *missing << '\n';
        return 2;
    }
    const NamedPaths named = resolve_named_paths(args.paths);
    const pipeline::WorkspaceScan scan = scan_named_paths(named);
    const std::vector<NotChecked> not_checked = paths_not_checked(named, scan);
    write_not_checked(not_checked, err);
    // A diagram of what could be read is still drawn, but the run does not pass.
    const int status = not_checked.empty() ? 0 : 2;
    const std::string text = schema::render_schema(*scan.index, schema::schema_format_from_name(args.format),
                                                   [&](const std::string& uri) { return named.covers_uri(uri); });
    if (!args.output) {
        out << text;
        out.flush();
        return status;
    }
    if (auto failure = write_output_file(*args.output, text)) {
        err << "error: could not write to " << escape_for_line(args.output->string()) << ": "
            << escape_for_line(*failure) << '\n';
        return std::max(status, 1);
    }
    return status;
}

}  // namespace tavrik::cli
