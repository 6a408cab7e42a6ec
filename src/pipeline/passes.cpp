#include "pipeline/passes.hpp"

#include <exception>
#include <iterator>
#include <memory>
#include <set>
#include <utility>

#include <tree_sitter/api.h>

#include "alembic/extractor.hpp"
#include "config/noqa.hpp"
#include "config/selection.hpp"
#include "features/f01.hpp"
#include "parsing/extractor.hpp"
#include "parsing/python.hpp"
#include "pipeline/source_files.hpp"
#include "rules/rules.hpp"
#include "server/logging.hpp"

namespace tavrik::pipeline {

namespace {

constexpr std::string_view kTarget = "tavrik::pipeline";

void append(std::vector<Diagnostic>& to, std::vector<Diagnostic> from) {
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

// Suppression reads the stored text; a document without one keeps everything.
std::vector<Diagnostic> suppress_noqa(const WorkspaceIndex& index, const std::string& uri,
                                      std::vector<Diagnostic> diagnostics) {
    std::optional<std::string> text = index.file_texts.get(uri);
    if (!text) return diagnostics;
    return config::apply_noqa_suppression(std::move(diagnostics), *text);
}

}  // namespace

std::optional<FileAnalysis> parse_and_extract_file(const std::string& text, AliasTable snapshot) {
    // The shared parse refuses the texts the library cannot parse safely.
    SyntaxTree tree = parsing::parse_python(text);
    if (!tree) return std::nullopt;

    FileAnalysis analysis;
    analysis.tree = std::move(tree);
    const bool model_marker = has_model_marker(text);
    AliasTable table = std::move(snapshot);
    if (model_marker) {
        analysis.type_aliases = parsing::collect_file_type_aliases(text, analysis.tree);
        // The workspace table wins: an alias it already holds, even this
        // document's own earlier definition, is not replaced until the pass
        // has written the new one back.
        for (const auto& [name, args] : analysis.type_aliases) table.try_emplace(name, args);
        const parsing::AliasLookup lookup = [&table](const std::string& name) -> std::optional<AliasColumnArgs> {
            auto it = table.find(name);
            if (it == table.end()) return std::nullopt;
            return it->second;
        };
        analysis.models = parsing::parse_python_file(text, analysis.tree, lookup);
    }
    if (has_migration_marker(text)) analysis.migration = alembic::extract_migration(text, analysis.tree);
    return analysis;
}

void run_pass1(const std::string& uri, std::string text, const PassContext& context) {
    WorkspaceIndex& index = *context.index;
    auto snapshot = std::make_shared<AliasTable>(snapshot_type_aliases(index));
    auto source = std::make_shared<std::string>(std::move(text));
    auto result = std::make_shared<std::optional<FileAnalysis>>();
    // The job owns what it reads, so a waiter that gives up early leaves it
    // nothing dangling.
    auto job = [snapshot, source, result] {
        try {
            *result = parse_and_extract_file(*source, std::move(*snapshot));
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

    if (!completed || !*result) {
        server::log_event(server::LogLevel::debug, kTarget, "pass1 parse error", {{"uri", uri}});
        if (context.publish) context.publish(uri, {});
        return;
    }
    FileAnalysis& analysis = **result;
    server::log_event(server::LogLevel::debug, kTarget, "pass1 complete",
                      {{"uri", uri}, {"models", analysis.models.size()}, {"migration", analysis.migration.has_value()}});
    for (auto& [name, args] : analysis.type_aliases) index.type_aliases.insert(name, std::move(args));
    index.file_trees.insert(uri, std::move(analysis.tree));
    index_file_models(index, uri, std::move(analysis.models));
    if (analysis.migration) index_file_migrations(index, uri, std::move(*analysis.migration));
    std::vector<Diagnostic> stored = index.file_diagnostics.get(uri).value_or(std::vector<Diagnostic>{});
    if (context.publish) context.publish(uri, stored);
}

void run_pass2_relink(const PassContext& context, bool refresh_inlay_hints, const std::function<bool()>& aborted) {
    const auto stop = [&] { return aborted && aborted(); };
    WorkspaceIndex& index = *context.index;
    if (stop()) return;
    const DiagnosticsConfig selection = index.config().diagnostics;

    const std::vector<std::string> model_uris = index.file_models.keys();
    server::log_event(server::LogLevel::info, kTarget, "pass2 relink",
                      {{"sa_files", model_uris.size()}, {"models", index.models_by_name.size()}});

    // One table-name map for the whole pass, as the rules read it at its start.
    const features::f01::TableNameMap tables = features::f01::build_table_name_map(index);
    for (const std::string& uri : model_uris) {
        if (stop()) return;
        const std::vector<ModelInfo> models = index.file_models.get(uri).value_or(std::vector<ModelInfo>{});
        std::vector<Diagnostic> found = features::f01::compute_model_diagnostics(models, index, tables);
        append(found, rules::check_model_rules(models, index));
        config::filter_selected_findings(found, selection);
        found = suppress_noqa(index, uri, std::move(found));
        index.file_diagnostics.insert(uri, found);
        if (context.publish) context.publish(uri, found);
    }

    const std::set<std::string> heads = rules::compute_migration_heads(index);
    for (const std::string& uri : index.file_migrations.keys()) {
        if (stop()) return;
        std::vector<Diagnostic> migration_found;
        if (std::optional<MigrationInfo> migration = index.file_migrations.get(uri)) {
            migration_found = rules::check_migration_rules(*migration, index, heads);
        }
        config::filter_selected_findings(migration_found, selection);
        std::vector<Diagnostic> all = index.file_diagnostics.get(uri).value_or(std::vector<Diagnostic>{});
        append(all, std::move(migration_found));
        all = suppress_noqa(index, uri, std::move(all));
        index.file_diagnostics.insert(uri, all);
        if (context.publish) context.publish(uri, all);
    }

    if (stop()) return;
    if (refresh_inlay_hints && context.refresh_inlay_hints) context.refresh_inlay_hints();
}

}  // namespace tavrik::pipeline
