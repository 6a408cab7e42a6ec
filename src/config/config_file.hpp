// Maps the TOML text of `pyproject.toml` and `tavrik.toml` onto a Config:
// accepted shapes, key matching, type checks and the warning of a rejected file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "config/config.hpp"

namespace tavrik::config {

// What one configuration file gives: the record it maps onto, or nothing.
// A file that is rejected also carries the warning to log for it.
struct FileReading {
    std::optional<Config> config;
    std::optional<std::string> warning;

    bool operator==(const FileReading&) const = default;
};

// The `[tool.tavrik]` value of a `pyproject.toml` text. A document without
// that value contributes nothing and is no error.
FileReading read_pyproject_toml(std::string_view text);

// The top-level table of a `tavrik.toml` text; errors name their place.
FileReading read_tavrik_toml(std::string_view text);

}  // namespace tavrik::config
