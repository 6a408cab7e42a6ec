#include "util/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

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

FileRead read_regular_file(const std::filesystem::path& path, std::size_t max_bytes) {
    // Looking before opening keeps FIFOs and devices closed; the check after
    // opening catches a file swapped for one in between.
    struct stat before {};
    if (::stat(path.c_str(), &before) != 0) return failed(FileReadFailure::Unreadable);
    if (!S_ISREG(before.st_mode)) return failed(type_failure(before.st_mode));

    FileDescriptor file;
    file.fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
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
