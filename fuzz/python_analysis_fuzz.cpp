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
#include "features/code_action.hpp"
#include "features/completion.hpp"
#include "features/hover.hpp"
#include "features/inlay_hints.hpp"
#include "features/navigation.hpp"
#include "features/rename.hpp"
#include "features/signature_help.hpp"
#include "features/symbols.hpp"
#include "index/index.hpp"
#include "parsing/extractor.hpp"
#include "parsing/python.hpp"
#include "rules/rules.hpp"

namespace {

using namespace tavrik;

// One editor feature asked about one position (a byte column) of the
// document; `text` is the document's text and `found` its diagnostics. A
// feature joins the table with one line.
struct Probe {
    const WorkspaceIndex& index;
    const std::string& uri;
    const std::string& text;
    const std::vector<Diagnostic>& found;
    Position pos;
};
using FeatureProbe = void (*)(const Probe& p);

const FeatureProbe kFeatures[] = {
    [](const Probe& p) { (void)features::compute_hover(p.index, p.uri, p.pos); },
    [](const Probe& p) { (void)features::compute_completions(p.index, p.uri, p.text, p.pos.line, p.pos.character); },
    [](const Probe& p) { (void)features::compute_signature_help(p.index, p.uri, p.text, p.pos.line, p.pos.character); },
    [](const Probe& p) { (void)features::find_definition(p.index, p.uri, p.pos.line, p.pos.character); },
    [](const Probe& p) { (void)features::find_references(p.index, p.uri, p.pos.line, p.pos.character, true); },
    [](const Probe& p) { (void)features::prepare_rename_target(p.index, p.uri, p.pos.line, p.pos.character); },
    [](const Probe& p) { (void)features::rename_symbol(p.index, p.uri, p.pos.line, p.pos.character, "renamed_x"); },
    [](const Probe& p) { (void)features::compute_inlay_hints(p.index, p.uri, Range{{0, 0}, p.pos}); },
    [](const Probe& p) {
        features::CodeActionParams params{p.uri, Range{p.pos, p.pos}, {}};
        for (const Diagnostic& d : p.found) params.diagnostics.push_back({d, true});
        for (features::CodeAction& action : features::list_code_actions(p.index, params)) {
            (void)features::resolve_code_action(p.index, std::move(action));
        }
    },
    [](const Probe& p) {
        // A few bytes of the document as the query, whatever they are.
        const std::size_t from = std::min<std::size_t>(p.pos.character, p.text.size());
        (void)features::search_migration_symbols(p.index, std::string_view(p.text).substr(from, 6));
    },
};

void check_diagnostics(const std::vector<Diagnostic>& found) {
    for (const Diagnostic& d : found) {
        // Every finding carries a code of the rule table's shape and a text.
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
    const AliasTable own = parsing::collect_file_type_aliases(text, tree);
    index_file_aliases(index, uri, own);
    const parsing::AliasLookup aliases = [&own](const std::string& name, const std::string&) -> std::optional<AliasColumnArgs> {
        const auto it = own.find(name);
        if (it == own.end()) return std::nullopt;
        return it->second;
    };
    std::vector<ModelInfo> models = parsing::parse_python_file(text, tree, aliases);
    std::optional<MigrationInfo> migration = alembic::extract_migration(text, tree);

    index.file_texts.insert(uri, text);
    index.file_trees.insert(uri, tree);
    index_file_models(index, uri, models);
    if (migration) index_file_migrations(index, uri, *migration);

    std::vector<Diagnostic> found =
        rules::check_model_consistency(uri, models, index, rules::build_table_name_map(index, models));
    std::vector<Diagnostic> second = rules::check_model_practices(uri, models, index);
    found.insert(found.end(), second.begin(), second.end());
    if (migration) {
        const rules::MigrationEnvironments environments = rules::compute_migration_environments(index);
        std::vector<Diagnostic> third = rules::check_migration_rules(*migration, index, environments);
        found.insert(found.end(), third.begin(), third.end());
    }
    check_diagnostics(found);
    index.file_diagnostics.insert(uri, found);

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
        for (FeatureProbe probe : kFeatures) probe(Probe{index, uri, text, found, pos});
    }
    return 0;
}
