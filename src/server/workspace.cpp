#include "server/workspace.hpp"

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <malloc.h>

#include "config/config.hpp"
#include "pipeline/passes.hpp"
#include "pipeline/scan.hpp"
#include "pipeline/source_files.hpp"
#include "server/documents.hpp"
#include "util/logging.hpp"
#include "util/paths.hpp"

namespace tavrik::server {

using util::LogLevel;
using util::log_event;

namespace {

constexpr std::string_view kTarget = "tavrik::server";

struct FileEvent {
    std::string uri;
    int type = 0;  // 1 created, 2 changed, 3 deleted
};

std::optional<std::string> read_on_blocking_pool(const ServerState& state, const std::filesystem::path& path) {
    return state.tasks->compute_blocking([path] { return pipeline::read_python_source(path); }).value_or(std::nullopt);
}

// Stores and analyses a file's text from disk in the document's lane, unless
// the editor has the document open: its text is the editor's then.
void analyse_disk_text(const ServerState& state, const std::string& uri, std::string text) {
    run_in_document_lane(state, uri, [state, uri, text = std::move(text)]() mutable {
        if (!store_disk_text(state, uri, text)) return;
        pipeline::run_pass1(uri, std::move(text), pass_context(state));
    });
}

void remove_deleted_file(const ServerState& state, const std::string& uri) {
    run_in_document_lane(state, uri, [state, uri] { remove_closed_document(state, uri); });
}

// A script's environment is the nearest folder above it with an env.py, so
// an env.py that comes or goes moves the migrations below its folder from
// one environment to another. Each is analysed again from its stored text in
// its own lane, the editor's text for an open document.
void regroup_migrations_below(const ServerState& state, const std::string& env_uri) {
    const std::string folder = env_uri.substr(0, env_uri.rfind('/') + 1);
    for (const std::string& uri : state.index->file_migrations.keys()) {
        if (state.tasks->stopping()) return;
        if (!uri.starts_with(folder)) continue;
        // The job owns its copies: a wait cut short when the server stops
        // leaves it nothing dangling.
        run_in_document_lane(state, uri, [state, uri] {
            std::optional<std::string> text = state.index->file_texts.get(uri);
            if (text) pipeline::run_pass1(uri, std::move(*text), pass_context(state));
        });
    }
}

bool names_environment_script(const std::string& uri) { return uri.ends_with("/env.py"); }

std::optional<Config> load_config_on_blocking_pool(const ServerState& state, const std::filesystem::path& root) {
    return state.tasks->compute_blocking([root] { return config::load_config(root); });
}

void reload_config(const ServerState& state) {
    std::optional<std::string> root;
    {
        std::lock_guard lock(state.workspace_root->mutex);
        root = state.workspace_root->uri;
    }
    if (!root) return;
    std::optional<std::filesystem::path> path = util::file_uri_to_path(*root);
    if (!path) return;
    std::optional<Config> loaded = load_config_on_blocking_pool(state, *path);
    if (!loaded) return;
    state.index->set_config(std::move(*loaded));
    log_event(LogLevel::info, kTarget, "workspace config reloaded");
}

void handle_watched_files(const ServerState& state, const std::vector<FileEvent>& events, bool config_changed,
                          bool refresh) {
    if (config_changed) reload_config(state);
    for (const FileEvent& event : events) {
        if (state.tasks->stopping()) return;
        if ((event.type == 1 || event.type == 3) && names_environment_script(event.uri)) {
            state.index->migration_environments.forget_all();
            regroup_migrations_below(state, event.uri);
        }
        if (state.index->open_uris.contains(event.uri)) continue;
        // The scan's own rules: what it would not list stays out.
        if (!listed_by_workspace_scan(state, event.uri)) continue;
        if (event.type == 3) {
            remove_deleted_file(state, event.uri);
        } else if (event.type == 1 || event.type == 2) {
            std::optional<std::filesystem::path> path = util::file_uri_to_path(event.uri);
            if (!path) continue;
            std::optional<std::string> text = read_on_blocking_pool(state, *path);
            if (!text) continue;
            if (!pipeline::is_model_source(*text, *state.index) && !pipeline::has_migration_marker(*text)) {
                // Nothing the scan would keep: whatever the file was goes.
                if (state.index->file_texts.contains(event.uri)) remove_deleted_file(state, event.uri);
                continue;
            }
            analyse_disk_text(state, event.uri, std::move(*text));
        }
    }
    schedule_document_analysis(state, refresh);
}

// One scan's files and where they are stored; the jobs own it with the
// scan, so a wait that ends early leaves them nothing dangling.
struct ScanFiles {
    std::shared_ptr<pipeline::ScannedFiles> read;
    pipeline::PassContext context;  // one for every file the scan stores
};

// Stores and publishes the parsed files from the `i`th on, one at a time in
// the order of the listing, each in its document's lane exactly as a first
// pass of its own would, unless the editor has opened it meanwhile. Each
// file's task hands on to the next file's lane, so no thread waits between
// two files; `done` runs after the last one.
void store_scanned_files(const ServerState& state, const std::shared_ptr<ScanFiles>& scan, std::size_t i,
                         const std::function<void()>& done) {
    std::vector<pipeline::ScannedFile>& files = scan->read->files;
    while (i < files.size() && !files[i].source.kept) ++i;
    if (i >= files.size() || !post_document_task(state, files[i].source.uri, [state, scan, i, done] {
            pipeline::ScannedFile& file = scan->read->files[i];
            try {
                auto text = std::make_shared<const std::string>(std::move(file.source.text));
                if (store_disk_text(state, file.source.uri, *text)) {
                    pipeline::finish_pass1(file.source.uri, std::move(file.analysis), scan->context, std::move(text));
                }
            } catch (const std::exception&) {
                // One file that cannot be stored does not hold up the others.
            }
            store_scanned_files(state, scan, i + 1, done);
        })) {
        done();
    }
}

// Files are read and parsed side by side, the documents the editor has open
// left out, then stored in the order of the listing. A file whose
// extraction throws is stored with no analysis, as one whose parse failed.
void analyse_scanned_files(const ServerState& state, std::vector<std::filesystem::path> paths,
                           const std::shared_ptr<ScanFiles>& scan) {
    const pipeline::RunEach run_each = [tasks = state.tasks](std::size_t count, std::function<void(std::size_t)> work) {
        return tasks->run_blocking_each(count, [work = std::move(work)](std::size_t i) {
            try {
                work(i);
            } catch (const std::exception&) {
                // The file is left without an analysis; the others go on.
            }
        });
    };
    const auto leaves_out = [index = state.index](const std::string& uri) { return index->open_uris.contains(uri); };
    scan->read = pipeline::read_scanned_files(std::move(paths), state.index, {run_each, leaves_out, false});
    if (!scan->read) return;

    // Every class of the workspace is known before any model inherits from
    // a base in another file, as `check` does: models are completed as they
    // are stored.
    for (const pipeline::ScannedFile& file : scan->read->files) {
        // An open document's classes are the editor's, not the disk's.
        if (file.analysis && !state.index->open_uris.contains(file.source.uri)) {
            index_file_classes(*state.index, file.source.uri, file.analysis->classes);
        }
    }
    scan->context = pass_context(state);
    state.tasks->start_and_wait(
        [state, scan](std::function<void()> done) { store_scanned_files(state, scan, 0, done); });
}

// Documents the editor opened while the scan ran were analysed against
// what the scan had stored by then: the workspace's aliases may have been
// missing (their bases follow by themselves, see `complete_dependent_models`).
// Each open document that names one of the aliases is analysed again from
// its current text, in its own lane.
void analyse_open_documents_again(const ServerState& state, const WorkspaceAliases& aliases) {
    if (aliases.empty()) return;
    // The jobs own their copy: a wait cut short leaves them nothing dangling.
    auto names = std::make_shared<std::vector<std::string>>();
    for (const auto& [name, definitions] : aliases) names->push_back(name);
    const auto names_an_alias = [names](const std::string& text) {
        for (const std::string& name : *names) {
            if (text.find(name) != std::string::npos) return true;
        }
        return false;
    };
    for (const std::string& uri : state.index->open_uris.keys()) {
        if (state.tasks->stopping()) return;
        run_in_document_lane(state, uri, [state, uri, names_an_alias] {
            if (!state.index->open_uris.contains(uri)) return;
            std::optional<std::string> text = state.index->file_texts.get(uri);
            if (text && names_an_alias(*text)) pipeline::run_pass1(uri, std::move(*text), pass_context(state));
        });
    }
}

// Ends the scan's watch when the scan ends, however it ends, and lets the
// requests that waited for it go on.
void end_workspace_scan(const ServerState& state) {
    std::vector<std::function<void()>> waiting;
    {
        std::lock_guard lock(state.scan->mutex);
        state.scan->running = false;
        waiting.swap(state.scan->waiting);
    }
    for (std::function<void()>& then : waiting) then();
}

}  // namespace

void announce_workspace_scan(const ServerState& state) {
    std::lock_guard lock(state.scan->mutex);
    state.scan->running = true;
}

void after_workspace_scan(const ServerState& state, std::function<void()> then) {
    {
        std::lock_guard lock(state.scan->mutex);
        if (state.scan->running) {
            state.scan->waiting.push_back(std::move(then));
            return;
        }
    }
    then();
}

void spawn_workspace_scan(const ServerState& state, const std::string& root_uri, bool refresh_inlay_hints) {
    if (!state.tasks->spawn([state, root_uri, refresh_inlay_hints] {
            scan_workspace_task(state, root_uri, refresh_inlay_hints);
        })) {
        end_workspace_scan(state);
    }
}

void scan_workspace_task(const ServerState& state, const std::string& root_uri, bool refresh_inlay_hints) {
    struct EndScan {
        const ServerState& state;
        bool ended = false;
        void operator()() {
            if (!std::exchange(ended, true)) end_workspace_scan(state);
        }
        ~EndScan() { (*this)(); }
    } end_scan{state};
    std::optional<std::filesystem::path> root = util::file_uri_to_path(root_uri);
    if (!root) return;

    if (std::optional<Config> loaded = load_config_on_blocking_pool(state, *root)) {
        state.index->set_config(std::move(*loaded));
        log_event(LogLevel::info, kTarget, "workspace config loaded");
    }

    auto paths = std::make_shared<std::vector<std::filesystem::path>>();
    if (!state.tasks->run_blocking([paths, root] { *paths = pipeline::collect_python_files(*root); })) return;
    log_event(LogLevel::info, kTarget, "workspace scan: processing files", {{"total_py", paths->size()}});

    auto scan = std::make_shared<ScanFiles>();
    analyse_scanned_files(state, std::move(*paths), scan);
    if (state.tasks->stopping()) return;
    analyse_open_documents_again(state, scan->read ? scan->read->aliases : WorkspaceAliases{});
    end_scan();

    // A debounced pass still asleep skips itself: this one covers its work.
    state.analysis_generation->fetch_add(1);
    pipeline::run_pass2_relink(pass_context(state), refresh_inlay_hints,
                               [&state] { return state.tasks->stopping(); });
    // The scan parsed every file and let each tree go: hundreds of megabytes
    // on a large workspace, left in the heap as scattered free chunks. They
    // go back to the system now, so the edits that follow allocate from a
    // compact heap.
    ::malloc_trim(0);
}

void handle_workspace_did_change_watched_files(const ServerState& state, const Json& params) {
    const Json& changes = params.at("changes");
    log_event(LogLevel::debug, kTarget, "did_change_watched_files", {{"events", changes.size()}});
    std::vector<FileEvent> events;
    bool config_changed = false;
    for (const Json& change : changes) {
        FileEvent event{util::document_key(change.at("uri").get<std::string>()), change.at("type").get<int>()};
        if (config::is_config_file(event.uri)) {
            config_changed = true;
        } else {
            events.push_back(std::move(event));
        }
    }
    const bool refresh = state.inlay_hint_refresh->load();
    post_watched_files_task(state, [state, events = std::move(events), config_changed, refresh] {
        handle_watched_files(state, events, config_changed, refresh);
    });
}

}  // namespace tavrik::server
