#include "pipeline/passes.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tree_sitter/api.h>

#include "alembic/extractor.hpp"
#include "parsing/extractor.hpp"
#include "parsing/python.hpp"
#include "pipeline/source_files.hpp"
#include "rules/rules.hpp"
#include "util/logging.hpp"

namespace tavrik::pipeline {

namespace {

constexpr std::string_view kTarget = "tavrik::pipeline";

std::optional<FileAnalysis> analyse_text(const std::string& text, const WorkspaceAliases& snapshot,
                                         std::string_view uri, const ParsedText* previous, const parsing::CancelFlag* cancel,
                                         parsing::ErrorTrees errors, bool keep_bodies, bool model_file) {
    const std::chrono::microseconds budget = parsing::parse_budget(text.size());
    // A parse that may be stopped says when it starts and when it is stopped.
    if (cancel) util::log_event(util::LogLevel::debug, kTarget, "parse started", {{"bytes", text.size()}});
    parsing::ParseResult parsed =
        previous && previous->text
            ? parsing::reparse_python_within(text, previous->tree, *previous->text, budget, cancel, errors)
            : parsing::parse_python_within(text, budget, cancel);
    if (!parsed.tree) {
        if (parsed.failure == parsing::ParseFailure::OverBudget) {
            const auto budget_ms = std::chrono::duration_cast<std::chrono::milliseconds>(budget).count();
            util::log_event(util::LogLevel::warn, kTarget, "parse abandoned: over its time budget",
                              {{"bytes", text.size()}, {"budget_ms", budget_ms}});
        } else if (parsed.failure == parsing::ParseFailure::Cancelled) {
            util::log_event(util::LogLevel::debug, kTarget, "parse cancelled", {{"bytes", text.size()}});
        }
        return std::nullopt;
    }
    std::shared_ptr<parsing::ClassBodies> bodies = keep_bodies ? std::make_shared<parsing::ClassBodies>() : nullptr;
    const parsing::BodyReuse reuse{previous ? previous->bodies.get() : nullptr, bodies.get()};
    FileAnalysis analysis = extract_file_analysis(text, std::move(parsed.tree), snapshot, uri, reuse, model_file);
    analysis.bodies = std::move(bodies);
    analysis.provisional = parsed.provisional;
    return analysis;
}

// The alias `name` as `from module import name` in the document `uri`
// brings it in: the definition in the module's file; without one there,
// the one every definition agrees on. None when definitions that differ
// leave it open, whatever order the documents came in.
std::optional<AliasColumnArgs> imported_alias(const WorkspaceAliases& snapshot, const AliasTable& own,
                                              std::string_view uri, const std::string& name,
                                              const std::string& module) {
    std::map<std::string, AliasColumnArgs> definitions;
    if (auto it = snapshot.find(name); it != snapshot.end()) definitions = it->second;
    // The document's own text speaks for it.
    definitions.erase(std::string(uri));
    if (auto it = own.find(name); it != own.end()) definitions.emplace(uri, it->second);
    const auto agreed = [&](const auto& counts) -> std::optional<AliasColumnArgs> {
        std::optional<AliasColumnArgs> found;
        for (const auto& [at, args] : definitions) {
            if (!counts(at)) continue;
            if (found && !(*found == args)) return std::nullopt;
            found = args;
        }
        return found;
    };
    const auto in_module = [&](const std::string& at) { return parsing::is_module_document(at, module, uri); };
    if (std::any_of(definitions.begin(), definitions.end(), [&](const auto& d) { return in_module(d.first); })) {
        return agreed(in_module);
    }
    return agreed([](const std::string&) { return true; });
}

}  // namespace

FileAnalysis extract_file_analysis(const std::string& text, SyntaxTree tree, const WorkspaceAliases& snapshot,
                                   std::string_view uri, parsing::BodyReuse reuse, bool model_file) {
    FileAnalysis analysis;
    analysis.tree = std::move(tree);
    const bool model_marker = model_file || has_model_marker(text);
    if (model_marker && may_define_aliases(text)) {
        analysis.type_aliases = parsing::collect_file_type_aliases(text, analysis.tree);
    }
    // The names looked up are kept: a change of any of their definitions
    // makes this analysis out of date.
    const AliasTable& own = analysis.type_aliases;
    std::set<std::string> read;
    const parsing::AliasLookup lookup = [&](const std::string& name,
                                            const std::string& module) -> std::optional<AliasColumnArgs> {
        read.insert(name);
        return imported_alias(snapshot, own, uri, name, module);
    };
    // Classes declared in a migration script are that script's own
    // snapshots, not models or bases of the workspace, so a text holding a
    // migration yields no models.
    if (has_migration_marker(text)) analysis.migration = alembic::extract_file_migration(text, analysis.tree);
    parsing::FileExtraction found;
    if (model_marker && !analysis.migration) found = parsing::extract_python_file(text, analysis.tree, lookup, reuse);
    analysis.models = std::move(found.models);
    analysis.pending = std::move(found.pending);
    analysis.tables = std::move(found.tables);
    analysis.naming = std::move(found.naming);
    analysis.declaring_classes = std::move(found.declaring_classes);
    analysis.imports = std::move(found.imports);
    analysis.aliases_read.assign(read.begin(), read.end());
    analysis.classes = std::make_shared<const std::vector<parsing::WorkspaceClass>>(std::move(found.classes));
    return analysis;
}

std::optional<FileAnalysis> parse_and_extract_file(const std::string& text, const WorkspaceAliases& snapshot,
                                                   std::string_view uri, const ParsedText* previous,
                                                   const parsing::CancelFlag* cancel, parsing::ErrorTrees errors,
                                                   bool keep_bodies, bool model_file) {
    try {
        return analyse_text(text, snapshot, uri, previous, cancel, errors, keep_bodies, model_file);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

namespace {

// The environment depends on the script's folder alone.
std::string migration_environment(WorkspaceIndex& index, const std::string& uri) {
    const std::string folder = uri.substr(0, uri.rfind('/') + 1);
    return index.migration_environments.find(folder, [&uri] { return find_migration_environment(uri); });
}

// An env.py that came or went while the document's migration was being
// placed and stored may have regrouped the migrations of its folder before
// this one was among them: it is placed again, until no change of the
// environments came between its look and its store. The caller runs in the
// document's lane, so no other store of the document comes between.
void settle_migration_environment(WorkspaceIndex& index, const std::string& uri, uint64_t seen) {
    while (index.migration_environments.generation() != seen) {
        seen = index.migration_environments.generation();
        std::optional<MigrationInfo> migration = index.file_migrations.get(uri);
        if (!migration) return;
        migration->environment = migration_environment(index, uri);
        const auto update = index.update_moment();
        index_file_migrations(index, uri, std::move(*migration));
    }
}

}  // namespace

void place_migration(FileAnalysis& analysis, const std::string& uri, WorkspaceIndex& index) {
    if (!analysis.migration) return;
    analysis.environments_seen = index.migration_environments.generation();
    analysis.migration->environment = migration_environment(index, uri);
}

void store_file_analysis(WorkspaceIndex& index, const std::string& uri, FileAnalysis analysis,
                         std::shared_ptr<const std::string> text) {
    const auto update = index.update_moment();
    note_alias_lookups(index, uri, std::move(analysis.aliases_read),
                       index_file_aliases(index, uri, analysis.type_aliases));
    // Only open documents are read through their tree and reparsed from it;
    // a tree takes many times its text's memory, so closed ones keep none.
    if (text && analysis.tree && index.open_uris.contains(uri)) {
        index.reparse_bases.insert(uri, ParsedText{text, std::move(analysis.tree), std::move(analysis.bodies)});
    } else {
        index.reparse_bases.remove(uri);
    }
    // The classes first: a model may name a class of its own file as a base.
    index_file_classes(index, uri, std::move(analysis.classes));
    index_file_models(index, uri, std::move(analysis.models), std::move(analysis.pending), std::move(analysis.naming));
    index_file_tables(index, uri, std::move(analysis.tables));
    index_file_declaring_classes(index, uri, std::move(analysis.declaring_classes));
    index_file_imports(index, uri, std::move(analysis.imports));
    if (analysis.migration) index_file_migrations(index, uri, std::move(*analysis.migration));
    note_analysed_text(index, uri, text.get());
}

std::vector<Diagnostic> compute_document_list(const WorkspaceIndex& index, const std::string& uri,
                                              const std::string* text) {
    const std::vector<ModelInfo> models = index.file_models.get(uri).value_or(std::vector<ModelInfo>{});
    const DocumentChecks checks = document_checks(index, uri, models, index.config().diagnostics);
    return check_document(index, uri, models, checks, text);
}

void store_document_list(WorkspaceIndex& index, const std::string& uri, std::vector<Diagnostic> list,
                         std::optional<uint64_t> computed_at) {
    index.file_diagnostics.insert(uri, std::move(list));
    if (computed_at) {
        index.diagnostics_computed_at.insert(uri, *computed_at);
    } else {
        index.diagnostics_computed_at.remove(uri);
    }
}

std::vector<Diagnostic> present_document_list(const WorkspaceIndex& index, const std::string& uri) {
    std::optional<std::vector<Diagnostic>> stored = index.file_diagnostics.get(uri);
    // A text that yielded no analysis has the empty list; the entries left
    // of the text before it would find what is no longer there.
    if (!analysed_as_stored(index, uri)) return stored.value_or(std::vector<Diagnostic>{});
    const std::optional<uint64_t> computed_at = index.diagnostics_computed_at.get(uri);
    if (stored && (!computed_at || *computed_at == index.updates())) return std::move(*stored);
    return compute_document_list(index, uri);
}

namespace {

// Stores and hands over the list of `uri` found in `text`, unless `text` is no
// longer the document's stored text: the first pass of the newer text, queued
// behind this one, publishes its own. Lists are checked and handed over one
// at a time, so an older text's list never follows a newer one's.
// `computed_at` is the index's updates() count the list was computed under;
// none for a list that no update makes older (a text's empty one).
void publish_if_current(const std::string& uri, const std::string& text, std::vector<Diagnostic> found,
                        const PassContext& context, std::optional<uint64_t> computed_at) {
    WorkspaceIndex& index = *context.index;
    const std::lock_guard publishing(index.publishing);
    {
        const auto moment = index.read_moment();
        if (!is_current_text(index, uri, text)) {
            util::log_event(util::LogLevel::debug, kTarget, "pass1 list of an older text dropped", {{"uri", uri}});
            return;
        }
        store_document_list(index, uri, found, computed_at);
    }
    if (context.publish) context.publish(uri, found, &text);
}

// A text that yields no analysis: an empty list, the index left as it was.
void publish_parse_failure(const std::string& uri, const std::string& text, const PassContext& context) {
    util::log_event(util::LogLevel::debug, kTarget, "pass1 parse error", {{"uri", uri}});
    publish_if_current(uri, text, {}, context, std::nullopt);
}

// Whether another document's definition of one of `names` changed since
// `snapshot` was taken: models extracted from the snapshot and stored now
// read the old one. The caller holds the read moment.
bool aliases_changed_since(const WorkspaceIndex& index, const std::string& uri, const WorkspaceAliases& snapshot,
                           const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        std::map<std::string, AliasColumnArgs> now = index.type_aliases.get(name).value_or(
            std::map<std::string, AliasColumnArgs>{});
        const auto then = snapshot.find(name);
        std::map<std::string, AliasColumnArgs> before =
            then == snapshot.end() ? std::map<std::string, AliasColumnArgs>{} : then->second;
        now.erase(uri);
        before.erase(uri);
        if (now != before) return true;
    }
    return false;
}

void log_pass1_complete(const std::string& uri, const FileAnalysis& analysis) {
    util::log_event(util::LogLevel::debug, kTarget, "pass1 complete",
                      {{"uri", uri}, {"models", analysis.models.size()}, {"migration", analysis.migration.has_value()}});
}

}  // namespace

void finish_pass1(const std::string& uri, std::optional<FileAnalysis> result, const PassContext& context,
                  std::shared_ptr<const std::string> text) {
    if (!text) text = std::make_shared<const std::string>();
    if (!result) return publish_parse_failure(uri, *text, context);
    WorkspaceIndex& index = *context.index;
    log_pass1_complete(uri, *result);
    const bool migration = result->migration.has_value();
    const uint64_t environments_seen = result->environments_seen;
    store_file_analysis(index, uri, std::move(*result), text);
    if (migration) settle_migration_environment(index, uri, environments_seen);
    std::vector<Diagnostic> stored = index.file_diagnostics.get(uri).value_or(std::vector<Diagnostic>{});
    // Computed before this store, if ever: a pull computes it anew.
    publish_if_current(uri, *text, std::move(stored), context, 0);
}

bool run_pass1(const std::string& uri, std::string text, const PassContext& context,
               std::shared_ptr<const parsing::CancelFlag> superseded, parsing::ErrorTrees errors) {
    const auto is_superseded = [&superseded] { return superseded && superseded->load() != 0; };
    if (is_superseded()) {
        util::log_event(util::LogLevel::debug, kTarget, "pass1 skipped: a newer text follows", {{"uri", uri}});
        return false;
    }
    WorkspaceIndex& index = *context.index;
    std::shared_ptr<const WorkspaceAliases> snapshot;
    {
        // Aliases come and go: they are read as of one moment.
        const auto moment = index.read_moment();
        snapshot = std::make_shared<const WorkspaceAliases>(snapshot_type_aliases(index));
    }
    auto source = std::make_shared<const std::string>(std::move(text));
    // Only the documents being edited keep the text of their tree.
    auto previous = std::make_shared<std::optional<ParsedText>>();
    const bool open = index.open_uris.contains(uri);
    if (open) *previous = index.reparse_bases.get(uri);
    // A file without a marker is read when its classes derive from the
    // workspace's, as the scan reads it.
    const bool model_file = is_model_source(*source, index);
    auto result = std::make_shared<std::optional<FileAnalysis>>();
    // The job owns what it reads, so a waiter that gives up early leaves it
    // nothing dangling. Bases in other files are read when the models are
    // stored, and a change of such a class later completes them again.
    auto job = [snapshot, source, previous, result, shared = context.index, uri, superseded, errors, open, model_file] {
        *result = parse_and_extract_file(*source, *snapshot, uri, *previous ? &**previous : nullptr,
                                         superseded.get(), errors, open, model_file);
        if (!*result) return;
        try {
            place_migration(**result, uri, *shared);
        } catch (const std::exception&) {
            result->reset();
        }
    };
    bool completed = true;
    if (context.run_blocking) {
        completed = context.run_blocking(job);
    } else {
        job();
    }
    // A job the wait gave up on may still be writing its result.
    std::optional<FileAnalysis> analysis = completed ? std::move(*result) : std::nullopt;
    if (is_superseded()) {
        util::log_event(util::LogLevel::debug, kTarget, "pass1 stopped: a newer text follows", {{"uri", uri}});
        return false;
    }
    if (!analysis) {
        // The kept tree is of an older text: requests parse the new one.
        index.reparse_bases.remove(uri);
        publish_parse_failure(uri, *source, context);
        return false;
    }

    const bool provisional = analysis->provisional;
    const bool migration = analysis->migration.has_value();
    const uint64_t environments_seen = analysis->environments_seen;
    log_pass1_complete(uri, *analysis);
    const std::vector<std::string> aliases_read = analysis->aliases_read;
    store_file_analysis(index, uri, std::move(*analysis), source);
    {
        // An alias that changed while the text was parsed is one the
        // change's own marking missed: the document is extracted again.
        const auto moment = index.read_moment();
        if (aliases_changed_since(index, uri, *snapshot, aliases_read)) index.alias_readers_out_of_date.insert(uri);
    }
    if (migration) settle_migration_environment(index, uri, environments_seen);
    // The document's own findings against the index as it now is, so what
    // is published after an edit always belongs to the edited text; the
    // second pass that follows updates the other documents. Its rules look
    // up only the tables the document declares.
    std::vector<Diagnostic> found;
    uint64_t computed_at = 0;
    {
        const auto moment = index.read_moment();
        computed_at = index.updates();
        found = compute_document_list(index, uri, source.get());
    }
    if (context.workspace_incomplete && context.workspace_incomplete()) {
        util::log_event(util::LogLevel::debug, kTarget, "pass1 list left to the scan", {{"uri", uri}});
        return provisional;
    }
    publish_if_current(uri, *source, std::move(found), context, computed_at);
    return provisional;
}

namespace {

// Runs work(0) .. work(count - 1) as the context allows: side by side on its
// pool, or here in order.
bool run_each(const PassContext& context, std::size_t count, std::function<void(std::size_t)> work) {
    if (context.run_each) return context.run_each(count, std::move(work));
    for (std::size_t i = 0; i < count; ++i) work(i);
    return true;
}

// What the second pass computes side by side. Owned by the jobs too, so a
// wait that ends early when the server stops leaves them nothing dangling.
struct RelinkWork {
    SharedIndex index;
    DocumentChecks checks;
    std::vector<std::string> uris;
    std::vector<std::vector<Diagnostic>> found;
    // The version of the text each list was computed from; none when the
    // document was left out, its entries not being of its stored text.
    std::vector<std::optional<std::optional<uint64_t>>> versions;
    std::vector<uint64_t> computed_at;  // the index's updates() count under each
};

// The documents of the second pass and what their rules read. One
// table-name map and the migration environments serve the whole pass, as
// the rules read them at its start.
std::shared_ptr<RelinkWork> plan_relink(const SharedIndex& shared) {
    const WorkspaceIndex& index = *shared;
    const auto moment = index.read_moment();
    auto work = std::make_shared<RelinkWork>();
    work->index = shared;
    const std::size_t model_documents = index.file_models.size();
    work->uris = checked_documents(index);
    util::log_event(util::LogLevel::info, kTarget, "pass2 relink",
                      {{"sa_files", model_documents}, {"models", index.models_by_name.size()}});
    work->checks = workspace_checks(index, index.config().diagnostics);
    work->found.assign(work->uris.size(), {});
    work->versions.assign(work->uris.size(), std::nullopt);
    work->computed_at.assign(work->uris.size(), 0);
    return work;
}

// The rules only read the index, so documents are checked side by side.
bool check_relinked_documents(const PassContext& context, const std::shared_ptr<RelinkWork>& work) {
    return run_each(context, work->uris.size(), [work](std::size_t i) {
        const WorkspaceIndex& index = *work->index;
        const std::string& uri = work->uris[i];
        const auto moment = index.read_moment();
        // A document whose text has changed since its entries were extracted
        // is left to the first pass on its way, which publishes its own list.
        const std::optional<uint64_t> version = index.text_versions.get(uri);
        if (version != index.analysed_versions.get(uri)) return;
        work->versions[i] = version;
        work->computed_at[i] = index.updates();
        // A document whose entry has gone meanwhile has no models.
        const std::vector<ModelInfo> models = index.file_models.get(uri).value_or(std::vector<ModelInfo>{});
        work->found[i] = check_document(index, uri, models, work->checks);
    });
}

// Storing and publishing keep to one document at a time, each document once
// with its whole list; false when the pass was stopped on the way.
bool publish_relinked_documents(const PassContext& context, const RelinkWork& work,
                                const std::function<bool()>& stop) {
    WorkspaceIndex& index = *context.index;
    for (std::size_t i = 0; i < work.uris.size(); ++i) {
        if (stop()) return false;
        if (!work.versions[i]) continue;
        const std::string& uri = work.uris[i];
        // A list goes out only while its document still has the text it was
        // computed from, and is converted against that very text.
        const std::lock_guard publishing(index.publishing);
        std::optional<std::string> text;
        {
            const auto moment = index.read_moment();
            if (index.text_versions.get(uri) != *work.versions[i]) continue;
            store_document_list(index, uri, work.found[i], work.computed_at[i]);
            if (!work.found[i].empty()) text = index.file_texts.get(uri);
        }
        if (context.publish) context.publish(uri, work.found[i], text ? &*text : nullptr);
    }
    return true;
}

}  // namespace

void run_pass2_relink(const PassContext& context, bool refresh_inlay_hints, const std::function<bool()>& aborted) {
    const std::function<bool()> stop = [&] { return aborted && aborted(); };
    if (stop()) return;
    // The scan's own second pass follows the last file it stores; one before
    // it would publish findings about what the scan has not reached yet.
    if (context.workspace_incomplete && context.workspace_incomplete()) {
        util::log_event(util::LogLevel::debug, kTarget, "pass2 left to the scan");
        return;
    }
    // Models whose bases changed are completed again before any rule reads
    // them; what is done here stays done whether the pass goes on or not.
    const std::size_t changed = complete_dependent_models(*context.index);
    if (changed != 0) {
        util::log_event(util::LogLevel::debug, kTarget, "pass2 completed dependents again", {{"documents", changed}});
    }
    const std::shared_ptr<RelinkWork> work = plan_relink(context.index);
    if (stop()) return;
    if (!check_relinked_documents(context, work)) return;
    if (!publish_relinked_documents(context, *work, stop)) return;
    if (stop()) return;
    // A client that pulls learns of the run as one that is pushed to does.
    if (context.refresh_diagnostics) context.refresh_diagnostics();
    if (refresh_inlay_hints && context.refresh_inlay_hints) context.refresh_inlay_hints();
}

}  // namespace tavrik::pipeline
