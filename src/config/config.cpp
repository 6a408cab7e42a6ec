#include "config/config.hpp"

#include <spdlog/spdlog.h>
#include <uriparser/Uri.h>

#include <cstdint>
#include <cstdio>
#include <memory>

#include "config/config_file.hpp"
#include "util/utf8.hpp"

namespace tavrik::config {

namespace {

// Configuration problems go to the log only; without a configured logger
// they are dropped.
void log_warning(const std::string& message) {
    if (auto logger = spdlog::get("tavrik::config")) logger->warn("{}", message);
}

// The whole file as UTF-8 text; nothing when it is absent, unreadable (a
// directory included), not valid UTF-8 or of 2 GiB or more.
std::optional<std::string> read_utf8_file(const std::filesystem::path& path) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) return std::nullopt;
    std::string text;
    char buffer[16384];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) text.append(buffer, n);
    if (std::ferror(file.get())) return std::nullopt;
    if (text.size() > static_cast<std::size_t>(INT32_MAX) || !util::is_valid_utf8(text)) return std::nullopt;
    return text;
}

Config merge_file(Config result, const FileReading& reading) {
    if (reading.warning) log_warning(*reading.warning);
    if (!reading.config) return result;
    return merge_config(std::move(result), *reading.config);
}

}  // namespace

Config load_config(const std::filesystem::path& root) {
    Config result;
    if (auto text = read_utf8_file(root / "pyproject.toml")) result = merge_file(std::move(result), read_pyproject_toml(*text));
    if (auto text = read_utf8_file(root / "tavrik.toml")) result = merge_file(std::move(result), read_tavrik_toml(*text));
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
