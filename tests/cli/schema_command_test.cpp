/*
 * Drives run_schema_command through in-memory streams against scratch folders, then checks the
 * exit status, both streams and what ends up on disk. In the tested cases, status 0 means the text
 * was printed or written. Status 1 means the output could not be written, and status 2 means an
 * input path is missing. For the output file, the tests check its exact content, its mode and
 * owner, a symlink to it, a second hard link to it, and that nothing else is left in its folder.
 * write_file_atomically and command_root, which picks the project root from the given paths, are
 * also exercised directly.
 */
#include "cli/schema.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "../support/scratch_folder.hpp"

namespace tavrik::cli {
namespace {

namespace fs = std::filesystem;

// Exact mermaid text for a project with no models: an init directive, the erDiagram header and one
// mermaid comment line, each ending in a newline; tests compare it byte for byte.
constexpr const char* kEmptyMermaid =
    "%%{init: {'theme': 'base', 'themeVariables': {'fontSize': '14px'}}}%%\nerDiagram\n"
    "    %% No SQLAlchemy models found in workspace.\n";

using testing::ScratchFolder;

// Binary mode keeps the bytes exactly as written, so comparisons see line endings unchanged.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The temporary stream is flushed and closed at the end of the statement, so the file is complete
// before the next line runs.
void write_file(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Everything one call of the command produced: its exit status and the text sent to each stream.
struct CommandRun {
    int status;
    std::string out;
    std::string err;
};

// Builds the options in the order paths, format, output and passes string streams, so a test sees
// exactly what the command would print.
CommandRun run_command(const std::vector<fs::path>& paths, std::string_view format, const std::optional<fs::path>& output) {
    std::ostringstream out, err;
    const int status = run_schema_command({paths, std::string(format), output}, out, err);
    return {status, out.str(), err.str()};
}

// With no output path, the rendered text goes to the out stream unchanged, with nothing added
// before or after it.
TEST(RunSchemaCommand, PrintsTheRenderedTextAsItIs) {
    ScratchFolder project;
    const CommandRun r = run_command({project.root()}, "mermaid", std::nullopt);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kEmptyMermaid);
    EXPECT_EQ(r.err, "");
}

TEST(RunSchemaCommand, OutputReplacesTheFileWholeAndLeavesNothingElse) {
    ScratchFolder project, target;
    const fs::path out_file = target.root() / "schema.md";
    // 4096 bytes is far longer than the new text, so any old bytes left past the new end would
    // show in the read-back.
    write_file(out_file, std::string(4096, 'x'));
    // An uncommon mode on the old file lets the later check tell a carried-over mode from a
    // default one.
    fs::permissions(out_file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    const CommandRun r = run_command({project.root()}, "ascii", out_file);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(out_file), "No SQLAlchemy models found in workspace.\n");
    EXPECT_EQ(fs::status(out_file).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // Exactly one entry in the target folder: nothing else is left beside the output.
    EXPECT_EQ(std::distance(fs::directory_iterator(target.root()), fs::directory_iterator()), 1);
}

TEST(RunSchemaCommand, OutputThroughALinkReplacesWhatItPointsAt) {
    ScratchFolder project, target;
    write_file(target.root() / "real.md", "old");
    // The link target is relative, so it resolves against the link's own folder.
    fs::create_symlink("real.md", target.root() / "link.md");
    EXPECT_EQ(run_command({project.root()}, "ascii", target.root() / "link.md").status, 0);
    EXPECT_TRUE(fs::is_symlink(target.root() / "link.md"));
    EXPECT_EQ(read_file(target.root() / "real.md"), "No SQLAlchemy models found in workspace.\n");
}

// A file with a second hard link is written in place, so both names keep
// showing one file: a new file renamed over one name would split them. A
// failure of the last look leaves it as it was; no temporary file stays.
TEST(WriteFileAtomically, WritesAFileWithASecondHardLinkInPlace) {
    ScratchFolder project, target;
    const fs::path first = target.root() / "schema.md";
    const fs::path second = target.root() / "second.md";
    write_file(first, std::string(4096, 'x'));
    fs::create_hard_link(first, second);

    EXPECT_EQ(run_command({project.root()}, "ascii", second).status, 0);
    EXPECT_EQ(read_file(first), "No SQLAlchemy models found in workspace.\n");
    EXPECT_TRUE(fs::equivalent(first, second));
    // A callback that returns a text makes the call return that same text instead of nullopt, and
    // "other" is never written.
    EXPECT_EQ(write_file_atomically(first, "other", [] { return std::optional<std::string>("changed"); }),
              "changed");
    EXPECT_EQ(read_file(second), "No SQLAlchemy models found in workspace.\n");
    // Two links and two entries show that both names still refer to the one file.
    EXPECT_EQ(fs::hard_link_count(first), 2u);
    EXPECT_EQ(std::distance(fs::directory_iterator(target.root()), fs::directory_iterator()), 2);
}

TEST(WriteFileAtomically, KeepsTheOwnerOfTheReplacedFile) {
    if (::geteuid() != 0) GTEST_SKIP() << "changing a file's owner needs root";
    ScratchFolder target;
    const fs::path file = target.root() / "owned.py";
    write_file(file, "old");
    // The file is handed to a uid and gid other than root's, so the stat below can tell a kept
    // owner from one set by the root test process.
    ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
    // nullopt is the success result when no callback is given.
    EXPECT_EQ(write_file_atomically(file, "new"), std::nullopt);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(read_file(file), "new");
}

TEST(RunSchemaCommand, UnwritableOutputIsReportedWithStatusOne) {
    ScratchFolder project, target;
    write_file(target.root() / "plain", "keep");
    fs::create_directory(target.root() / "folder");
    // Three outputs that cannot be written for different reasons: a missing parent folder, a
    // parent that is a regular file, and a path that is itself a folder.
    const struct {
        const char* name;
        fs::path output;
    } cases[] = {
        {"folder that does not exist", target.root() / "missing" / "out.md"},
        {"parent that is a file", target.root() / "plain" / "out.md"},
        {"output that is a folder", target.root() / "folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CommandRun r = run_command({project.root()}, "mermaid", c.output);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        // The message starts with the output path and a colon-space, then carries a reason; the
        // size check needs at least one character besides the closing newline.
        const std::string prefix = "error: could not write to " + c.output.string() + ": ";
        EXPECT_EQ(r.err.rfind(prefix, 0), 0u) << r.err;
        EXPECT_GT(r.err.size(), prefix.size() + 1);
        EXPECT_EQ(r.err.back(), '\n');
    }
    // After all three failures the unrelated file still holds "keep" and the folder is still
    // empty, so no attempt leaves a partial file behind.
    EXPECT_EQ(read_file(target.root() / "plain"), "keep");
    EXPECT_EQ(std::distance(fs::directory_iterator(target.root() / "folder"), fs::directory_iterator()), 0);
}

TEST(RunSchemaCommand, ReadOnlyFolderKeepsTheOldFile) {
    // The superuser ignores folder permissions, so the refusal checked below would not happen.
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
    ScratchFolder project, target;
    write_file(target.root() / "schema.md", "old");
    // Read and search only: no entry in the folder can be added or removed, though schema.md
    // itself still has its owner write bit.
    fs::permissions(target.root(), fs::perms::owner_read | fs::perms::owner_exec);
    const CommandRun r = run_command({project.root()}, "graphviz", target.root() / "schema.md");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("error: could not write to " + (target.root() / "schema.md").string() + ": ", 0), 0u);
    // The old text survives the failed write.
    EXPECT_EQ(read_file(target.root() / "schema.md"), "old");
}

// The missing second path is caught before any output is written: the output file is never
// created, and the error names the path exactly as given.
TEST(RunSchemaCommand, MissingPathIsAnErrorWithStatusTwo) {
    ScratchFolder project;
    const fs::path missing = project.root() / "nowhere";
    const fs::path output = project.root() / "out.md";
    const CommandRun r = run_command({project.root(), missing}, "mermaid", output);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: path does not exist: " + missing.string() + "\n");
    EXPECT_FALSE(fs::exists(output));
}

// command_root uses only the first path and joins a relative one onto the current directory
// without normalising it; native() strings are compared, so "." and ".." must stay exactly as
// written.
TEST(CommandRoot, TakesTheFirstPathAgainstTheCurrentDirectory) {
    const fs::path cwd = fs::current_path();
    const struct {
        const char* name;
        std::vector<fs::path> paths;
        fs::path expected;
    } cases[] = {
        {"no path", {}, cwd},
        {"absolute", {"/srv/app", "other"}, "/srv/app"},
        {"dot kept", {"."}, cwd / "."},
        {"dot-dot kept", {"../app", "/ignored"}, cwd / "../app"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(command_root(c.paths).native(), c.expected.native());
    }
}

}  // namespace
}  // namespace tavrik::cli
