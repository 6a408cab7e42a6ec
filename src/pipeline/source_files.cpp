#include "pipeline/source_files.hpp"

#include <array>

#include "util/files.hpp"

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
    static constexpr std::array<std::string_view, 2> markers = {"from alembic", "import alembic"};
    for (std::string_view marker : markers) {
        if (text.find(marker) != std::string_view::npos) return true;
    }
    return false;
}

bool may_define_aliases(std::string_view text) { return text.find("Annotated") != std::string_view::npos; }

}  // namespace tavrik::pipeline
