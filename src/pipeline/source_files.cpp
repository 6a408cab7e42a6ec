#include "pipeline/source_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "alembic/extractor.hpp"
#include "index/index.hpp"

namespace tavrik::pipeline {

namespace {

// Closes the descriptor on every path out of the reader.
struct FileDescriptor {
    int fd = -1;
    ~FileDescriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// Reads until end of file. The size from fstat fills the text without a
// reallocation; the file may still grow while it is read, so reading goes on
// until the system reports the end.
bool read_all(int fd, std::size_t size_hint, std::string& out) {
    out.resize(size_hint);
    std::size_t filled = 0;
    while (filled < out.size()) {
        ssize_t n = ::read(fd, out.data() + filled, out.size() - filled);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            out.resize(filled);
            return true;
        }
        filled += static_cast<std::size_t>(n);
    }
    std::array<char, 4096> chunk;
    for (;;) {
        ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        out.append(chunk.data(), static_cast<std::size_t>(n));
    }
}

}  // namespace

std::optional<std::string> read_python_source(const std::filesystem::path& path) {
    // Looking before opening keeps FIFOs and devices closed; the check after
    // opening catches a file swapped for one in between.
    struct stat before {};
    if (::stat(path.c_str(), &before) != 0 || !S_ISREG(before.st_mode)) return std::nullopt;

    FileDescriptor file;
    file.fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (file.fd < 0) return std::nullopt;
    struct stat opened {};
    if (::fstat(file.fd, &opened) != 0 || !S_ISREG(opened.st_mode)) return std::nullopt;

    std::string text;
    std::size_t hint = opened.st_size > 0 ? static_cast<std::size_t>(opened.st_size) : 0;
    if (!read_all(file.fd, hint, text)) return std::nullopt;
    if (!is_valid_utf8(text)) return std::nullopt;
    return text;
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
    const std::optional<std::filesystem::path> script = file_uri_to_path(uri);
    if (!script) return {};
    for (std::filesystem::path folder = script->parent_path();; folder = folder.parent_path()) {
        struct stat info {};
        if (::stat((folder / "env.py").c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            return path_to_file_uri(folder).value_or(std::string());
        }
        if (folder == folder.parent_path()) return {};
    }
}

bool may_define_aliases(std::string_view text) { return text.find("Annotated") != std::string_view::npos; }

}  // namespace tavrik::pipeline
