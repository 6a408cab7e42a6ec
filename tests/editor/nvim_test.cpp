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

// Runs the script on `file` in `root`; its output, or the failure.
tavrik::testing::ProcessResult run_script(const std::filesystem::path& nvim, const std::filesystem::path& root,
                                          const std::string& file) {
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
        "TAVRIK_NVIM_SERVER=" + std::string(TAVRIK_BINARY),
        "TAVRIK_NVIM_ROOT=" + root.string(),
        "TAVRIK_NVIM_FILE=" + file,
    };
    return tavrik::testing::run_process(nvim, options);
}

TEST(EditorNeovim, ShowsTheDiagnosticsOfAnOpenedModelFileAndEditsItWhereverItLies) {
    const std::string binary = TAVRIK_BINARY;
    if (binary.empty()) GTEST_SKIP() << "the build has no executable";
    const std::optional<std::filesystem::path> nvim = find_on_path("nvim");
    if (!nvim) GTEST_SKIP() << "nvim is not installed";

    // Neovim spells the URI of a path with "+" or a letter beyond ASCII
    // otherwise than tavrik ("proj+%c3%a9", not "proj%2B%C3%A9"): the
    // server must answer about the same file all the same, and name it as
    // the editor does.
    tavrik::testing::ScratchFolder copies;
    const std::filesystem::path roots[] = {TAVRIK_FIXTURES_DIR "/editor", copies.copy_fixture("editor", "proj+é")};
    for (const std::filesystem::path& root : roots) {
        SCOPED_TRACE(root.string());
        const tavrik::testing::ProcessResult result = run_script(*nvim, root, "models.py");
        ASSERT_EQ(result.status, 0) << result.standard_output << result.standard_error;
        // Line and byte column from 1: "crème brûlée" before the foreign key
        // moves it three bytes right of its UTF-16 column.
        EXPECT_EQ(result.standard_output,
                  "TVRK-E301 17:129 Foreign key references unknown table `owners`\n"
                  "TVRK-W101 9:7 Model `Note` has no __tablename__\n"
                  "rename models.py 1 as opened\n");
    }
}

}  // namespace
}  // namespace tavrik::editor
