// Whole-file reads that never block on a FIFO or a device and never read
// without end: only regular files are opened, up to a size the caller sets.
#pragma once

#include <cstddef>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>

namespace tavrik::util {

// Why a whole-file read gave no content.
enum class FileReadFailure {
    Unreadable,  // a directory, not permitted, or a read error
    Absent,      // nothing at the path: no such file, or a link that leads nowhere or in a loop
    NotRegular,  // a FIFO, socket or device (after following links)
    TooLarge,    // more bytes than the caller's limit
};

struct FileRead {
    std::optional<std::string> content;
    std::optional<FileReadFailure> failure;  // set exactly when there is no content
};

// The bytes of the regular file at `path`, links followed, when it holds at
// most `max_bytes`. The type is looked at before opening, the open does not
// wait for a writer, and the type is checked again on what was opened, so a
// file swapped for a FIFO in between is not read either. A file that grows
// past `max_bytes` while it is read is refused too. The path may be longer
// than PATH_MAX.
FileRead read_regular_file(const std::filesystem::path& path,
                           std::size_t max_bytes = std::numeric_limits<std::size_t>::max());

// ::openat(dir_fd, path, flags) for a path of any length: one longer than
// the system takes in a call is opened a run of folders at a time, each
// relative to the one before. -1 with errno set on failure.
int open_at_any_length(int dir_fd, const std::filesystem::path& path, int flags);

}  // namespace tavrik::util
