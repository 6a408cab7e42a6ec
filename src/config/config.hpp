// The workspace configuration: `tavrik.toml` and `[tool.tavrik]` of
// `pyproject.toml`, merged over the defaults.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tavrik {

struct DiagnosticsConfig {
    std::vector<std::string> select{"recommended"};
    std::vector<std::string> ignore;
    std::map<std::string, std::string> severity;

    bool operator==(const DiagnosticsConfig&) const = default;
};

struct Config {
    std::vector<std::string> model_paths;
    std::optional<std::string> alembic_path;
    std::optional<std::string> target_dialect;
    DiagnosticsConfig diagnostics;
    std::optional<std::string> log_level;
    std::optional<std::string> log_file;

    bool operator==(const Config&) const = default;
};

}  // namespace tavrik
