// Content-Length framing of byte streams: the byte source and sink over
// file descriptors, the frame written for a message body, and the reader
// that splits a stream into bodies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tavrik::server {

// Bodies above this size are refused (logged and skipped).
inline constexpr std::size_t kMaxContentLength = std::size_t{64} << 20;

// Reads up to `size` bytes: the count read, 0 at the end of the input, a
// negative number on an error (taken as the end).
using ByteSource = std::function<std::ptrdiff_t(char* buffer, std::size_t size)>;
// Writes all of `bytes`; false once the output is gone.
using ByteSink = std::function<bool(std::string_view bytes)>;

// Blocking read(2) calls on `fd` (retried on EINTR, waiting on a
// non-blocking descriptor); closes `fd` when the source is destroyed if
// `owned`.
ByteSource fd_source(int fd, bool owned = false);
// Blocking write(2) calls; false on any error but EINTR (EPIPE included, so
// SIGPIPE must be ignored).
ByteSink fd_sink(int fd);

// "Content-Length: N\r\n\r\n" and the body.
std::string frame_message(std::string_view body);

// Splits a byte stream into message bodies. A header block without one
// usable Content-Length is skipped whole, stray bytes before a
// "Content-Length:" header are dropped, and a body above the limit is read
// past and dropped; each is logged and reading goes on.
class FrameReader {
public:
    explicit FrameReader(ByteSource source, std::size_t max_content_length = kMaxContentLength);

    // The next body, or none once the input has ended.
    std::optional<std::string> next();

private:
    bool fill(std::size_t at_least);
    bool skip(uint64_t count);

    ByteSource source_;
    std::size_t max_content_length_;
    std::string buffer_;
    std::size_t pos_ = 0;
    std::size_t scanned_ = 0;  // bytes after pos_ already searched for the blank line
};

}  // namespace tavrik::server
