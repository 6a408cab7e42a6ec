// The headless workspace scan: a directory tree becomes one analysed index.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "index/index.hpp"

namespace tavrik::pipeline {

std::vector<std::filesystem::path> collect_python_files(const std::filesystem::path& root);

// Whether the walk from `root` lists a file at `path`, by the names alone: it
// lies below the root, under no folder the walk skips (hidden ones,
// node_modules, __pycache__), and its name ends in ".py". The walk itself
// also leaves out what is no regular file, and a file it reads is kept only
// with a model or migration marker.
bool is_walked_path(const std::filesystem::path& root, const std::filesystem::path& path);

// A listed file as the scans read it. Kept when it was read, holds a model or
// migration marker and has a URI. The aliases a model file defines are
// collected even when it is not kept.
struct SourceFile {
    bool kept = false;
    bool model_marker = false;
    bool migration_marker = false;
    std::string uri;
    std::string text;
    AliasTable own_aliases;
};

SourceFile read_source_file(const std::filesystem::path& path);

struct ScanOptions {
    // The language server reads the syntax trees of analysed files; the batch
    // commands never do, and a tree takes many times its source's memory.
    bool keep_trees = true;
    std::optional<unsigned> threads;  // none: one per hardware thread; 0 counts as 1
};

// The build of the batch commands (`check`, `schema`, `stats`): no trees.
inline constexpr ScanOptions kBatchScan{.keep_trees = false, .threads = std::nullopt};

SharedIndex build_workspace_index(const std::filesystem::path& root);

// The same build on at most `threads` threads (0 counts as 1). The index it
// returns does not depend on the number of threads.
SharedIndex build_workspace_index(const std::filesystem::path& root, unsigned threads);

// The same build as the options ask; without trees `file_trees` stays empty
// and everything else is as with them.
SharedIndex build_workspace_index(const std::filesystem::path& root, const ScanOptions& options);

}  // namespace tavrik::pipeline
