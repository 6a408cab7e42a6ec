#include "config/config.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <uriparser/Uri.h>

#include "config/config_file.hpp"
#include "util/files.hpp"
#include "util/utf8.hpp"

namespace tavrik::config {

namespace {

// Configuration problems go to the log only; without a configured logger
// they are dropped.
void log_warning(const std::string& message) {
    if (auto logger = spdlog::get("tavrik::config")) logger->warn("{}", message);
}

// Configuration files are small; anything larger is not one.
constexpr std::size_t kMaxConfigBytes = 8 * 1024 * 1024;

// The whole file named `name` in `root` as UTF-8 text. Nothing, silently,
// when it is absent or unreadable (a directory included); nothing, with a
// warning, when it is a FIFO, socket or device (which could block the reader
// or never end), larger than kMaxConfigBytes, or not valid UTF-8 (a file
// saved as UTF-16, say).
std::optional<std::string> read_config_file(const std::filesystem::path& root, std::string_view name) {
    util::FileRead read = util::read_regular_file(root / name, kMaxConfigBytes);
    if (read.failure == util::FileReadFailure::NotRegular) {
        log_warning(fmt::format("{} skipped: not a regular file", name));
    } else if (read.failure == util::FileReadFailure::TooLarge) {
        log_warning(fmt::format("{} skipped: larger than {} MiB", name, kMaxConfigBytes / (1024 * 1024)));
    }
    if (!read.content) return std::nullopt;
    if (!util::is_valid_utf8(*read.content)) {
        log_warning(fmt::format("{} skipped: not valid UTF-8", name));
        return std::nullopt;
    }
    return std::move(read.content);
}

Config merge_file(Config result, const FileReading& reading) {
    if (reading.warning) log_warning(*reading.warning);
    if (!reading.config) return result;
    return merge_config(std::move(result), *reading.config);
}

}  // namespace

Config load_config(const std::filesystem::path& root) {
    Config result;
    if (auto text = read_config_file(root, "pyproject.toml")) result = merge_file(std::move(result), read_pyproject_toml(*text));
    if (auto text = read_config_file(root, "tavrik.toml")) result = merge_file(std::move(result), read_tavrik_toml(*text));
    return result;
}

Config merge_config(Config base, Config overlay) {
    Config out = std::move(base);
    for (std::string& p : overlay.model_paths) out.model_paths.push_back(std::move(p));
    auto replace_when_set = [](std::optional<std::string>& into, std::optional<std::string>& from) {
        if (from) into = std::move(from);
    };
    replace_when_set(out.alembic_path, overlay.alembic_path);
    replace_when_set(out.target_dialect, overlay.target_dialect);
    replace_when_set(out.log_level, overlay.log_level);
    replace_when_set(out.log_file, overlay.log_file);

    DiagnosticsConfig& d = out.diagnostics;
    DiagnosticsConfig& o = overlay.diagnostics;
    // A missing `select` reads as the default, so the default never overrides
    // an earlier source's selection; an empty list does.
    if (o.select != default_select()) d.select = std::move(o.select);
    for (std::string& entry : o.ignore) d.ignore.push_back(std::move(entry));
    for (auto& [code, level] : o.severity) d.severity.insert_or_assign(code, std::move(level));
    return out;
}

std::vector<std::string> default_select() { return {"recommended"}; }

DiagnosticsConfig default_diagnostics_config() { return DiagnosticsConfig{}; }

bool is_config_file(std::string_view uri) {
    if (uri.empty()) return false;
    UriUriA parsed;
    const char* error_pos = nullptr;
    if (uriParseSingleUriExA(&parsed, uri.data(), uri.data() + uri.size(), &error_pos) != URI_SUCCESS) return false;
    std::string_view last;
    for (const UriPathSegmentA* s = parsed.pathHead; s != nullptr; s = s->next) {
        const char* first = s->text.first;
        const char* after = s->text.afterLast;
        last = (first != nullptr && after != nullptr) ? std::string_view(first, static_cast<std::size_t>(after - first))
                                                      : std::string_view();
    }
    const bool named = last == "tavrik.toml" || last == "pyproject.toml";
    uriFreeUriMembersA(&parsed);
    return named;
}

}  // namespace tavrik::config
