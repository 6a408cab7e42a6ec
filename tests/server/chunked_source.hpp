// A byte source for the framing and connection tests that hands its input
// out in small pieces, so frames and headers arrive split at any byte.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>

#include "server/framing.hpp"

namespace tavrik::server {

// Hands out `input` in pieces of at most `chunk` bytes, then reports the end.
inline ByteSource chunked_source(std::string input, std::size_t chunk) {
    auto pos = std::make_shared<std::size_t>(0);
    return [input = std::move(input), chunk, pos](char* buffer, std::size_t size) -> std::ptrdiff_t {
        const std::size_t n = std::min({chunk, size, input.size() - *pos});
        std::copy_n(input.data() + *pos, n, buffer);
        *pos += n;
        return static_cast<std::ptrdiff_t>(n);
    };
}

}  // namespace tavrik::server
