/*
 * Builds what the rules read beside a document, either for the whole workspace or for one
 * document, and runs every rule family over one document. workspace_checks or document_checks must
 * produce the DocumentChecks that check_document receives. check_document gathers its findings in
 * a fixed order. With a selection, it filters them and then applies "# noqa", reading the given
 * text or else the stored one.
 */
#include "pipeline/document_check.hpp"

#include <iterator>
#include <set>
#include <utility>

#include "rules/noqa.hpp"
#include "rules/selection.hpp"

namespace tavrik::pipeline {

namespace {

// Moves every element of `from` onto the end of `to` in order, so rule results can be passed
// straight in without copying.
void append(std::vector<Diagnostic>& to, std::vector<Diagnostic> from) {
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

// Suppression reads the stored text in place; a document without one keeps
// everything.
std::vector<Diagnostic> suppress_noqa(const WorkspaceIndex& index, const std::string& uri,
                                      std::vector<Diagnostic> diagnostics) {
    index.file_texts.with(uri, [&diagnostics](const std::string& text) {
        diagnostics = rules::apply_noqa_suppression(std::move(diagnostics), text);
    });
    return diagnostics;
}

}  // namespace

DocumentChecks workspace_checks(const WorkspaceIndex& index, std::optional<DiagnosticsConfig> selection) {
    DocumentChecks checks;
    checks.tables = rules::build_table_name_map(index);
    checks.environments = rules::compute_migration_environments(index);
    checks.selection = std::move(selection);
    return checks;
}

DocumentChecks document_checks(const WorkspaceIndex& index, const std::string& uri,
                               const std::vector<ModelInfo>& models, std::optional<DiagnosticsConfig> selection) {
    DocumentChecks checks;
    checks.tables = rules::build_table_name_map(index, models);
    // The environments are computed only when `uri` holds a migration; otherwise they stay
    // default, since check_document reads them only for migrations.
    if (index.file_migrations.contains(uri)) checks.environments = rules::compute_migration_environments(index);
    checks.selection = std::move(selection);
    return checks;
}

std::vector<std::string> checked_documents(const WorkspaceIndex& index) {
    std::vector<std::string> uris = index.file_models.keys();
    // Model URIs are kept in a set so a document in both maps is listed once, e.g. models {a, b}
    // and migrations {b, c} give a, b, c.
    const std::set<std::string> listed(uris.begin(), uris.end());
    for (std::string& uri : index.file_migrations.keys()) {
        if (!listed.contains(uri)) uris.push_back(std::move(uri));
    }
    return uris;
}

std::vector<Diagnostic> check_document(const WorkspaceIndex& index, const std::string& uri,
                                       const std::vector<ModelInfo>& models, const DocumentChecks& checks,
                                       const std::string* text) {
    std::vector<Diagnostic> found = rules::check_model_consistency(uri, models, index, checks.tables);
    append(found, rules::check_model_practices(uri, models, index));
    if (std::optional<std::vector<ModelInfo>> declaring = index.file_declaring_classes.get(uri)) {
        append(found, rules::check_declaring_classes(uri, *declaring, index));
    }
    if (std::optional<MigrationInfo> migration = index.file_migrations.get(uri)) {
        append(found, rules::check_migration_rules(*migration, index, checks.environments));
    }
    // Without a selection the whole list returns unfiltered and without "# noqa".
    if (!checks.selection) return found;
    // Filtering comes before suppression, which then reads `text` when given.
    rules::filter_selected_findings(found, *checks.selection);
    if (text) return rules::apply_noqa_suppression(std::move(found), *text);
    return suppress_noqa(index, uri, std::move(found));
}

}  // namespace tavrik::pipeline
