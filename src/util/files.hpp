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
    Unreadable,  // absent, a directory, not permitted, or a read error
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
// past `max_bytes` while it is read is refused too.
FileRead read_regular_file(const std::filesystem::path& path,
                           std::size_t max_bytes = std::numeric_limits<std::size_t>::max());

}  // namespace tavrik::util
