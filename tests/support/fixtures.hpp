// The fixture folders under tests/fixtures and the built program, as the
// build names them.
#pragma once

#include <filesystem>
#include <string_view>

namespace tavrik::testing {

inline std::filesystem::path tavrik_binary() { return TAVRIK_BINARY; }

inline std::filesystem::path fixture_path(std::string_view relative) {
    return std::filesystem::path(TAVRIK_FIXTURES_DIR) / relative;
}

}  // namespace tavrik::testing
