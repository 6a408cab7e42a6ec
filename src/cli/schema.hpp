// The `schema` subcommand: scan a project, render the models of the named
// paths as a diagram and print it or write it to a file. Also the first
// checks of the given paths that every batch command makes, and the
// replacement of files that `--fix` shares.
#pragma once

#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_line.hpp"

namespace tavrik::cli {

// The folder a batch subcommand scans: the current directory without paths,
// else the first path, joined to the current directory when it is relative
// ("." and ".." kept as written). Neither made canonical nor tested.
std::filesystem::path command_root(const std::vector<std::filesystem::path>& paths);

// "error: path does not exist: {path}" for the first given path that names
// nothing, the path as it was given; none when every path exists.
std::optional<std::string> missing_path_error(const std::vector<std::filesystem::path>& paths);

// Why the effective user may not replace the file at `path` (links followed)
// with a new one: the system's access check on the file itself refuses
// writing it; no one at all may write it (which binds the superuser too,
// whom that check lets write anything); the new file could not be given the
// old one's owner and group, which only the superuser may hand to another
// user, and others only to a group they are in; or its folder does not let
// the new file be made there and renamed over it. A file with more than one
// hard link is written in place instead (see write_file_atomically), which
// asks only for the first two. Nothing when the file may be replaced or when
// nothing is there.
std::optional<std::string> replacement_refusal(const std::filesystem::path& path);

// Replaces the whole content of `target` with `text` through a temporary file
// in the same folder and a rename, so a failed write leaves the old file (or
// none) in place; the temporary file has a short name of its own, so any
// name the folder can hold can be replaced. A regular file with more than
// one hard link is overwritten in place instead, so that its other names
// keep showing it (a write that fails midway can leave it half written). A
// file the user may not replace (replacement_refusal) is left as it is.
// Returns the platform's description of a failure.
// `before_replace`, when given, runs once the text is safely in the temporary
// file, right before the rename (for a file written in place, right before
// its first byte is written): a failure it returns leaves the target as it
// is and is returned.
std::optional<std::string> write_file_atomically(
    const std::filesystem::path& target, std::string_view text,
    const std::function<std::optional<std::string>()>& before_replace = {});

// Writes `text` to what `target` names, as `--output` promises: a name for
// a descriptor (/dev/stdout, /dev/fd/N, /proc/self/fd/N, or a link to one)
// is written through that descriptor as it stands, at its offset or
// appending as it was opened; a regular file, reached through any symbolic
// links, is replaced atomically and the links stay; any other existing
// target (a FIFO, a device such as /dev/null) is opened and written in
// place; a name with nothing behind it, a dangling link's target included,
// gets a new file.
// Returns the platform's description of a failure.
std::optional<std::string> write_output_file(const std::filesystem::path& target, std::string_view text);

// Draws the models of the named paths (the whole project without any), in
// the project found above them as `check` finds it. Returns the exit status:
// 0, 1 when `output` cannot be written, 2 when a given path does not exist or
// something could not be checked (said on `err`; the diagram of the rest is
// still written).
int run_schema_command(const SchemaArgs& args, std::ostream& out = std::cout, std::ostream& err = std::cerr);

}  // namespace tavrik::cli
