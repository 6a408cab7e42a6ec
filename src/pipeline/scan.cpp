#include "pipeline/scan.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <tree_sitter/api.h>

#include "parsing/extractor.hpp"
#include "parsing/python.hpp"
#include "parsing/workspace_classes.hpp"
#include "pipeline/document_check.hpp"
#include "pipeline/passes.hpp"
#include "pipeline/source_files.hpp"
#include "util/files.hpp"
#include "util/logging.hpp"
#include "util/paths.hpp"

namespace tavrik::pipeline {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "tavrik::pipeline";

// The extension is the text after the last "."; a name whose only "." is its
// first character (".py") has none.
bool has_python_extension(const std::string& name) {
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    return name.compare(dot + 1, std::string::npos, "py") == 0;
}

// A file's or directory's identity on disk, the same through every path,
// link or second name that reaches it.
struct FileId {
    dev_t device;
    ino_t inode;
    auto operator<=>(const FileId&) const = default;
};

FileId file_id(const struct stat& info) { return FileId{info.st_dev, info.st_ino}; }

// File systems the kernel makes up on the fly: what they list is processes,
// devices and kernel state, not a project, and through /proc/N/root they lead
// to the whole machine.
constexpr unsigned long kConfigfsMagic = 0x62656570;  // not in <linux/magic.h>
constexpr unsigned long kFusectlMagic = 0x65735543;   // not in <linux/magic.h>

bool is_pseudo_file_system(const struct statfs& info) {
    switch (static_cast<unsigned long>(info.f_type)) {
        case PROC_SUPER_MAGIC:
        case SYSFS_MAGIC:
        case DEBUGFS_MAGIC:
        case TRACEFS_MAGIC:
        case CGROUP_SUPER_MAGIC:
        case CGROUP2_SUPER_MAGIC:
        case DEVPTS_SUPER_MAGIC:
        case SECURITYFS_MAGIC:
        case SELINUX_MAGIC:
        case BPF_FS_MAGIC:
        case PSTOREFS_MAGIC:
        case EFIVARFS_MAGIC:
        case BINFMTFS_MAGIC:
        case kConfigfsMagic:
        case kFusectlMagic: return true;
        default: return false;
    }
}

// A descriptor closed when it goes.
class OwnedFd {
public:
    OwnedFd() = default;
    explicit OwnedFd(int fd) : fd_(fd) {}
    OwnedFd(OwnedFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    OwnedFd& operator=(OwnedFd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~OwnedFd() { reset(); }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

bool on_pseudo_file_system(const fs::path& path) {
    const OwnedFd fd(util::open_at_any_length(AT_FDCWD, path, O_PATH | O_CLOEXEC));
    struct statfs info {};
    return fd.get() >= 0 && ::fstatfs(fd.get(), &info) == 0 && is_pseudo_file_system(info);
}

// The target of the link `name` in the folder open at `dir_fd`.
std::optional<fs::path> link_target(int dir_fd, const fs::path& name) {
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlinkat(dir_fd, name.c_str(), target.data(), target.size());
    if (n < 0 || static_cast<std::size_t>(n) >= target.size()) return std::nullopt;
    target.resize(static_cast<std::size_t>(n));
    return fs::path(std::move(target));
}

// Whether the link `name` of the folder `dir` (open at `dir_fd`), or a link
// it leads to, points into a pseudo file system. The folder that holds each
// target is looked at as well as the target itself: /proc/self/cwd lies in
// procfs, yet what it leads to does not.
bool link_leads_into_pseudo_file_system(int dir_fd, const std::string& name, const fs::path& dir) {
    std::optional<fs::path> target = link_target(dir_fd, name);
    fs::path from = dir;
    for (int hop = 0; target && hop < 40; ++hop) {
        const fs::path absolute = target->is_absolute() ? *target : from / *target;
        if (on_pseudo_file_system(absolute.parent_path()) || on_pseudo_file_system(absolute)) return true;
        from = absolute.parent_path();
        target = link_target(AT_FDCWD, absolute);
    }
    return false;
}

// One walk's memory of what it has met. Links may make a graph of the tree,
// and the paths through a graph grow exponentially with its depth; taking
// each directory and each file once keeps the walk linear, and the name a
// file is listed under is the first one the walk reaches, or the one the
// user named it by.
struct WalkState {
    std::vector<fs::path>& files;
    std::vector<SkippedFile>& skipped;
    std::set<FileId> entered_directories;
    std::set<FileId> listed_files;
    std::map<FileId, fs::path> named_paths;
    std::map<FileId, fs::path> named_directories;
    // The folders that hold the root, up to "/": a link to one would take
    // the walk out of the project and through all of it again.
    std::set<FileId> above_root;
};

void list_file(const fs::path& path, const FileId& id, WalkState& walk) {
    if (!walk.listed_files.insert(id).second) return;
    const auto named = walk.named_paths.find(id);
    walk.files.push_back(named == walk.named_paths.end() ? path : named->second);
}

// What a listing keeps until the walk leaves the folder: the folders to
// descend into and the files not met before, in listing order.
struct ListedEntry {
    std::string name;
    std::optional<FileId> file;  // none for a folder, and for a file whose status is unknown
    bool directory = false;
};

// A folder the walk is in, with its listing. It keeps its descriptor only
// while folders of the listing are still to be opened through it.
struct OpenFolder {
    fs::path path;     // the name its entries are listed under
    fs::path opened;   // what it was opened by: its name in the folder above, or the start's path
    FileId id{};
    OwnedFd fd;
    std::vector<ListedEntry> entries;
    std::size_t next = 0;
    std::size_t folders_left = 0;
};

// An entry the folder open at `dir_fd` lists but whose status (links
// followed) is unknown: gone, a link that leads nowhere, or one whose
// target may not be looked at. It is kept as a file whose read fails later
// when its name says it is one, said to be out of reach when it may be a
// folder. False when the folder itself may not be entered: no entry's
// status can be known then.
bool keep_unknown_entry(int dir_fd, const std::string& name, const fs::path& dir, std::vector<ListedEntry>& entries,
                        WalkState& walk) {
    const int error = errno;
    struct stat own {};
    if (::fstatat(dir_fd, name.c_str(), &own, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    if (has_python_extension(name)) {
        entries.push_back({name, std::nullopt, false});
    } else if (error != ENOENT && error != ELOOP && error != ENOTDIR && !is_skipped_directory(name)) {
        walk.skipped.push_back({dir / name, SkipReason::Unreachable, error});
    }
    return true;
}

// Reads the listing of `folder` whole, keeping only the names of its
// folders and of the files the walk has not met yet (a second name of one
// file is dropped at once), so the folders along the path hold little more
// than the files they add. 0, or the errno that kept it from being read.
int read_listing(OpenFolder& folder, WalkState& walk) {
    const int dir_fd = folder.fd.get();
    OwnedFd listing_fd(::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0));
    DIR* handle = listing_fd.get() < 0 ? nullptr : ::fdopendir(listing_fd.get());
    if (handle == nullptr) return errno;
    listing_fd.release();  // the handle owns it now
    std::set<FileId> in_this_listing;
    int failure = 0;
    for (errno = 0;; errno = 0) {
        const struct dirent* entry = ::readdir(handle);
        if (entry == nullptr) {
            failure = errno;
            break;
        }
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat info {};
        if (::fstatat(dir_fd, entry->d_name, &info, 0) != 0) {  // follows links
            if (keep_unknown_entry(dir_fd, name, folder.path, folder.entries, walk)) continue;
            failure = errno;
            break;
        }
        const bool link = entry->d_type == DT_LNK;
        if (S_ISDIR(info.st_mode)) {
            if (is_skipped_directory(name) || walk.above_root.contains(file_id(info))) continue;
            if (link && link_leads_into_pseudo_file_system(dir_fd, name, folder.path)) continue;
            folder.entries.push_back({name, std::nullopt, true});
            continue;
        }
        if (!has_python_extension(name)) continue;
        // FIFOs, sockets and devices are left out: reading one could
        // block forever.
        if (!S_ISREG(info.st_mode)) continue;
        const FileId id = file_id(info);
        if (walk.listed_files.contains(id) || !in_this_listing.insert(id).second) continue;
        if (link && link_leads_into_pseudo_file_system(dir_fd, name, folder.path)) continue;
        folder.entries.push_back({name, id, false});
    }
    ::closedir(handle);
    if (failure != 0) folder.entries.clear();
    return failure;
}

// The most folder descriptors one walk keeps open; past them the shallowest
// are closed and opened again when their turn comes.
constexpr std::size_t kOpenFolders = 64;

// A walk down from one folder, each folder opened relative to the one above
// it: a path of any length is reached one name at a time, and the folders
// along it are known by what was opened, not by their names.
class FolderWalk {
public:
    explicit FolderWalk(WalkState& walk) : walk_(walk) {}

    void run(const fs::path& start) {
        OwnedFd fd(util::open_at_any_length(AT_FDCWD, start, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (fd.get() < 0) {
            walk_.skipped.push_back({start, SkipReason::FolderUnlistable, errno});
            return;
        }
        enter(start, start, std::move(fd));
        while (!stack_.empty()) step();
    }

private:
    void step() {
        OpenFolder& folder = stack_.back();
        if (folder.next == folder.entries.size()) {
            close_top();
            stack_.pop_back();
            lowest_open_ = std::min(lowest_open_, stack_.size());
            return;
        }
        ListedEntry entry = std::move(folder.entries[folder.next++]);
        fs::path path = folder.path / entry.name;
        if (!entry.directory) {
            if (entry.file) list_file(path, *entry.file, walk_);
            else walk_.files.push_back(std::move(path));
            return;
        }
        const int parent = top_fd();
        OwnedFd child(parent < 0 ? -1 : ::openat(parent, entry.name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        const int error = errno;
        if (--stack_.back().folders_left == 0) close_top();
        if (child.get() < 0) {
            walk_.skipped.push_back({std::move(path), SkipReason::FolderUnlistable, error});
            return;
        }
        enter(std::move(path), entry.name, std::move(child));
    }

    void enter(fs::path path, fs::path opened, OwnedFd fd) {
        struct stat info {};
        if (::fstat(fd.get(), &info) != 0 || !S_ISDIR(info.st_mode)) return;
        if (!walk_.entered_directories.insert(file_id(info)).second) return;
        struct statfs file_system {};
        if (::fstatfs(fd.get(), &file_system) == 0 && is_pseudo_file_system(file_system)) return;
        // A named folder is walked under its name, whichever name leads to it.
        const auto named = walk_.named_directories.find(file_id(info));
        OpenFolder folder{named == walk_.named_directories.end() ? std::move(path) : named->second,
                          std::move(opened), file_id(info), std::move(fd), {}, 0, 0};
        if (const int error = read_listing(folder, walk_)) {
            walk_.skipped.push_back({folder.path, SkipReason::FolderNotEntered, error});
            return;
        }
        folder.folders_left = static_cast<std::size_t>(
            std::count_if(folder.entries.begin(), folder.entries.end(), [](const ListedEntry& e) { return e.directory; }));
        if (folder.folders_left == 0) folder.fd.reset();
        const bool open = folder.fd.get() >= 0;
        stack_.push_back(std::move(folder));
        if (open) {
            ++open_;
            release_descriptors();
        }
    }

    void close_top() {
        if (stack_.back().fd.get() < 0) return;
        stack_.back().fd.reset();
        --open_;
    }

    // Frames below `lowest_open_` hold no descriptor.
    void release_descriptors() {
        for (std::size_t i = lowest_open_; open_ > kOpenFolders && i + 1 < stack_.size(); ++i) {
            lowest_open_ = i + 1;
            if (stack_[i].fd.get() < 0) continue;
            stack_[i].fd.reset();
            --open_;
        }
    }

    // The descriptor of the deepest folder, opened again from the nearest
    // folder above it that holds one when it was closed. -1 with errno set
    // when it cannot be, or the names now lead to another folder.
    int top_fd() {
        const std::size_t top = stack_.size() - 1;
        if (stack_[top].fd.get() >= 0) return stack_[top].fd.get();
        std::size_t base = top;
        while (base > 0 && stack_[base - 1].fd.get() < 0) --base;
        fs::path relative;
        for (std::size_t i = base; i <= top; ++i) relative /= stack_[i].opened;
        const int base_fd = base > 0 ? stack_[base - 1].fd.get() : AT_FDCWD;
        OwnedFd fd(util::open_at_any_length(base_fd, relative, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat info {};
        if (fd.get() < 0) return -1;
        if (::fstat(fd.get(), &info) != 0 || file_id(info) != stack_[top].id) {
            errno = ESTALE;
            return -1;
        }
        stack_[top].fd = std::move(fd);
        ++open_;
        lowest_open_ = std::min(lowest_open_, top);
        release_descriptors();
        return stack_[top].fd.get();
    }

    WalkState& walk_;
    std::vector<OpenFolder> stack_;
    std::size_t open_ = 0;
    std::size_t lowest_open_ = 0;
};

// The folders that hold `root`, by the names that lead to it and by its real
// path, up to "/".
std::set<FileId> folders_above(const fs::path& root) {
    std::set<FileId> above;
    const auto add_parents = [&](fs::path path) {
        while (path.has_relative_path()) {
            path = path.parent_path();
            struct stat info {};
            if (::stat(path.c_str(), &info) == 0) above.insert(file_id(info));
        }
    };
    add_parents(root.lexically_normal());
    std::error_code ec;
    const fs::path real = fs::canonical(root, ec);
    if (!ec) add_parents(real);
    return above;
}

constexpr std::size_t kKeptTreeBytes = 2 * 1024 * 1024;

// Takes `bytes` from `room` when that much is left.
bool take_room(std::atomic<std::size_t>& room, std::size_t bytes) {
    std::size_t left = room.load(std::memory_order_relaxed);
    while (left >= bytes) {
        if (room.compare_exchange_weak(left, left - bytes, std::memory_order_relaxed)) return true;
    }
    return false;
}

// Runs work(0) .. work(count - 1) on up to `threads` threads, the calling one
// included. The first exception thrown by any item is rethrown once all
// threads have stopped.
template <typename Work>
void run_in_parallel(std::size_t count, unsigned threads, const Work& work) {
    std::size_t workers = std::min<std::size_t>(std::max(threads, 1u), count);
    if (workers <= 1) {
        for (std::size_t i = 0; i < count; ++i) work(i);
        return;
    }
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::exception_ptr failure;
    std::mutex failure_mutex;
    auto loop = [&] {
        while (!failed.load(std::memory_order_relaxed)) {
            std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= count) return;
            try {
                work(i);
            } catch (...) {
                std::lock_guard lock(failure_mutex);
                if (!failure) failure = std::current_exception();
                failed.store(true, std::memory_order_relaxed);
            }
        }
    };
    std::vector<std::thread> pool;
    pool.reserve(workers - 1);
    for (std::size_t k = 1; k < workers; ++k) {
        try {
            pool.emplace_back(loop);
        } catch (const std::system_error&) {
            break;  // fewer threads than asked: the ones running share the work
        }
    }
    loop();
    for (std::thread& t : pool) t.join();
    if (failure) std::rethrow_exception(failure);
}

// The grammar is linked in, so this fails only when the linked grammar and
// the tree-sitter library disagree on the language version.
void require_python_grammar() {
    TSParser* parser = ts_parser_new();
    const bool loaded = ts_parser_set_language(parser, tree_sitter_python());
    ts_parser_delete(parser);
    if (loaded) return;
    std::fprintf(stderr, "load python grammar: incompatible language version %u\n",
                 ts_language_version(tree_sitter_python()));
    std::fflush(stderr);
    std::exit(101);
}

// Parses a kept file without a tree yet; records why when it cannot.
SyntaxTree parse_scanned_text(SourceFile& source) {
    const std::chrono::microseconds budget = parsing::parse_budget(source.text.size());
    parsing::ParseResult parsed = parsing::parse_python_within(source.text, budget);
    if (parsed.tree) return std::move(parsed.tree);
    if (parsed.failure == parsing::ParseFailure::OverBudget) {
        const auto budget_ms = std::chrono::duration_cast<std::chrono::milliseconds>(budget).count();
        util::log_event(util::LogLevel::warn, kTarget, "parse abandoned: over its time budget",
                        {{"bytes", source.text.size()}, {"budget_ms", budget_ms}});
    }
    source.skipped = parsed.failure == parsing::ParseFailure::OverBudget ? SkipReason::OverBudget : SkipReason::TooLarge;
    return {};
}

// Completes the models with what their bases in other files give them, and
// settles what the file tells of table names, against every class of the
// workspace; nothing is left to complete when they are stored.
void complete_from_workspace(FileAnalysis& analysis, const std::string& uri, const parsing::ClassIndex& classes) {
    for (std::size_t i = 0; i < analysis.models.size() && i < analysis.pending.size(); ++i) {
        parsing::inherit_workspace_bases(analysis.models[i], analysis.pending[i], uri, classes);
    }
    parsing::settle_table_naming(analysis.naming, analysis.models, uri, classes);
    analysis.pending.clear();
}

// Parses a kept file (unless its tree is at hand) and extracts it.
void extract_scanned_file(ScannedFile& file, const WorkspaceAliases& aliases, WorkspaceIndex& index, bool keep_trees) {
    SourceFile& source = file.source;
    if (!source.kept) return;
    SyntaxTree tree = source.tree ? std::move(source.tree) : parse_scanned_text(source);
    if (!tree) return;
    file.analysis = extract_file_analysis(source.text, std::move(tree), aliases, source.uri, {}, source.model_marker);
    place_migration(*file.analysis, source.uri, index);
    if (!keep_trees) file.analysis->tree = SyntaxTree{};
}

// Reads the files without a marker whose class headers name a class of the
// files read so far (a model subclassed in a module that imports only the
// project's own), round after round, since a class read in one round may be
// the base named in the next. The header test needs no parse, so the files
// it passes over cost one text search each.
bool read_subclass_files(const std::shared_ptr<ScannedFiles>& scan, const SharedIndex& index, const ScanSteps& steps) {
    std::unordered_set<std::string> known;
    const auto learn = [&known](const ScannedFile& file) {
        if (!file.analysis || !file.analysis->classes) return;
        for (const parsing::WorkspaceClass& cls : *file.analysis->classes) known.insert(cls.name);
    };
    for (const ScannedFile& file : scan->files) learn(file);
    for (;;) {
        auto due = std::make_shared<std::vector<std::size_t>>();
        for (std::size_t i = 0; i < scan->files.size(); ++i) {
            std::vector<std::string>& names = scan->files[i].source.header_bases;
            if (std::any_of(names.begin(), names.end(), [&](const std::string& n) { return known.contains(n); })) {
                due->push_back(i);
                names.clear();
            }
        }
        if (due->empty()) return true;
        if (!steps.run_each(due->size(), [scan, index, due, steps](std::size_t k) {
                ScannedFile& file = scan->files[(*due)[k]];
                file.source = read_source_file(file.path, true, true);
                if (file.source.kept && steps.leaves_out && steps.leaves_out(file.source.uri)) file.source.kept = false;
                extract_scanned_file(file, scan->aliases, *index, steps.keep_trees);
            })) {
            return false;
        }
        for (const std::size_t i : *due) learn(scan->files[i]);
    }
}

}  // namespace

bool is_skipped_directory(const std::string& name) {
    if (name.empty()) return false;
    return name.front() == '.' || name == "node_modules" || name == "__pycache__";
}

std::string_view skip_reason_text(SkipReason reason) {
    switch (reason) {
        case SkipReason::NotRegular: return "not a regular file";
        case SkipReason::Unreadable: return "cannot be read";
        case SkipReason::Absent: return "names no file";
        case SkipReason::TooLarge: return "too large to parse";
        case SkipReason::NotUtf8: return "not valid UTF-8";
        case SkipReason::NotInDeclaredEncoding: return "not valid in the encoding it declares";
        case SkipReason::UnknownEncoding: return "declares an encoding tavrik cannot read";
        case SkipReason::OverBudget: return "parse over its time budget";
        case SkipReason::FolderUnlistable: return "folder cannot be listed";
        case SkipReason::FolderNotEntered: return "folder cannot be entered";
        case SkipReason::Unreachable: return "cannot be looked at";
    }
    return "cannot be read";
}

std::string skip_text(const SkippedFile& skipped) {
    std::string text(skip_reason_text(skipped.reason));
    if (skipped.error != 0) text += " (" + std::generic_category().message(skipped.error) + ")";
    return text;
}

SourceFile read_source_file(const fs::path& path, bool keep_tree, bool model_file) {
    SourceFile file;
    util::FileRead read = util::read_regular_file(path);
    if (!read.content) {
        file.skipped = read.failure == util::FileReadFailure::NotRegular ? SkipReason::NotRegular
                       : read.failure == util::FileReadFailure::TooLarge ? SkipReason::TooLarge
                       : read.failure == util::FileReadFailure::Absent   ? SkipReason::Absent
                                                                         : SkipReason::Unreadable;
        return file;
    }
    // The markers are ASCII: in a text that cannot be decoded they are
    // looked for in its bytes, to tell whether it may hold models.
    std::optional<std::string> text = std::move(read.content);
    const std::optional<DecodeFailure> undecoded = decode_python_source(*text);
    file.model_marker = model_file || has_model_marker(*text);
    file.migration_marker = has_migration_marker(*text);
    if (undecoded) {
        file.skipped = undecoded == DecodeFailure::NotInDeclaredEncoding ? SkipReason::NotInDeclaredEncoding
                       : undecoded == DecodeFailure::UnknownEncoding     ? SkipReason::UnknownEncoding
                                                                         : SkipReason::NotUtf8;
        return file;
    }
    if (!file.model_marker && !file.migration_marker) {
        file.header_bases = class_header_bases(*text).names;
        return file;
    }

    // Only the few files that may define aliases are parsed before the
    // workspace alias table is whole; a text over its budget once is not
    // given a second one.
    if (file.model_marker && may_define_aliases(*text)) {
        parsing::ParseResult parsed = parsing::parse_python_within(*text, parsing::parse_budget(text->size()));
        if (!parsed.tree) {
            file.skipped = parsed.failure == parsing::ParseFailure::OverBudget ? SkipReason::OverBudget
                                                                               : SkipReason::TooLarge;
            return file;
        }
        file.own_aliases = parsing::collect_file_type_aliases(*text, parsed.tree);
        if (keep_tree) file.tree = std::move(parsed.tree);
    }

    std::optional<std::string> uri = util::path_to_file_uri(path);
    if (!uri) return file;
    file.kept = true;
    file.uri = std::move(*uri);
    file.text = std::move(*text);
    return file;
}

bool is_walked_path(const fs::path& root, const fs::path& path) {
    fs::path base = root.lexically_normal();
    if (!base.has_filename()) base = base.parent_path();  // a trailing separator
    const fs::path relative = path.lexically_normal().lexically_relative(base);
    if (relative.empty() || relative.is_absolute() || !relative.has_filename()) return false;
    const fs::path file = relative.filename();
    for (const fs::path& folder : relative.parent_path()) {
        const std::string name = folder.string();
        if (name == "." || is_skipped_directory(name)) return false;  // ".." is hidden too
    }
    return has_python_extension(file.string());
}

WalkedFiles walk_python_files(const fs::path& root, const std::vector<fs::path>& named_paths) {
    WalkedFiles out;
    WalkState walk{out.files, out.skipped, {}, {}, {}, {}, folders_above(root)};
    std::vector<std::pair<FileId, fs::path>> named;
    std::vector<fs::path> named_folders;
    // The root keeps its own name: every path of the walk begins with it.
    struct stat root_info {};
    const bool root_known = ::stat(root.c_str(), &root_info) == 0;
    for (const fs::path& path : named_paths) {
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0) continue;
        if (S_ISDIR(info.st_mode) && !(root_known && file_id(info) == file_id(root_info))) {
            if (walk.named_directories.emplace(file_id(info), path).second) named_folders.push_back(path);
        }
        if (!S_ISREG(info.st_mode)) continue;
        if (walk.named_paths.emplace(file_id(info), path).second) named.emplace_back(file_id(info), path);
    }
    FolderWalk(walk).run(root);
    // A named folder the walk did not reach (below one it could not list)
    // is walked from itself; named files it did not meet come last, both in
    // the order named.
    for (const fs::path& folder : named_folders) FolderWalk(walk).run(folder);
    for (const auto& [id, path] : named) list_file(path, id, walk);
    return out;
}

std::vector<fs::path> collect_python_files(const fs::path& root, const std::vector<fs::path>& named_paths) {
    return walk_python_files(root, named_paths).files;
}

SharedIndex build_workspace_index(const fs::path& root, const ScanOptions& options) {
    return scan_workspace(root, options, {}).index;
}

std::shared_ptr<ScannedFiles> read_scanned_files(std::vector<fs::path> paths, const SharedIndex& index,
                                                const ScanSteps& steps) {
    auto scan = std::make_shared<ScannedFiles>();
    scan->files.resize(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) scan->files[i].path = std::move(paths[i]);

    // A file that may define aliases is parsed as it is read; its tree is
    // kept for the extraction below, so the text is parsed once, while the
    // texts of the trees kept add up to kKeptTreeBytes. Past that, trees go
    // at once and those files are parsed again: a tree takes many times its
    // text, and a project of such files would otherwise hold all of them.
    // A text whose first parse ran over its budget is never parsed again.
    auto tree_room = std::make_shared<std::atomic<std::size_t>>(kKeptTreeBytes);
    if (!steps.run_each(scan->files.size(), [scan, tree_room](std::size_t i) {
            SourceFile& source = scan->files[i].source;
            source = read_source_file(scan->files[i].path, true);
            if (source.tree && !take_room(*tree_room, source.text.size())) source.tree = SyntaxTree{};
        })) {
        return nullptr;
    }

    // The workspace alias table is complete before any extraction reads it;
    // a name several files define is told apart by the import that names
    // it, whatever order the walk listed them in. A document left out keeps
    // the aliases of its own text.
    for (ScannedFile& file : scan->files) {
        SourceFile& source = file.source;
        if (source.kept && steps.leaves_out && steps.leaves_out(source.uri)) {
            source.kept = false;
        } else if (!source.uri.empty()) {
            index_file_aliases(*index, source.uri, source.own_aliases);
        }
        source.own_aliases.clear();
    }
    {
        const auto moment = index->read_moment();
        scan->aliases = snapshot_type_aliases(*index);
    }

    // Without trees each goes as soon as its file is extracted, so only the
    // trees of the files in flight are alive at any time. The aliases a text
    // defines are in the table already.
    if (!steps.run_each(scan->files.size(), [scan, index, keep_trees = steps.keep_trees](std::size_t i) {
            extract_scanned_file(scan->files[i], scan->aliases, *index, keep_trees);
        })) {
        return nullptr;
    }
    return read_subclass_files(scan, index, steps) ? scan : nullptr;
}

WorkspaceScan scan_workspace(const fs::path& root, const ScanOptions& options,
                             const std::vector<fs::path>& named_paths) {
    require_python_grammar();
    const unsigned threads = options.threads.value_or(std::thread::hardware_concurrency());
    const auto run_each = [threads](std::size_t count, const std::function<void(std::size_t)>& work) {
        run_in_parallel(count, threads, work);
        return true;
    };
    SharedIndex index = new_workspace_index();
    WalkedFiles walked = walk_python_files(root, named_paths);
    const std::shared_ptr<ScannedFiles> scan =
        read_scanned_files(std::move(walked.files), index, ScanSteps{run_each, {}, options.keep_trees});
    std::vector<ScannedFile>& files = scan->files;

    // Every class of the workspace is known before any model inherits from
    // a base in another file.
    parsing::ClassIndex workspace_classes;
    for (ScannedFile& file : files) {
        if (file.analysis) workspace_classes.add(file.source.uri, file.analysis->classes);
    }
    run_in_parallel(files.size(), threads, [&](std::size_t i) {
        ScannedFile& file = files[i];
        if (file.analysis) complete_from_workspace(*file.analysis, file.source.uri, workspace_classes);
    });

    std::vector<SkippedFile> skipped = std::move(walked.skipped);
    for (const ScannedFile& file : files) {
        const SourceFile& source = file.source;
        if (!source.skipped) continue;
        const SkipReason reason = *source.skipped;
        // What could not be read at all may hold anything; what was read
        // shows whether it names a model or a migration.
        const bool may_hold_models = reason == SkipReason::Unreadable || reason == SkipReason::TooLarge ||
                                     source.model_marker || source.migration_marker;
        skipped.push_back({file.path, reason, 0, may_hold_models});
    }

    // Stored in walk order, so a later file wins a name or table two files
    // declare, whatever order the threads finished in.
    for (ScannedFile& file : files) {
        if (!file.analysis) continue;
        const std::string& uri = file.source.uri;
        index->file_texts.insert(uri, std::move(file.source.text));
        if (options.keep_trees) index->file_trees.insert(uri, std::move(file.analysis->tree));
        store_file_analysis(*index, uri, std::move(*file.analysis), nullptr);
    }
    files.clear();
    files.shrink_to_fit();

    // The rules only read the index, so documents are checked side by side.
    // The revision graphs and the table-name map depend on what is stored by
    // now alone. Every finding is kept: `check` selects and suppresses as it
    // reports.
    const DocumentChecks checks = workspace_checks(*index, std::nullopt);
    const std::vector<std::string> uris = checked_documents(*index);
    run_in_parallel(uris.size(), threads, [&](std::size_t i) {
        const std::vector<ModelInfo> models = index->file_models.get(uris[i]).value_or(std::vector<ModelInfo>{});
        index->file_diagnostics.insert(uris[i], check_document(*index, uris[i], models, checks));
    });
    return WorkspaceScan{std::move(index), std::move(skipped)};
}

}  // namespace tavrik::pipeline
