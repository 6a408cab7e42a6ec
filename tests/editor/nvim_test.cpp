// A real editor as the client: headless Neovim with its built-in LSP client
// opens a model file of a fixture folder with tavrik as the server, and the
// diagnostics it shows are checked exactly. Skipped when `nvim` is not on
// PATH or the build has no executable.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>

#include "../support/scratch_folder.hpp"
#include "../support/process.hpp"

namespace tavrik::editor {
namespace {

std::optional<std::filesystem::path> find_on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return std::nullopt;
    std::istringstream folders(path);
    for (std::string folder; std::getline(folders, folder, ':');) {
        if (folder.empty()) continue;
        const std::filesystem::path candidate = std::filesystem::path(folder) / name;
        std::error_code ec;
        if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

TEST(EditorNeovim, ShowsTheDiagnosticsOfAnOpenedModelFile) {
    const std::string binary = TAVRIK_BINARY;
    if (binary.empty()) GTEST_SKIP() << "the build has no executable";
    const std::optional<std::filesystem::path> nvim = find_on_path("nvim");
    if (!nvim) GTEST_SKIP() << "nvim is not installed";

    // A home of its own: no user configuration, shada or swap files leak in
    // or out.
    tavrik::testing::ScratchFolder home;
    const std::filesystem::path script =
        std::filesystem::path(TAVRIK_FIXTURES_DIR).parent_path() / "editor" / "nvim_diagnostics.lua";
    tavrik::testing::ProcessOptions options;
    options.args = {"--headless", "--clean", "-n", "-i", "NONE", "-u", "NONE", "-c", "luafile " + script.string()};
    options.environment = {
        "PATH=" + std::string(std::getenv("PATH")),
        "HOME=" + home.root().string(),
        "XDG_CONFIG_HOME=" + home.path("config").string(),
        "XDG_DATA_HOME=" + home.path("data").string(),
        "XDG_STATE_HOME=" + home.path("state").string(),
        "XDG_CACHE_HOME=" + home.path("cache").string(),
        "TAVRIK_NVIM_SERVER=" + binary,
        "TAVRIK_NVIM_ROOT=" TAVRIK_FIXTURES_DIR "/editor",
        "TAVRIK_NVIM_FILE=models.py",
    };
    const tavrik::testing::ProcessResult result = tavrik::testing::run_process(*nvim, options);
    ASSERT_EQ(result.status, 0) << result.standard_output << result.standard_error;
    // Line and byte column from 1: "crème brûlée" before the foreign key
    // moves it three bytes right of its UTF-16 column.
    EXPECT_EQ(result.standard_output,
              "TVRK-E301 17:129 Foreign key references unknown table `owners`\n"
              "TVRK-W101 9:7 Model `Note` has no __tablename__\n");
}

}  // namespace
}  // namespace tavrik::editor
