#include "util/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <string>
#include <string_view>

namespace tavrik::util {

namespace {

// Closes the descriptor on every path out of the reader.
struct FileDescriptor {
    int fd = -1;
    ~FileDescriptor() {
        if (fd >= 0) ::close(fd);
    }
};

FileRead failed(FileReadFailure failure) { return {std::nullopt, failure}; }

// Why a path that could not be looked at gave nothing, by errno.
FileReadFailure absent_or_unreadable() {
    return errno == ENOENT || errno == ELOOP || errno == ENOTDIR ? FileReadFailure::Absent : FileReadFailure::Unreadable;
}

// Closes `fd` without touching errno, which still tells why a call failed.
void close_keeping_errno(int fd) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
}

// The folder that holds a file and the file's name in it, so that a path of
// any length is looked at and opened by calls the system accepts.
struct ParentFolder {
    FileDescriptor folder;
    std::string name;
    int fd() const { return folder.fd >= 0 ? folder.fd : AT_FDCWD; }
};

bool open_parent_folder(const std::filesystem::path& path, ParentFolder& out) {
    if (path.native().size() < PATH_MAX) {
        out.name = path.native();
        return true;
    }
    out.folder.fd = open_at_any_length(AT_FDCWD, path.parent_path(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    out.name = path.filename().native();
    return out.folder.fd >= 0;
}

// An existing directory cannot be read as a file at all; every other type
// but a regular file could be opened, and is declined.
FileReadFailure type_failure(mode_t mode) {
    return S_ISDIR(mode) ? FileReadFailure::Unreadable : FileReadFailure::NotRegular;
}

// Reads until end of file or until more than `max_bytes` came. The size from
// fstat fills the text without a reallocation; the file may still grow while
// it is read, so reading goes on until the system reports the end.
std::optional<FileReadFailure> read_all(int fd, std::size_t size_hint, std::size_t max_bytes, std::string& out) {
    out.resize(size_hint);
    std::size_t filled = 0;
    while (filled < out.size()) {
        ssize_t n = ::read(fd, out.data() + filled, out.size() - filled);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return FileReadFailure::Unreadable;
        if (n == 0) {
            out.resize(filled);
            return std::nullopt;
        }
        filled += static_cast<std::size_t>(n);
    }
    std::array<char, 4096> chunk;
    for (;;) {
        ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return FileReadFailure::Unreadable;
        if (n == 0) return std::nullopt;
        if (static_cast<std::size_t>(n) > max_bytes - out.size()) return FileReadFailure::TooLarge;
        out.append(chunk.data(), static_cast<std::size_t>(n));
    }
}

}  // namespace

int open_at_any_length(int dir_fd, const std::filesystem::path& path, int flags) {
    std::string_view rest = path.native();
    if (rest.size() < PATH_MAX) return ::openat(dir_fd, path.c_str(), flags);
    int base = dir_fd;
    FileDescriptor held;
    if (rest.front() == '/') {
        held.fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (held.fd < 0) return -1;
        base = held.fd;
        rest.remove_prefix(1);
    }
    while (rest.size() >= PATH_MAX) {
        // The longest run of whole folders the system takes in one call.
        const std::size_t cut = rest.rfind('/', PATH_MAX - 1);
        if (cut == std::string_view::npos || cut == 0) {
            errno = ENAMETOOLONG;
            return -1;
        }
        const int next = ::openat(base, std::string(rest.substr(0, cut)).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (next < 0) return -1;
        if (held.fd >= 0) close_keeping_errno(held.fd);
        held.fd = base = next;
        rest.remove_prefix(cut + 1);
        while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    }
    return ::openat(base, std::string(rest).c_str(), flags);
}

FileRead read_regular_file(const std::filesystem::path& path, std::size_t max_bytes) {
    ParentFolder parent;
    if (!open_parent_folder(path, parent)) return failed(absent_or_unreadable());
    // Looking before opening keeps FIFOs and devices closed; the check after
    // opening catches a file swapped for one in between.
    struct stat before {};
    if (::fstatat(parent.fd(), parent.name.c_str(), &before, 0) != 0) return failed(absent_or_unreadable());
    if (!S_ISREG(before.st_mode)) return failed(type_failure(before.st_mode));

    FileDescriptor file;
    file.fd = ::openat(parent.fd(), parent.name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (file.fd < 0) return failed(FileReadFailure::Unreadable);
    struct stat opened {};
    if (::fstat(file.fd, &opened) != 0) return failed(FileReadFailure::Unreadable);
    if (!S_ISREG(opened.st_mode)) return failed(type_failure(opened.st_mode));

    const std::size_t size = opened.st_size > 0 ? static_cast<std::size_t>(opened.st_size) : 0;
    if (size > max_bytes) return failed(FileReadFailure::TooLarge);
    std::string content;
    if (std::optional<FileReadFailure> failure = read_all(file.fd, size, max_bytes, content)) return failed(*failure);
    return {std::move(content), std::nullopt};
}

}  // namespace tavrik::util
