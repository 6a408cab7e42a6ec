/*
 * Builds a census of a scanned index, limited to the documents a `counted` predicate accepts, and
 * renders it as a text table or one JSON object. compute_workspace_stats fills a WorkspaceStats
 * through shared walks: sum_over_models adds a per-model number over every counted document, and
 * count_migration_heads matches each counted script's revision against its environment's heads.
 * run_stats_command checks the given paths, scans them, reports on `err` what could not be
 * checked, then computes the census with a predicate built from the named paths and prints it in
 * one format.
 */
#include "cli/stats.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cli/named_paths.hpp"
#include "cli/schema.hpp"
#include "cli/text.hpp"
#include "pipeline/scan.hpp"
#include "rules/rules.hpp"
#include "util/utf8.hpp"

namespace tavrik::cli {

namespace {

// An empty function counts every document; otherwise the predicate alone decides.
bool is_counted(const CountedDocuments& counted, const std::string& uri) { return !counted || counted(uri); }

// Adds `per_model(m)` for every model of every counted document; uncounted documents add nothing,
// and an index with no models gives 0.
template <typename PerModel>
uint64_t sum_over_models(const WorkspaceIndex& index, const CountedDocuments& counted, PerModel per_model) {
    uint64_t total = 0;
    index.file_models.for_each([&](const std::string& uri, const std::vector<ModelInfo>& models) {
        if (!is_counted(counted, uri)) return;
        for (const ModelInfo& m : models) total += per_model(m);
    });
    return total;
}

// The heads of every environment that a counted script declares; a
// revision declared twice in one environment is one head.
uint64_t count_migration_heads(const WorkspaceIndex& index, const CountedDocuments& counted) {
    const rules::MigrationEnvironments environments = rules::compute_migration_environments(index);
    // Keyed by environment and revision, so one revision declared by two scripts of an environment
    // counts once, while the same revision in two environments counts twice.
    std::set<std::pair<std::string, std::string>> heads;
    index.file_migrations.for_each([&](const std::string& uri, const MigrationInfo& migration) {
        // A script without a revision cannot name a head.
        if (!is_counted(counted, uri) || !migration.revision) return;
        // Environments are computed from the whole index, so whether a revision is a head depends
        // on every script; only which heads get counted follows `counted`.
        if (environments.of(migration.environment).heads.contains(*migration.revision)) {
            heads.emplace(migration.environment, *migration.revision);
        }
    });
    return heads.size();
}

}  // namespace

uint64_t count_workspace_columns(const WorkspaceIndex& index, const CountedDocuments& counted) {
    return sum_over_models(index, counted, [](const ModelInfo& m) { return m.columns.size(); });
}

uint64_t count_workspace_relationships(const WorkspaceIndex& index, const CountedDocuments& counted) {
    return sum_over_models(index, counted, [](const ModelInfo& m) { return m.relationships.size(); });
}

uint64_t count_workspace_foreign_keys(const WorkspaceIndex& index, const CountedDocuments& counted) {
    return sum_over_models(index, counted, [](const ModelInfo& m) {
        // Columns whose arguments carry a foreign key; count_if yields a signed count, hence the
        // cast to match the other sums.
        return static_cast<uint64_t>(std::count_if(m.columns.begin(), m.columns.end(),
                                                   [](const auto& entry) { return entry.second.args.foreign_key.has_value(); }));
    });
}

WorkspaceStats compute_workspace_stats(const WorkspaceIndex& index, std::string workspace,
                                       const CountedDocuments& counted) {
    WorkspaceStats s;
    s.workspace = std::move(workspace);
    // Every stored text of a counted document adds one, its models or findings aside.
    for (const std::string& uri : index.file_texts.keys()) s.files_checked += is_counted(counted, uri) ? 1 : 0;
    // A set, so a model name found in two files counts once: two files each declaring `User` with
    // 3 columns give models 1 but columns 6.
    std::set<std::string> names;
    index.file_models.for_each([&](const std::string& uri, const std::vector<ModelInfo>& models) {
        if (!is_counted(counted, uri)) return;
        for (const ModelInfo& m : models) names.insert(m.name);
    });
    // The set iterates in byte order, so model_names comes out sorted and `models` is its size.
    s.model_names.assign(names.begin(), names.end());
    s.models = s.model_names.size();
    s.columns = count_workspace_columns(index, counted);
    s.relationships = count_workspace_relationships(index, counted);
    s.foreign_keys = count_workspace_foreign_keys(index, counted);
    s.migration_heads = count_migration_heads(index, counted);

    index.file_diagnostics.for_each([&](const std::string& uri, const std::vector<Diagnostic>& diagnostics) {
        if (!is_counted(counted, uri)) return;
        for (const Diagnostic& d : diagnostics) {
            // A diagnostic without a code is counted nowhere.
            if (!d.code.empty()) ++s.findings_by_code[d.code];
        }
    });
    // Summed from the per-code map, so diagnostics without a code stay out of the total as well.
    for (const auto& [code, count] : s.findings_by_code) s.total_findings += count;
    return s;
}

std::string format_stats_text(const WorkspaceStats& s) {
    // Model names render as "(A, B)", or "none" when there are none.
    std::string names = "none";
    if (!s.model_names.empty()) {
        names = "(";
        for (std::size_t i = 0; i < s.model_names.size(); ++i) {
            if (i != 0) names += ", ";
            names += s.model_names[i];
        }
        names += ")";
    }
    std::string out =
        fmt::format("Workspace: {}   (checked {} files)\n\n", escape_for_line(s.workspace), s.files_checked);
    out += fmt::format("  Models           {:<5} {}\n", s.models, names);
    out += fmt::format("  Columns          {}\n", s.columns);
    out += fmt::format("  Relationships    {}\n", s.relationships);
    out += fmt::format("  Foreign keys     {}\n", s.foreign_keys);
    out += fmt::format("  Migration heads  {}\n", s.migration_heads);
    out += "\nFindings by code\n";
    if (s.findings_by_code.empty()) {
        out += "  none\n";
        return out;
    }
    for (const auto& [code, count] : s.findings_by_code) {
        // Padded by hand: fmt would measure display width, the table counts characters.
        const std::size_t length = util::char_count(code);
        out += "  " + code;
        // Pads the code to 12 characters; a code of 12 or more gets no padding, only the single
        // space before its count.
        if (length < 12) out.append(12 - length, ' ');
        out += fmt::format(" {}\n", count);
    }
    // A rule under the codes, then the total from total_findings.
    out += "  ─────────────\n";
    out += fmt::format("  Total        {}\n", s.total_findings);
    return out;
}

std::string format_stats_json(const WorkspaceStats& s) {
    nlohmann::json findings = nlohmann::json::object();
    // One member per code, its count as a number; with no findings the member is an empty object.
    for (const auto& [code, count] : s.findings_by_code) findings[code] = count;
    // nlohmann's objects keep their keys in byte order, the order the report wants.
    nlohmann::json report = {
        {"columns", s.columns},
        {"files_checked", s.files_checked},
        {"findings_by_code", std::move(findings)},
        {"foreign_keys", s.foreign_keys},
        {"migration_heads", s.migration_heads},
        {"models", s.models},
        {"relationships", s.relationships},
        {"total_findings", s.total_findings},
        {"workspace", s.workspace},
    };
    // A root path need not be valid UTF-8; its stray bytes become U+FFFD
    // instead of aborting the dump.
    return report.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

int run_stats_command(const StatsArgs& args, std::ostream& out, std::ostream& err) {
    if (auto missing = missing_path_error(args.paths)) {
        err << *missing << '\n';
        return 2;
    }
    const NamedPaths named = resolve_named_paths(args.paths);
    const pipeline::WorkspaceScan scan = scan_named_paths(named);
    const std::vector<NotChecked> not_checked = paths_not_checked(named, scan);
    write_not_checked(not_checked, err);
    const WorkspaceStats stats = compute_workspace_stats(
        *scan.index, named.project_root.string(), [&](const std::string& uri) { return named.covers_uri(uri); });
    // Any other format, the empty one included, gives the text table.
    out << (args.format == "json" ? format_stats_json(stats) : format_stats_text(stats));
    out.flush();
    // Status 2 when something was left unchecked, though the census of the rest was already
    // printed.
    return not_checked.empty() ? 0 : 2;
}

}  // namespace tavrik::cli
