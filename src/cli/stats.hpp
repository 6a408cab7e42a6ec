// The `stats` subcommand: a census of a scanned project (files, models,
// columns, relationships, foreign keys, migration heads, findings by code)
// as an aligned text table or one JSON object.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_line.hpp"
#include "index/index.hpp"

namespace tavrik::cli {

struct WorkspaceStats {
    std::string workspace;                 // the scanned root as text
    uint64_t files_checked = 0;            // stored texts
    uint64_t models = 0;                   // distinct model class names
    std::vector<std::string> model_names;  // byte order
    uint64_t columns = 0;                  // over every model record, duplicates by name included
    uint64_t relationships = 0;
    uint64_t foreign_keys = 0;
    uint64_t migration_heads = 0;
    std::map<std::string, uint64_t> findings_by_code;  // byte order of the codes
    uint64_t total_findings = 0;

    bool operator==(const WorkspaceStats&) const = default;
};

// Which documents, by URI, a census counts; null counts every one.
using CountedDocuments = std::function<bool(const std::string& uri)>;

uint64_t count_workspace_columns(const WorkspaceIndex& index, const CountedDocuments& counted = {});
uint64_t count_workspace_relationships(const WorkspaceIndex& index, const CountedDocuments& counted = {});
uint64_t count_workspace_foreign_keys(const WorkspaceIndex& index, const CountedDocuments& counted = {});

// Every statistic of an already built index, over the documents `counted`
// takes: their texts, models and findings, and the heads their migration
// scripts declare (each environment's heads read from all its scripts). No
// selection or suppression applies to the findings.
WorkspaceStats compute_workspace_stats(const WorkspaceIndex& index, std::string workspace,
                                       const CountedDocuments& counted = {});

std::string format_stats_text(const WorkspaceStats& stats);
std::string format_stats_json(const WorkspaceStats& stats);

// The census of the named paths (the whole project without any), in the
// project found above them as `check` finds it. Returns the exit status: 0,
// or 2 when a given path does not exist or something could not be checked
// (said on `err`). Only the exact format "json" selects JSON.
int run_stats_command(const StatsArgs& args, std::ostream& out = std::cout, std::ostream& err = std::cerr);

}  // namespace tavrik::cli
