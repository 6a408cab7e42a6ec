// The headless workspace scan: a directory tree becomes one analysed index.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "index/index.hpp"
#include "pipeline/passes.hpp"

namespace tavrik::pipeline {

// A folder name the walk does not enter: hidden ones, node_modules and
// __pycache__.
bool is_skipped_directory(const std::string& name);

// Why a listed file, or a folder or entry the walk met, was not analysed.
enum class SkipReason {
    NotRegular,             // a FIFO, socket or device, links followed
    Unreadable,             // not permitted, or a read error
    Absent,                 // no file: a link that leads nowhere or in a loop
    TooLarge,               // beyond what the parser reads
    NotUtf8,                // declares no other encoding and is not valid UTF-8
    NotInDeclaredEncoding,  // not valid in the encoding it declares
    UnknownEncoding,        // declares an encoding tavrik cannot read
    OverBudget,             // its parse ran over its time budget
    FolderUnlistable,       // a folder that cannot be opened and listed
    FolderNotEntered,       // a folder that can be listed but not entered
    Unreachable,            // a link whose target cannot be looked at
};

// The reason as the command line words it ("not valid UTF-8").
std::string_view skip_reason_text(SkipReason reason);

// A file the build listed and left out, or a folder or entry the walk could
// not look into, under the name it was listed by.
struct SkippedFile {
    std::filesystem::path path;
    SkipReason reason;
    int error = 0;                // the system's errno, when it says why
    bool may_hold_models = true;  // false when what could be read holds no model or migration marker
};

// The reason with the system's words for it, when there are any ("folder
// cannot be listed (Permission denied)").
std::string skip_text(const SkippedFile& skipped);

// What a walk lists: the Python files, and what it could not look into.
struct WalkedFiles {
    std::vector<std::filesystem::path> files;
    std::vector<SkippedFile> skipped;  // folders it could not list or enter, links it could not follow
};

// The Python files below `root`, each file once however many links or names
// lead to it, in the order of the listings. A file of `named_paths` (absolute
// paths) is listed under that name, whichever name the walk meets it by, and
// is listed even when the walk does not meet it at all (a folder it cannot
// list, a name without ".py"); a folder of them is walked under its name, and
// from itself when the walk does not reach it. The walk opens each folder
// relative to the one above it, so no path length or depth stops it. Folders
// on a pseudo file system (procfs, sysfs, ...) are not entered, through a
// link or otherwise, and a link to a folder that holds the root (`/`, an
// ancestor of the project) is not followed.
WalkedFiles walk_python_files(const std::filesystem::path& root,
                              const std::vector<std::filesystem::path>& named_paths = {});

// The files of walk_python_files alone.
std::vector<std::filesystem::path> collect_python_files(const std::filesystem::path& root,
                                                        const std::vector<std::filesystem::path>& named_paths = {});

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
    std::string text;  // UTF-8, whatever encoding the file declares
    AliasTable own_aliases;
    std::optional<SkipReason> skipped;  // set when the file could not be read, decoded or parsed
    // A file without a marker: what its class headers name as superclasses,
    // so it is read after all when one names a class of the files read.
    std::vector<std::string> header_bases;
    SyntaxTree tree;                    // the parse that read the aliases, when asked to keep it
};

// Reads the file, and parses it at once when it may define aliases. With
// `keep_tree` that parse is kept in `tree`, so the caller parses the text
// only once; without it the tree goes here.
// With `model_file` it is read as a model file whatever its markers.
SourceFile read_source_file(const std::filesystem::path& path, bool keep_tree = false, bool model_file = false);

// What differs between the scans of `check` and of the language server.
struct ScanSteps {
    RunEach run_each;
    // Documents whose text is not the disk's (open in the editor): neither
    // their aliases nor their declarations are read. Null leaves out none.
    std::function<bool(const std::string& uri)> leaves_out;
    bool keep_trees = false;  // else each tree goes once its file is extracted
};

// One listed file on its way into the index.
struct ScannedFile {
    std::filesystem::path path;  // the name it was listed under
    SourceFile source;
    // None when the file is not kept, or its parse failed (`source.skipped`
    // says why). Its models still lack what bases in other files give them.
    std::optional<FileAnalysis> analysis;
};

// The files of one scan, in the order listed. The side-by-side jobs own it
// with the caller, so a wait that ends early leaves them nothing dangling.
struct ScannedFiles {
    std::vector<ScannedFile> files;
    WorkspaceAliases aliases;  // the workspace's aliases the extraction read
};

// The files at `paths` read as both scans read them: each read; the index's
// alias table filled from them; then each parsed and extracted against the
// whole table, its migration placed in its environment; then, round after
// round, the files without a marker whose class headers name a class of the
// files read so far. Null when a step did not run to its end.
std::shared_ptr<ScannedFiles> read_scanned_files(std::vector<std::filesystem::path> paths, const SharedIndex& index,
                                                const ScanSteps& steps);

struct ScanOptions {
    // The language server reads the syntax trees of analysed files; the batch
    // commands never do, and a tree takes many times its source's memory.
    bool keep_trees = true;
    std::optional<unsigned> threads;  // none: one per hardware thread; 0 counts as 1
};

// The build of the batch commands (`check`, `schema`, `stats`): no trees.
inline constexpr ScanOptions kBatchScan{.keep_trees = false, .threads = std::nullopt};

// The build as the options ask. Without trees `file_trees` stays empty and
// everything else is as with them; the index does not depend on the number
// of threads.
SharedIndex build_workspace_index(const std::filesystem::path& root, const ScanOptions& options);

struct WorkspaceScan {
    SharedIndex index;
    std::vector<SkippedFile> skipped;  // what the walk could not look into, then the files left out in walk order
};

// The same build, with the files and folders of `named_paths` (absolute
// paths) listed under those names (see collect_python_files), telling which files it left
// out and why.
WorkspaceScan scan_workspace(const std::filesystem::path& root, const ScanOptions& options,
                             const std::vector<std::filesystem::path>& named_paths);

}  // namespace tavrik::pipeline
