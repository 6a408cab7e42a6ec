#include "cli/stats.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cli/schema.hpp"
#include "cli/text.hpp"
#include "pipeline/scan.hpp"
#include "rules/rules.hpp"
#include "util/utf8.hpp"

namespace tavrik::cli {

namespace {

template <typename PerModel>
uint64_t sum_over_models(const WorkspaceIndex& index, PerModel per_model) {
    uint64_t total = 0;
    index.file_models.for_each([&](const std::string&, const std::vector<ModelInfo>& models) {
        for (const ModelInfo& m : models) total += per_model(m);
    });
    return total;
}

}  // namespace

uint64_t count_workspace_columns(const WorkspaceIndex& index) {
    return sum_over_models(index, [](const ModelInfo& m) { return m.columns.size(); });
}

uint64_t count_workspace_relationships(const WorkspaceIndex& index) {
    return sum_over_models(index, [](const ModelInfo& m) { return m.relationships.size(); });
}

uint64_t count_workspace_foreign_keys(const WorkspaceIndex& index) {
    return sum_over_models(index, [](const ModelInfo& m) {
        return static_cast<uint64_t>(std::count_if(m.columns.begin(), m.columns.end(),
                                                   [](const auto& entry) { return entry.second.args.foreign_key.has_value(); }));
    });
}

WorkspaceStats compute_workspace_stats(const WorkspaceIndex& index, std::string workspace) {
    WorkspaceStats s;
    s.workspace = std::move(workspace);
    s.files_checked = index.file_texts.size();
    s.model_names = index.models_by_name.keys();
    std::sort(s.model_names.begin(), s.model_names.end());
    s.models = s.model_names.size();
    s.columns = count_workspace_columns(index);
    s.relationships = count_workspace_relationships(index);
    s.foreign_keys = count_workspace_foreign_keys(index);

    s.migration_heads = rules::compute_migration_environments(index).head_count();

    index.file_diagnostics.for_each([&](const std::string&, const std::vector<Diagnostic>& diagnostics) {
        for (const Diagnostic& d : diagnostics) {
            // A diagnostic without a code is counted nowhere.
            if (!d.code.empty()) ++s.findings_by_code[d.code];
        }
    });
    for (const auto& [code, count] : s.findings_by_code) s.total_findings += count;
    return s;
}

std::string format_stats_text(const WorkspaceStats& s) {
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
        if (length < 12) out.append(12 - length, ' ');
        out += fmt::format(" {}\n", count);
    }
    out += "  ─────────────\n";
    out += fmt::format("  Total        {}\n", s.total_findings);
    return out;
}

std::string format_stats_json(const WorkspaceStats& s) {
    nlohmann::json findings = nlohmann::json::object();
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
    const std::filesystem::path root = command_root(args.paths);
    const SharedIndex index = pipeline::build_workspace_index(root, pipeline::kBatchScan);
    const WorkspaceStats stats = compute_workspace_stats(*index, root.string());
    out << (args.format == "json" ? format_stats_json(stats) : format_stats_text(stats));
    out.flush();
    return 0;
}

}  // namespace tavrik::cli
