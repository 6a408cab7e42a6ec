// The headless workspace scan: a directory tree becomes one analysed index.
#pragma once

#include <filesystem>
#include <vector>

#include "index/index.hpp"

namespace tavrik::pipeline {

std::vector<std::filesystem::path> collect_python_files(const std::filesystem::path& root);

SharedIndex build_workspace_index(const std::filesystem::path& root);

// The same build on at most `threads` threads (0 counts as 1). The index it
// returns does not depend on the number of threads.
SharedIndex build_workspace_index(const std::filesystem::path& root, unsigned threads);

}  // namespace tavrik::pipeline
