// The headless workspace scan: a directory tree becomes one analysed index.
#pragma once

#include <filesystem>
#include <vector>

#include "index/index.hpp"

namespace tavrik::pipeline {

std::vector<std::filesystem::path> collect_python_files(const std::filesystem::path& root);

SharedIndex build_workspace_index(const std::filesystem::path& root);

}  // namespace tavrik::pipeline
