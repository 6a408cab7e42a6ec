// Python text through the whole analysis of one document: parsing, model and
// migration extraction, a one-file index, every rule set, and the editor
// features at positions drawn from the input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "alembic/extractor.hpp"
#include "features/f01.hpp"
#include "features/hover.hpp"
#include "index/index.hpp"
#include "parsing/extractor.hpp"
#include "parsing/python.hpp"
#include "rules/rules.hpp"

namespace {

using namespace tavrik;

// One editor feature asked about one position (a byte column) of the
// document. A feature that lands joins the table with one line.
using FeatureProbe = void (*)(const WorkspaceIndex& index, const std::string& uri, Position pos);

const FeatureProbe kFeatures[] = {
    [](const WorkspaceIndex& index, const std::string& uri, Position pos) {
        if (auto card = features::compute_hover(index, uri, pos)) {
            if (card->markdown.empty()) std::abort();
        }
    },
};

void check_diagnostics(const std::vector<Diagnostic>& found) {
    for (const Diagnostic& d : found) {
        // Every finding carries a code of the catalogue's shape and a text.
        if (d.code.size() != 9 || d.message.empty()) std::abort();
        if (d.range.end < d.range.start) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    // The positions come from the end of the input, so a plain Python file
    // is a good seed: only its last bytes steer the probes.
    const uint32_t probe_seed = input.ConsumeIntegral<uint32_t>();
    const std::string text = input.ConsumeRemainingBytesAsString();

    const std::string uri = "file:///work/app/models.py";
    SyntaxTree tree = parsing::parse_python(text);
    if (!tree) return 0;

    WorkspaceIndex index;
    for (auto& [name, args] : parsing::collect_file_type_aliases(text, tree)) index.type_aliases.insert(name, args);
    const parsing::AliasLookup aliases = [&index](const std::string& name) { return index.type_aliases.get(name); };
    std::vector<ModelInfo> models = parsing::parse_python_file(text, tree, aliases);
    std::optional<MigrationInfo> migration = alembic::extract_migration(text, tree);

    index.file_texts.insert(uri, text);
    index.file_trees.insert(uri, tree);
    index_file_models(index, uri, models);
    if (migration) index_file_migrations(index, uri, *migration);

    check_diagnostics(features::f01::compute_model_diagnostics(models, index));
    check_diagnostics(rules::check_model_rules(models, index));
    if (migration) {
        const std::set<std::string> heads = rules::compute_migration_heads(index);
        check_diagnostics(rules::check_migration_rules(*migration, index, heads));
    }

    // Mostly positions of bytes of the text, so the probes land on names
    // and strings; now and then a column past its line or a line past the end.
    std::vector<uint32_t> line_starts{0};
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') line_starts.push_back(static_cast<uint32_t>(i + 1));
    }
    uint32_t state = probe_seed | 1;
    for (int i = 0; i < 8; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        Position pos;
        if (i % 4 == 3) {
            pos = {state % static_cast<uint32_t>(line_starts.size() + 1), (state >> 8) % 200};
        } else {
            const uint32_t offset = state % static_cast<uint32_t>(text.size() + 1);
            const auto line = std::upper_bound(line_starts.begin(), line_starts.end(), offset) - line_starts.begin() - 1;
            pos = {static_cast<uint32_t>(line), offset - line_starts[static_cast<std::size_t>(line)]};
        }
        for (FeatureProbe probe : kFeatures) probe(index, uri, pos);
    }
    return 0;
}
