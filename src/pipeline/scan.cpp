#include "pipeline/scan.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include <sys/stat.h>
#include <tree_sitter/api.h>

#include "parsing/extractor.hpp"
#include "parsing/python.hpp"
#include "pipeline/source_files.hpp"
#include "pipeline/text_extraction.hpp"
#include "rules/rules.hpp"
#include "util/paths.hpp"

namespace tavrik::pipeline {

namespace fs = std::filesystem;

namespace {

bool is_skipped_directory(const std::string& name) {
    if (name.empty()) return false;
    return name.front() == '.' || name == "node_modules" || name == "__pycache__";
}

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

// One walk's memory of what it has met. Links may make a graph of the tree,
// and the paths through a graph grow exponentially with its depth; taking
// each directory and each file once keeps the walk linear, and the name a
// file is listed under is the first one the walk reaches.
struct WalkState {
    std::vector<fs::path>& files;
    std::set<FileId> entered_directories;
    std::set<FileId> listed_files;
};

void walk_directory(const fs::path& dir, WalkState& walk) {
    struct stat info {};
    if (::stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return;
    if (!walk.entered_directories.insert(FileId{info.st_dev, info.st_ino}).second) return;

    // The listing is taken whole before descending, so only one directory
    // handle is open at a time however deep the tree is.
    std::vector<fs::directory_entry> entries;
    {
        std::error_code ec;
        fs::directory_iterator it(dir, ec);
        if (ec) return;
        for (const fs::directory_iterator end; it != end; it.increment(ec)) entries.push_back(*it);
    }

    for (const fs::directory_entry& entry : entries) {
        const std::string name = entry.path().filename().string();
        struct stat entry_info {};
        const bool known = ::stat(entry.path().c_str(), &entry_info) == 0;  // follows links
        if (known && S_ISDIR(entry_info.st_mode)) {
            if (!is_skipped_directory(name)) walk_directory(entry.path(), walk);
            continue;
        }
        if (!has_python_extension(name)) continue;
        // Entries whose status is unknown (a broken link) stay and fail to
        // read later.
        if (!known) {
            walk.files.push_back(entry.path());
            continue;
        }
        // FIFOs, sockets and devices are left out: reading one could block
        // forever.
        if (!S_ISREG(entry_info.st_mode)) continue;
        if (!walk.listed_files.insert(FileId{entry_info.st_dev, entry_info.st_ino}).second) continue;
        walk.files.push_back(entry.path());
    }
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

// One file of the walk on its way into the index. Texts are read once and
// moved into the index, never copied.
struct ScannedFile {
    SourceFile source;
    SyntaxTree tree;
    parsing::FileExtraction extraction;
    parsing::FileClasses classes;
    std::optional<MigrationInfo> migration;
};

// Parses a kept file and extracts its models and migration with the complete
// workspace alias table; a migration learns its environment from the disk.
// Without `keep_tree` the tree is released here, so only the trees of the
// files in flight are alive at any time.
void parse_scanned_file(ScannedFile& file, const parsing::AliasLookup& workspace_aliases, bool keep_tree) {
    SourceFile& source = file.source;
    SyntaxTree tree = parsing::parse_python(source.text);
    if (!tree) {
        source.kept = false;
        return;
    }
    TextDeclarations found =
        extract_parsed_text(source.text, tree, source.model_marker, source.migration_marker, workspace_aliases);
    file.migration = std::move(found.migration);
    if (file.migration) file.migration->environment = find_migration_environment(source.uri);
    file.extraction = std::move(found.extraction);
    file.classes = std::make_shared<const std::vector<parsing::WorkspaceClass>>(std::move(file.extraction.classes));
    if (keep_tree) file.tree = std::move(tree);
}

// A document's findings in their fixed order: the first model rule set, the
// second, then the migration rules when the document holds a migration.
void check_document(WorkspaceIndex& index, const std::string& uri, const rules::MigrationEnvironments& environments,
                    const rules::TableNameMap& tables) {
    std::optional<std::vector<ModelInfo>> models = index.file_models.get(uri);
    if (!models) return;
    std::vector<Diagnostic> found = rules::check_model_consistency(*models, index, tables);
    std::vector<Diagnostic> second = rules::check_model_practices(*models, index);
    found.insert(found.end(), std::make_move_iterator(second.begin()), std::make_move_iterator(second.end()));
    if (std::optional<MigrationInfo> migration = index.file_migrations.get(uri)) {
        std::vector<Diagnostic> third = rules::check_migration_rules(*migration, index, environments);
        found.insert(found.end(), std::make_move_iterator(third.begin()), std::make_move_iterator(third.end()));
    }
    index.file_diagnostics.insert(uri, std::move(found));
}

}  // namespace

SourceFile read_source_file(const fs::path& path) {
    SourceFile file;
    std::optional<std::string> text = read_python_source(path);
    if (!text) return file;
    file.model_marker = has_model_marker(*text);
    file.migration_marker = has_migration_marker(*text);
    if (!file.model_marker && !file.migration_marker) return file;

    // Only the few files that may define aliases are parsed before the
    // workspace alias table is whole.
    if (file.model_marker && may_define_aliases(*text)) {
        if (SyntaxTree tree = parsing::parse_python(*text)) {
            file.own_aliases = parsing::collect_file_type_aliases(*text, tree);
        }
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

std::vector<fs::path> collect_python_files(const fs::path& root) {
    std::vector<fs::path> files;
    WalkState walk{files, {}, {}};
    walk_directory(root, walk);
    return files;
}

SharedIndex build_workspace_index(const fs::path& root) { return build_workspace_index(root, ScanOptions{}); }

SharedIndex build_workspace_index(const fs::path& root, unsigned threads) {
    return build_workspace_index(root, ScanOptions{.keep_trees = true, .threads = threads});
}

SharedIndex build_workspace_index(const fs::path& root, const ScanOptions& options) {
    require_python_grammar();
    const unsigned threads = options.threads.value_or(std::thread::hardware_concurrency());
    SharedIndex index = new_workspace_index();
    const std::vector<fs::path> paths = collect_python_files(root);
    std::vector<ScannedFile> files(paths.size());

    run_in_parallel(files.size(), threads, [&](std::size_t i) { files[i].source = read_source_file(paths[i]); });

    // The workspace alias table is complete before any extraction reads it;
    // for a name several files define, the file latest in walk order wins.
    for (ScannedFile& file : files) {
        for (auto& [name, args] : file.source.own_aliases) index->type_aliases.insert(name, std::move(args));
        file.source.own_aliases.clear();
    }

    const WorkspaceIndex& aliases_source = *index;
    const parsing::AliasLookup workspace_aliases = [&aliases_source](const std::string& name) {
        return aliases_source.type_aliases.get(name);
    };
    run_in_parallel(files.size(), threads, [&](std::size_t i) {
        if (files[i].source.kept) parse_scanned_file(files[i], workspace_aliases, options.keep_trees);
    });

    // Every class of the workspace is known before any model inherits from
    // a base in another file.
    parsing::ClassIndex workspace_classes;
    for (ScannedFile& file : files) {
        if (file.source.kept) workspace_classes.add(file.source.uri, file.classes);
    }
    run_in_parallel(files.size(), threads, [&](std::size_t i) {
        ScannedFile& file = files[i];
        if (file.source.kept) parsing::inherit_workspace_bases(file.extraction, file.source.uri, workspace_classes);
    });

    // Stored in walk order, so a later file wins a name or table two files
    // declare, whatever order the threads finished in.
    for (ScannedFile& file : files) {
        const SourceFile& source = file.source;
        if (!source.kept) continue;
        index->file_texts.insert(source.uri, std::move(file.source.text));
        if (options.keep_trees) index->file_trees.insert(source.uri, std::move(file.tree));
        index_file_models(*index, source.uri, std::move(file.extraction.models));
        index_file_classes(*index, source.uri, std::move(file.classes));
        index_file_tables(*index, source.uri, std::move(file.extraction.tables));
        if (file.migration) index_file_migrations(*index, source.uri, std::move(*file.migration));
    }
    files.clear();
    files.shrink_to_fit();

    // The rules only read the index, so documents are checked side by side.
    // The revision graphs and the table-name map depend on what is stored by
    // now alone.
    const rules::MigrationEnvironments environments = rules::compute_migration_environments(*index);
    const rules::TableNameMap tables = rules::build_table_name_map(*index);
    const std::vector<std::string> uris = index->file_models.keys();
    run_in_parallel(uris.size(), threads,
                    [&](std::size_t i) { check_document(*index, uris[i], environments, tables); });
    return index;
}

}  // namespace tavrik::pipeline
