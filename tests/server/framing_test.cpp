/*
 * Checks that FrameReader gets message bodies back out of a byte stream framed with Content-Length
 * headers, however the stream is cut into reads. Inputs are built with frame_message and handed to
 * chunked_source in pieces of a fixed size. read_all then calls next() until it returns nothing.
 * The first test checks that well-formed frames come back intact at every read size. The second
 * feeds malformed headers, oversize bodies and cut-off input, and expects the reader to skip them
 * and still return the well-formed bodies that follow.
 */
#include "server/framing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "chunked_source.hpp"
#include "../support/concurrent_suite.hpp"

TAVRIK_CONCURRENT_SUITE(FrameReader);

namespace tavrik::server {
namespace {

// Collects every body next() yields until it returns an empty result. `limit` caps the accepted
// body size and is passed straight to the reader.
std::vector<std::string> read_all(std::string input, std::size_t chunk, std::size_t limit = kMaxContentLength) {
    FrameReader reader(chunked_source(std::move(input), chunk), limit);
    std::vector<std::string> bodies;
    while (auto body = reader.next()) bodies.push_back(*body);
    return bodies;
}

TEST(FrameReader, SplitsBodiesWhateverTheReadSizes) {
    // The list includes an empty body and a body with multibyte UTF-8 bytes. The empty body must
    // still come back as its own entry, and the lengths are counted in bytes, not characters.
    const std::vector<std::string> bodies = {"{\"a\":1}", "", "{\"text\":\"\xC3\xA9\xF0\x9F\x98\x80\"}", "[]"};
    std::string input;
    for (const auto& b : bodies) input += frame_message(b);
    // Reads of 1, 2, 5 and 13 bytes split headers, separators and bodies at different points. A
    // read of input.size() hands over everything at once.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{5}, std::size_t{13}, input.size()}) {
        SCOPED_TRACE(chunk);
        EXPECT_EQ(read_all(input, chunk), bodies);
    }
}

TEST(FrameReader, SkipsMalformedHeadersAndOversizeBodiesAndKeepsReading) {
    const std::string ok = frame_message("OK");
    struct Case {
        const char* name;
        std::string input;
        std::vector<std::string> bodies;
    };
    // Every case runs with a limit of 32. The 40-byte body is over the limit, so only the OK after
    // it survives. With Content-Length 3, "abc" is the body and "def" is skipped as garbage before
    // the next header.
    const Case cases[] = {
        {"no content length", "Content-Type: x\r\n\r\n" + ok, {"OK"}},
        {"not a number", "Content-Length: abc\r\n\r\n" + ok, {"OK"}},
        {"negative", "Content-Length: -1\r\n\r\n" + ok, {"OK"}},
        {"overflowing", "Content-Length: 99999999999999999999999\r\n\r\n" + ok, {"OK"}},
        {"conflicting lengths", "Content-Length: 1\r\nContent-Length: 2\r\n\r\nxx" + ok, {"OK"}},
        {"garbage before a header", "garbage" + ok, {"OK"}},
        {"tail of a body shorter than declared", "Content-Length: 3\r\n\r\nabcdef" + ok, {"abc", "OK"}},
        {"junk line among headers", "junk\r\nContent-Length: 1\r\n\r\nZ", {"Z"}},
        {"any case and a content type",
         "content-length:1\r\nContent-Type: application/vscode-jsonrpc; charset=utf-8\r\n\r\nZ", {"Z"}},
        {"oversize body skipped", "Content-Length: 40\r\n\r\n" + std::string(40, '{') + ok, {"OK"}},
        {"end inside a body", ok + "Content-Length: 10\r\n\r\nabc", {"OK"}},
        {"end inside a header", ok + "Content-Length: 5", {"OK"}},
        {"long garbage without a blank line", std::string(200'000, 'x') + ok, {"OK"}},
        {"header lines ended by bare line feeds", "Content-Length: 1\n\nZ" + ok, {"Z", "OK"}},
        {"a bare line feed ends the block", "Content-Length: 1\r\n\nZ" + ok, {"Z", "OK"}},
        {"a bare line feed ends a header line", "Content-Type: x\nContent-Length: 1\n\r\nZ" + ok, {"Z", "OK"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case is read both in one piece and in 7-byte reads, and both must give the same
        // bodies.
        EXPECT_EQ(read_all(c.input, c.input.size(), 32), c.bodies);
        EXPECT_EQ(read_all(c.input, 7, 32), c.bodies);
    }
}

}  // namespace
}  // namespace tavrik::server
