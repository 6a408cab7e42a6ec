/*
 * Turns one parsed source into the declarations it holds, choosing which extractors run by the
 * markers its reader found.
 */
#include "pipeline/text_extraction.hpp"

#include "alembic/extractor.hpp"

namespace tavrik::pipeline {

TextDeclarations extract_parsed_text(std::string_view text, const SyntaxTree& tree, bool model_marker,
                                     bool migration_marker, const parsing::AliasLookup& aliases,
                                     parsing::BodyReuse reuse) {
    TextDeclarations found;
    if (migration_marker) found.migration = alembic::extract_file_migration(text, tree);
    // A migration found takes precedence, so that file gets no model extraction even when its
    // model marker is set.
    if (model_marker && !found.migration) found.extraction = parsing::extract_python_file(text, tree, aliases, reuse);
    return found;
}

}  // namespace tavrik::pipeline
