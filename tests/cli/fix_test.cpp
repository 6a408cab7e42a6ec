/*
 * Tests the writing side of `check --fix`: a fixture project is copied into a scratch folder (in
 * CR LF when asked), scanned with build_workspace_index, given the fixes every_fix gathers as
 * `check --fix` would, and passed to apply_check_fixes. The resulting tree is compared byte for
 * byte with an expected fixture folder and compiled with python3. Other cases cover files that
 * cannot be written (permissions, edits after the scan, a folder turned into a file), symbolic
 * links and mode bits, a file that changes between writing the fixed text and replacing the file,
 * and the rules apply_fix_edits uses to merge, drop or refuse edits.
 */
#include "cli/fix.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../support/scratch_folder.hpp"
#include "pipeline/scan.hpp"

namespace tavrik::cli {
namespace {

namespace fs = std::filesystem;
using testing::ScratchFolder;

const fs::path kFixtures = fs::path(TAVRIK_FIXTURES_DIR) / "fix";

// Binary mode keeps CR LF bytes as they are, so line ends can be compared exactly.
std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Each LF becomes CR LF and a CR already present is kept, so the input is expected to use LF only:
// "a\nb" gives "a\r\nb".
std::string with_crlf(const std::string& text) {
    std::string out;
    for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
}

// Every regular file below `root` by relative path, with its bytes, line ends
// turned into CR LF when asked.
std::map<std::string, std::string> files_under(const fs::path& root, bool crlf = false) {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        const std::string bytes = read_bytes(entry.path());
        // Keys are paths relative to root, so two trees can be compared as maps whatever folder
        // they live in.
        out[entry.path().lexically_relative(root).string()] = crlf ? with_crlf(bytes) : bytes;
    }
    return out;
}

// The fixture project copied into `tree`, in CR LF when asked.
void copy_project(const ScratchFolder& tree, bool crlf) {
    for (const auto& [relative, bytes] : files_under(kFixtures / "project", crlf)) tree.file(relative, bytes);
}

// One interpreter start for all files; a rejected file is named on standard error.
bool all_compile_as_python(const std::vector<fs::path>& files) {
    std::string command = "python3 -m py_compile";
    for (const fs::path& f : files) command += " '" + f.string() + "'";
    // The status is 0 only when every file compiled.
    return std::system(command.c_str()) == 0;
}

// The fix of every stored diagnostic that has one at the level asked for, as
// `check --fix` gathers them when nothing filters the report.
std::vector<FindingFix> every_fix(const WorkspaceIndex& index, bool apply_unsafe) {
    std::vector<FindingFix> fixes;
    std::vector<std::string> uris = index.file_diagnostics.keys();
    // Sorted so that fixes are gathered in a stable file order; apply_fix_edits keeps the first of
    // two overlapping edits, so this order decides which one wins.
    std::sort(uris.begin(), uris.end());
    for (const std::string& uri : uris) {
        const std::optional<features::FixDocument> document = features::load_fix_document(index, uri);
        if (!document) continue;
        // A file with no stored diagnostics yields an empty list and contributes nothing.
        for (const Diagnostic& d : index.file_diagnostics.get(uri).value_or(std::vector<Diagnostic>{})) {
            DiagnosticFix fix = fix_for_diagnostic(*document, d, index);
            // Safe fixes are always taken and Unsafe ones only when asked; any other applicability
            // is dropped.
            const bool wanted = fix.applicability == Applicability::Safe ||
                                (apply_unsafe && fix.applicability == Applicability::Unsafe);
            if (wanted) fixes.push_back({std::move(fix.uri), std::move(fix.edits)});
        }
    }
    return fixes;
}

FixOutcome run_fixes(const fs::path& root, bool apply_unsafe, std::ostream& err) {
    // A fresh scan with default options, so each call sees the files as they are now.
    const SharedIndex index = pipeline::build_workspace_index(root, pipeline::ScanOptions{});
    return apply_check_fixes(*index, root, every_fix(*index, apply_unsafe), err);
}

TEST(ApplyCheckFixes, WritesTheFixedFilesByteForByte) {
    struct Case {
        const char* name;
        bool apply_unsafe;
        bool crlf;
        const char* expected_folder;
        std::size_t fixed;
        std::size_t files_written;
    };
    // Safe: a wrong back_populates in models.py and in shop.py; the other
    // W402 of each file would rewrite a value to itself and has no fix.
    // Unsafe adds two table names (one one-line class gets none) and two
    // cascades; a relationship without back_populates is left as it is.
    const Case cases[] = {
        {"safe fixes", false, false, "safe", 2, 2},
        {"safe and unsafe fixes", true, false, "unsafe", 6, 4},
        {"safe and unsafe fixes in CR LF files", true, true, "unsafe", 6, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder tree;
        copy_project(tree, c.crlf);
        std::ostringstream err;
        const FixOutcome outcome = run_fixes(tree.root(), c.apply_unsafe, err);
        EXPECT_EQ(err.str(), "");
        EXPECT_EQ(outcome.fixed, c.fixed);
        EXPECT_EQ(outcome.files_written, c.files_written);
        const auto fixed_files = files_under(tree.root());
        // The expected folder is converted as well, so both sides use the same line ends.
        EXPECT_EQ(fixed_files, files_under(kFixtures / c.expected_folder, c.crlf));

        std::vector<fs::path> written;
        for (const auto& [relative, bytes] : fixed_files) written.push_back(tree.path(relative));
        // Every file in the tree is compiled, including the files no fix touched.
        EXPECT_TRUE(all_compile_as_python(written));
    }
}

TEST(ApplyCheckFixes, ReportsAFileItCannotReplaceAndLeavesItAsItIs) {
    struct Case {
        const char* name;
        std::function<void(const ScratchFolder&)> after_scan;
        std::vector<std::string> unwritable;  // in the order of the error lines
        std::string reason;
        std::size_t fixed;
    };
    const Case cases[] = {
        {"no write bit for anyone",
         [](const ScratchFolder& t) { fs::permissions(t.path("app/models.py"), fs::perms(0444)); },
         {"app/models.py"},
         "Permission denied",
         1},
        {"changed since the scan",
         [](const ScratchFolder& t) {
             // Appending after the scan makes the file differ from the text the index analysed,
             // which is what refuses the write.
             std::ofstream(t.path("app/models.py"), std::ios::binary | std::ios::app) << "# edited\n";
         },
         {"app/models.py"},
         "the file changed since it was checked",
         1},
        {"folder replaced by a file",
         [](const ScratchFolder& t) {
             // With "app" now a regular file, both paths below it fail as not a directory, so
             // nothing is fixed.
             fs::rename(t.path("app"), t.path("app.moved"));
             t.file("app", "not a folder\n");
         },
         {"app/models.py", "app/shop.py"},
         "Not a directory",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder tree;
        copy_project(tree, false);
        // Scans before the change, so the index still holds the text as it was before after_scan
        // ran.
        const SharedIndex index = pipeline::build_workspace_index(tree.root(), pipeline::ScanOptions{});
        c.after_scan(tree);
        const auto before = files_under(tree.root());

        std::ostringstream err;
        const FixOutcome outcome = apply_check_fixes(*index, tree.root(), every_fix(*index, false), err);
        std::string expected_err;
        for (const std::string& relative : c.unwritable) {
            expected_err += "error: could not write to " + tree.path(relative).string() + ": " + c.reason + "\n";
        }
        EXPECT_EQ(err.str(), expected_err);
        EXPECT_EQ(outcome.fixed, c.fixed);
        EXPECT_EQ(outcome.files_written, c.fixed);
        const auto after = files_under(tree.root());
        for (const std::string& relative : c.unwritable) {
            // Paths that were gone before the fixes ran, as in the folder case, have nothing to
            // compare.
            if (before.count(relative) != 0) {
                EXPECT_EQ(after.at(relative), before.at(relative)) << relative;
            }
        }
        // No temporary file stays behind.
        EXPECT_EQ(after.size(), before.size());
    }
}

TEST(ApplyCheckFixes, KeepsSymbolicLinksAndPermissionBits) {
    // models.py is also reached through a second link in its own folder,
    // which the scan does not list again; shop.py lives outside the scanned
    // folder behind a link and is left alone.
    ScratchFolder tree;
    for (const auto& [relative, bytes] : files_under(kFixtures / "project")) {
        tree.file("root/" + relative, bytes);
    }
    tree.dir("elsewhere");
    // shop.py is moved outside the scanned root and replaced by a relative link to it.
    fs::rename(tree.path("root/app/shop.py"), tree.path("elsewhere/shop.py"));
    tree.link("root/app/shop.py", "../../elsewhere/shop.py");
    tree.link("root/app/alias.py", "models.py");
    // An unusual mode, so the check below tells whether the rewritten file kept its bits.
    fs::permissions(tree.path("root/app/models.py"), fs::perms(0640));

    const std::string outside_before = read_bytes(tree.path("elsewhere/shop.py"));

    std::ostringstream err;
    const FixOutcome outcome = run_fixes(tree.path("root"), false, err);
    // Canonical because the scratch folder may sit behind a link, and the error names the resolved
    // paths.
    const fs::path real = fs::canonical(tree.root());
    EXPECT_EQ(err.str(), "error: could not write to " + tree.path("root/app/shop.py").string() + ": its real path " +
                             (real / "elsewhere/shop.py").string() + " lies outside the project root " +
                             (real / "root").string() + "\n");
    // Only models.py is fixed: alias.py is not scanned again, and shop.py is refused.
    EXPECT_EQ(outcome.fixed, 1u);
    EXPECT_EQ(outcome.files_written, 1u);

    EXPECT_TRUE(fs::is_symlink(tree.path("root/app/shop.py")));
    EXPECT_TRUE(fs::is_symlink(tree.path("root/app/alias.py")));
    EXPECT_EQ(read_bytes(tree.path("elsewhere/shop.py")), outside_before);
    EXPECT_EQ(read_bytes(tree.path("root/app/models.py")), read_bytes(kFixtures / "safe/app/models.py"));
    EXPECT_EQ(fs::status(tree.path("root/app/models.py")).permissions(), fs::perms(0640));
    // No temporary file stays behind in either folder.
    auto names_in = [](const fs::path& folder) {
        std::set<std::string> names;
        // Lists the folder itself, so a leftover temporary file of any name would be caught.
        for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
        return names;
    };
    EXPECT_EQ(names_in(tree.path("elsewhere")), std::set<std::string>{"shop.py"});
    EXPECT_EQ(names_in(tree.path("root/app")),
              (std::set<std::string>{"alias.py", "labels.py", "library.py", "models.py", "shop.py"}));
}

// The file is compared once more after the fixed text is written out and
// right before it replaces the file: an edit made in between is kept.
TEST(WriteFixedFile, LeavesAFileThatChangesWhileTheFixIsWritten) {
    const std::string analysed = "a = 1\n";
    const std::string fixed = "a = 2\n";
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> meanwhile;
        FixWrite result;
        std::string failure;
        std::string left;  // the file's text afterwards
    };
    const Case cases[] = {
        {"nothing happens meanwhile", [](const fs::path&) {}, FixWrite::Written, "", fixed},
        {"a line appended meanwhile",
         [](const fs::path& p) { std::ofstream(p, std::ios::binary | std::ios::app) << "b = 3\n"; },
         FixWrite::Failed, "the file changed since it was checked", analysed + "b = 3\n"},
        {"the file rewritten meanwhile",
         [](const fs::path& p) { std::ofstream(p, std::ios::binary | std::ios::trunc) << "c = 4\n"; },
         FixWrite::Failed, "the file changed since it was checked", "c = 4\n"},
        {"the file removed meanwhile", [](const fs::path& p) { fs::remove(p); }, FixWrite::Failed,
         "No such file or directory", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder tree;
        const fs::path file = tree.file("models.py", analysed);
        std::string failure;
        // The callback runs after the fixed text is written out and before it replaces the file,
        // so each case can change the file in that gap.
        const FixWrite result = write_fixed_file(file, analysed, fixed, failure, [&] { c.meanwhile(file); });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(failure, c.failure);
        EXPECT_EQ(read_bytes(file), c.left);
        // No temporary file stays behind.
        const auto names = files_under(tree.root());
        // After a removal no file may be left at all, not even the temporary one.
        EXPECT_EQ(names.size(), c.left.empty() ? 0u : 1u);
    }
}

TEST(ApplyFixEdits, AppliesEachEditOnceAndNeverTwoThatOverlap) {
    using features::TextEdit;
    // Start line, start column, end line and end column, all zero-based, then the new text.
    auto edit = [](uint32_t sl, uint32_t sc, uint32_t el, uint32_t ec, std::string text) {
        return TextEdit{{{sl, sc}, {el, ec}}, std::move(text)};
    };
    struct Case {
        const char* name;
        std::string text;
        std::vector<TextEdit> edits;
        std::string expected;
        std::size_t applied;
        std::vector<bool> accepted;  // per edit: it went in, or an exact duplicate did
    };
    const Case cases[] = {
        {"positions of the original text, whatever the order", "abc\ndef\n",
         {edit(0, 1, 0, 2, "B"), edit(1, 0, 1, 0, "> "), edit(0, 0, 0, 0, "# ")}, "# aBc\n> def\n", 3,
         {true, true, true}},
        {"exact duplicate", "abc\n", {edit(0, 1, 0, 2, "B"), edit(0, 1, 0, 2, "B")}, "aBc\n", 1, {true, true}},
        {"overlap: the first gathered wins", "abcdef\n", {edit(0, 1, 0, 4, "X"), edit(0, 3, 0, 5, "Y")}, "aXef\n", 1,
         {true, false}},
        {"insertion inside a replacement", "abcdef\n", {edit(0, 4, 0, 4, "Y"), edit(0, 1, 0, 5, "X")}, "abcdYef\n",
         1, {true, false}},
        {"two insertions at one place", "abc\n", {edit(0, 1, 0, 1, "X"), edit(0, 1, 0, 1, "Y")}, "aXbc\n", 1,
         {true, false}},
        {"insertion where a replacement ends", "abc\n", {edit(0, 0, 0, 2, "X"), edit(0, 2, 0, 2, "Y")}, "XYc\n", 2,
         {true, true}},
        {"no change to the text", "a = 'x'\n", {edit(0, 4, 0, 7, "'x'")}, "a = 'x'\n", 0, {false}},
        {"no-op does not block a real edit", "a = 'x'\n", {edit(0, 4, 0, 7, "'x'"), edit(0, 4, 0, 7, "'y'")},
         "a = 'y'\n", 1, {false, true}},
        {"column past the end of a CR LF line", "ab\r\ncd\r\n", {edit(0, 9, 0, 9, "!")}, "ab!\r\ncd\r\n", 1, {true}},
        {"column past the end of a lone-CR line", "ab\rcd\r", {edit(1, 9, 1, 9, "!")}, "ab\rcd!\r", 1, {true}},
        {"second line of lone-CR lines", "ab\rcd\ref", {edit(1, 0, 1, 2, "X")}, "ab\rX\ref", 1, {true}},
        {"line past the end of the text", "ab", {edit(5, 0, 5, 0, "\nc")}, "ab\nc", 1, {true}},
        {"edit across lines", "ab\ncd\nef\n", {edit(0, 1, 2, 1, "X")}, "aXf\n", 1, {true}},
        {"end before start", "abc\n", {edit(0, 2, 0, 1, "X")}, "abc\n", 0, {false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // applied counts edits that changed the text; accepted has one entry per given edit, in
        // the order given.
        const EditedText result = apply_fix_edits(c.text, c.edits);
        EXPECT_EQ(result.text, c.expected);
        EXPECT_EQ(result.applied, c.applied);
        EXPECT_EQ(result.accepted, c.accepted);
    }
}

}  // namespace
}  // namespace tavrik::cli
