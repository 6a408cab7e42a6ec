// What one parsed Python text declares, extracted the same way by the
// workspace scan of `check` and by the language server's passes.
#pragma once

#include <optional>
#include <string_view>

#include "parsing/extractor.hpp"
#include "parsing/records.hpp"
#include "parsing/syntax_tree.hpp"

namespace tavrik::pipeline {

struct TextDeclarations {
    std::optional<MigrationInfo> migration;  // with the migration marker only
    parsing::FileExtraction extraction;      // empty unless extracted, see below
};

// The migration of a text with the migration marker, and the models, classes
// and tables of a text with the model marker. Classes declared in a
// migration script are that script's own snapshots, not models or bases of
// the workspace, so a text holding a migration yields no models. `reuse`
// lets the models' class bodies come from an earlier text of the document.
TextDeclarations extract_parsed_text(std::string_view text, const SyntaxTree& tree, bool model_marker,
                                     bool migration_marker, const parsing::AliasLookup& aliases,
                                     parsing::BodyReuse reuse = {});

}  // namespace tavrik::pipeline
