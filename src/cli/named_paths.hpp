// The paths a batch command (`check`, `schema`, `stats`) is given: made
// absolute as the walk spells them, the project root found above them, the
// project scanned, and what could not be checked told on standard error. The
// three commands share this one reading, so a path counts as checked, or not,
// alike in each.
#pragma once

#include <cstddef>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "pipeline/scan.hpp"

namespace tavrik::cli {

// A named path that is not analysed, under the name the user gave, or a file
// the walk met and could not analyse, relative to the project root; and why.
struct NotChecked {
    std::string path;
    std::string reason;
    // Whether it may hold models the analysis did not read, so that a fix
    // may rest on what was not seen: not for what cannot be Python source
    // of the project (a FIFO, a path outside the root, a folder the walk
    // never enters).
    bool may_hide_models = true;
};

// One named path: a file matches exactly that document, anything else (a
// folder, or a path that names nothing) every document below it.
struct PathFilter {
    std::vector<std::string> components;
    bool is_file = false;
};

struct NamedPaths {
    std::vector<std::filesystem::path> given;       // as the user wrote them; "." for none
    std::vector<std::filesystem::path> normalised;  // absolute, ".." resolved; one per given path
    std::filesystem::path project_root;
    std::vector<PathFilter> filters;  // the whole root when no path is given
    // The named paths the scan lists under their names: those not already
    // found unanalysable.
    std::vector<std::filesystem::path> scanned;
    std::vector<NotChecked> unanalysable;  // found before anything is read

    // Whether a document at `path` (absolute, as the walk lists it) is one
    // the named paths cover.
    bool covers(const std::filesystem::path& path) const;
    // The same for a document's URI; false for one that is no file.
    bool covers_uri(const std::string& uri) const;
};

// Reads the given paths (each of which names something: see
// missing_path_error): normalises them, finds the project root upwards from
// the first and sets aside those that cannot be analysed at all. No path is
// read as "." (the current directory), except that every file of the root
// is covered then.
NamedPaths resolve_named_paths(const std::vector<std::filesystem::path>& given);

// The project below the root, with the named paths listed under their names.
pipeline::WorkspaceScan scan_named_paths(const NamedPaths& named);

// What the run could not check, each path once: the unanalysable named
// paths and what the scan left out that counts (a named path, a folder or
// link the walk could not look into, a file it found that may hold models),
// in the order of their names.
std::vector<NotChecked> paths_not_checked(const NamedPaths& named, const pipeline::WorkspaceScan& scan);

// How many of them may hold models the analysis did not read.
std::size_t count_hiding_models(const std::vector<NotChecked>& not_checked);

// One "error: PATH: skipped: REASON" line each.
void write_not_checked(const std::vector<NotChecked>& not_checked, std::ostream& err);

}  // namespace tavrik::cli
