#include "pipeline/source_files.hpp"

#include <sys/stat.h>

#include <array>

#include "alembic/extractor.hpp"
#include "index/index.hpp"
#include "util/files.hpp"
#include "util/paths.hpp"

namespace tavrik::pipeline {

std::optional<std::string> read_python_source(const std::filesystem::path& path) {
    util::FileRead read = util::read_regular_file(path);
    if (!read.content || !is_valid_utf8(*read.content)) return std::nullopt;
    return std::move(read.content);
}

bool has_model_marker(std::string_view text) {
    static constexpr std::array<std::string_view, 5> markers = {
        "from sqlalchemy", "import sqlalchemy", "Mapped[", "mapped_column", "DeclarativeBase"};
    for (std::string_view marker : markers) {
        if (text.find(marker) != std::string_view::npos) return true;
    }
    return false;
}

bool has_migration_marker(std::string_view text) {
    // A script that imports nothing still assigns `down_revision`; which
    // files are scripts after all is the extraction's to say.
    return alembic::mentions_alembic_import(text) || text.find("down_revision") != std::string_view::npos;
}

std::string find_migration_environment(const std::string& uri) {
    const std::optional<std::filesystem::path> script = util::file_uri_to_path(uri);
    if (!script) return {};
    for (std::filesystem::path folder = script->parent_path();; folder = folder.parent_path()) {
        struct stat info {};
        if (::stat((folder / "env.py").c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            return util::path_to_file_uri(folder).value_or(std::string());
        }
        if (folder == folder.parent_path()) return {};
    }
}

bool may_define_aliases(std::string_view text) { return text.find("Annotated") != std::string_view::npos; }

}  // namespace tavrik::pipeline
