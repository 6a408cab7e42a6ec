// One document's findings, computed the same way by `check` and by the
// language server's passes, and what the rules read beside the document.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "index/index.hpp"
#include "parsing/records.hpp"
#include "rules/rules.hpp"
#include "util/diagnostic.hpp"

namespace tavrik::pipeline {

struct DocumentChecks {
    rules::TableNameMap tables;
    rules::MigrationEnvironments environments;  // read for migrations only
    // With a selection, the list keeps what the language server shows: the
    // configured selection, then what the "# noqa" comments leave. Without
    // one it keeps every finding: `check` applies its own reading of
    // `--select`/`--ignore` and "# noqa" as it reports, to findings that
    // carry their paths.
    std::optional<DiagnosticsConfig> selection;
};

// What the rules of every document read, from the index as it is now: one
// table-name map and the migration environments for the whole run.
DocumentChecks workspace_checks(const WorkspaceIndex& index, std::optional<DiagnosticsConfig> selection);

// The same for the one document `uri` with `models` alone: the entries of
// the tables they declare, and the environments only when it holds a
// migration.
DocumentChecks document_checks(const WorkspaceIndex& index, const std::string& uri,
                               const std::vector<ModelInfo>& models, std::optional<DiagnosticsConfig> selection);

// The documents a check of the whole workspace covers: the model documents
// in the map's order, then the migration documents that have no models entry.
std::vector<std::string> checked_documents(const WorkspaceIndex& index);

// What the rules find in one document as the index holds it now, `models`
// being its models there, in a fixed order: the model rules, the rules of
// the classes that declare attributes for models, then the migration rules
// when it has a migration. With a selection, filtered as DocumentChecks
// says, by the "# noqa" comments of `text` (null: of the stored text; no
// stored text suppresses nothing).
std::vector<Diagnostic> check_document(const WorkspaceIndex& index, const std::string& uri,
                                       const std::vector<ModelInfo>& models, const DocumentChecks& checks,
                                       const std::string* text = nullptr);

}  // namespace tavrik::pipeline
