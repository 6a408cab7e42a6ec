// The workspace configuration: `tavrik.toml` and `[tool.tavrik]` of
// `pyproject.toml`, merged over the defaults.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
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

namespace tavrik::config {

// The workspace configuration of `root`: the defaults, then `[tool.tavrik]`
// of its `pyproject.toml`, then its `tavrik.toml`, each merged over the result
// so far. Blocking reads; never fails: a file that cannot be read is skipped
// silently, a file that does not parse or map is logged and skipped whole.
Config load_config(const std::filesystem::path& root);

// `overlay` merged over `base`: lists of paths and ignores are appended, set
// texts replace, `select` replaces unless it is exactly ["recommended"], and
// `severity` is merged by key with the overlay winning.
Config merge_config(Config base, Config overlay);

std::vector<std::string> default_select();
DiagnosticsConfig default_diagnostics_config();

// Whether the last segment of the URI's path, as written (escapes not
// decoded), is "tavrik.toml" or "pyproject.toml", in any directory.
bool is_config_file(std::string_view uri);

}  // namespace tavrik::config
