#include "server/framing.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <utility>

#include <poll.h>
#include <unistd.h>

#include "util/logging.hpp"
#include "util/text.hpp"

namespace tavrik::server {

using util::LogLevel;
using util::log_event;

namespace {

constexpr std::string_view kTarget = "tavrik::server";
constexpr std::size_t kReadChunk = std::size_t{64} << 10;
// A header block longer than this is not a header: it is dropped so that
// garbage without a blank line cannot grow the buffer without bound.
constexpr std::size_t kMaxHeaderBytes = std::size_t{64} << 10;

// The Content-Length of a header block, or none when the block has no
// usable one. Lines that are not "name: value" are dropped; so are bytes
// before a "Content-Length:" that does not start its line, which is where a
// body shorter than its declared length leaves its tail.
std::optional<uint64_t> parse_header_block(std::string_view block) {
    std::optional<uint64_t> length;
    bool conflicting = false;
    while (!block.empty()) {
        // Lines end at "\r\n" or at a bare "\n".
        const std::size_t eol = block.find('\n');
        std::string_view line = block.substr(0, eol);
        block.remove_prefix(eol == std::string_view::npos ? block.size() : eol + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

        const std::size_t at = util::find_ignoring_ascii_case(line, "content-length:");
        if (at != std::string_view::npos && at > 0) {
            log_event(LogLevel::warn, kTarget, "dropped bytes before a message header", {{"bytes", at}});
            line.remove_prefix(at);
        }
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) {
            log_event(LogLevel::warn, kTarget, "malformed message header line", {{"bytes", line.size()}});
            continue;
        }
        if (!util::equals_ignoring_ascii_case(line.substr(0, colon), "content-length")) continue;
        const std::string_view value = util::trim_blanks(line.substr(colon + 1));
        uint64_t n = 0;
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
        if (value.empty() || ec != std::errc() || end != value.data() + value.size()) {
            conflicting = true;
            continue;
        }
        if (length && *length != n) conflicting = true;
        length = n;
    }
    if (conflicting) return std::nullopt;
    return length;
}

// Where the blank line that ends a header block starts, searching from
// `from`, and its length: a line feed, then a line feed after an optional
// carriage return ("\r\n\r\n", "\n\n", "\r\n\n", "\n\r\n"); none when
// the buffer holds no whole one yet.
struct HeaderEnd {
    std::size_t at = 0;      // the first byte of the block's last line break
    std::size_t length = 0;  // bytes from `at` to the body
};

std::optional<HeaderEnd> find_header_end(std::string_view buffer, std::size_t from) {
    for (std::size_t lf = buffer.find('\n', from); lf != std::string_view::npos; lf = buffer.find('\n', lf + 1)) {
        const std::size_t at = lf > from && buffer[lf - 1] == '\r' ? lf - 1 : lf;
        if (lf + 1 < buffer.size() && buffer[lf + 1] == '\n') return HeaderEnd{at, lf + 2 - at};
        if (lf + 2 < buffer.size() && buffer[lf + 1] == '\r' && buffer[lf + 2] == '\n') {
            return HeaderEnd{at, lf + 3 - at};
        }
    }
    return std::nullopt;
}

}  // namespace

ByteSource fd_source(int fd, bool owned) {
    struct Descriptor {
        int fd;
        bool owned;
        Descriptor(int f, bool o) : fd(f), owned(o) {}
        Descriptor(const Descriptor&) = delete;
        Descriptor& operator=(const Descriptor&) = delete;
        ~Descriptor() {
            if (owned) ::close(fd);
        }
    };
    auto d = std::make_shared<Descriptor>(fd, owned);
    return [d](char* buffer, std::size_t size) -> std::ptrdiff_t {
        while (true) {
            const ssize_t n = ::read(d->fd, buffer, size);
            if (n >= 0) return n;
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                pollfd p{d->fd, POLLIN, 0};
                ::poll(&p, 1, -1);
                continue;
            }
            return -1;
        }
    };
}

ByteSink fd_sink(int fd) {
    return [fd](std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::write(fd, bytes.data(), bytes.size());
            if (n > 0) {
                bytes.remove_prefix(static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                pollfd p{fd, POLLOUT, 0};
                ::poll(&p, 1, -1);
                continue;
            }
            return false;
        }
        return true;
    };
}

std::string frame_message(std::string_view body) {
    std::string framed = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    framed.append(body);
    return framed;
}

FrameReader::FrameReader(ByteSource source, std::size_t max_content_length)
    : source_(std::move(source)), max_content_length_(max_content_length) {}

// Appends at least one read to the buffer, dropping what was consumed first.
bool FrameReader::fill(std::size_t at_least) {
    if (pos_ > 0) {
        buffer_.erase(0, pos_);
        pos_ = 0;
    }
    const std::size_t old_size = buffer_.size();
    const std::size_t want = std::clamp(at_least, kReadChunk, std::size_t{1} << 20);
    buffer_.resize(old_size + want);
    const std::ptrdiff_t n = source_ ? source_(buffer_.data() + old_size, want) : 0;
    buffer_.resize(old_size + static_cast<std::size_t>(std::max<std::ptrdiff_t>(n, 0)));
    return n > 0;
}

bool FrameReader::skip(uint64_t count) {
    while (true) {
        const uint64_t here = std::min<uint64_t>(count, buffer_.size() - pos_);
        pos_ += static_cast<std::size_t>(here);
        count -= here;
        if (count == 0) return true;
        if (!fill(static_cast<std::size_t>(std::min<uint64_t>(count, SIZE_MAX)))) return false;
    }
}

std::optional<std::string> FrameReader::next() {
    while (true) {
        const std::optional<HeaderEnd> end = find_header_end(buffer_, pos_ + (scanned_ > 3 ? scanned_ - 3 : 0));
        if (!end) {
            scanned_ = buffer_.size() - pos_;
            if (scanned_ > kMaxHeaderBytes) {
                log_event(LogLevel::warn, kTarget, "dropped bytes without a message header",
                          {{"bytes", buffer_.size() - pos_ - 3}});
                pos_ = buffer_.size() - 3;  // the start of a blank line may be among them
                scanned_ = 0;
            }
            if (!fill(kReadChunk)) {
                if (buffer_.size() > pos_) log_event(LogLevel::warn, kTarget, "input ended inside a message header");
                return std::nullopt;
            }
            continue;
        }
        const std::string_view block(buffer_.data() + pos_, end->at - pos_);
        pos_ = end->at + end->length;
        scanned_ = 0;
        const std::optional<uint64_t> length = parse_header_block(block);
        if (!length) {
            log_event(LogLevel::warn, kTarget, "message header without a usable Content-Length");
            continue;
        }
        if (*length > max_content_length_) {
            log_event(LogLevel::warn, kTarget, "message too large, skipped",
                      {{"length", *length}, {"limit", max_content_length_}});
            if (!skip(*length)) return std::nullopt;
            continue;
        }
        const auto size = static_cast<std::size_t>(*length);
        while (buffer_.size() - pos_ < size) {
            if (!fill(size - (buffer_.size() - pos_))) {
                log_event(LogLevel::warn, kTarget, "input ended inside a message body");
                return std::nullopt;
            }
        }
        std::string body = buffer_.substr(pos_, size);
        pos_ += size;
        return body;
    }
}

}  // namespace tavrik::server
