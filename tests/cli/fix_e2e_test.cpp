// `check --fix` run as a process on a scratch copy of a small project: the
// exact report, standard error and exit status, and the exact bytes of every
// file of the project afterwards.
//
// The project has a safe fix in app/models.py and in app/shop.py (a wrong
// back_populates), two unsafe ones in app/models.py (a missing
// __tablename__ and a cascade without delete) and a finding no fix touches
// in app/shop.py. app/tags.py has a wrong back_populates on a line with
// "# noqa": its finding is never reported, so the line is left as it is.
// `--fix` applies exactly the fixes of the reported findings.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "e2e_support.hpp"

namespace tavrik::testing {
namespace {

namespace fs = std::filesystem;

std::string with_crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// One interpreter start for every Python file below `root`; a rejected file
// is named on standard error.
bool all_compile_as_python(const fs::path& root) {
    std::string command = "python3 -m py_compile";
    for (const auto& [relative, bytes] : files_under(root)) {
        if (relative.ends_with(".py")) command += " '" + (root / relative).string() + "'";
    }
    return std::system(command.c_str()) == 0;
}

TEST(FixEndToEnd, ReportAndFilesAfterTheFixes) {
    TAVRIK_REQUIRE_BINARY();
    struct Case {
        const char* name;
        std::string named;  // the path given to check, inside the project; empty: the project itself
        std::vector<std::string> flags;
        bool crlf;                           // every line end turned into CR LF before the run
        std::vector<std::string> read_only;  // mode 0444 before the run, in path order; they keep their bytes
        const char* report;                  // fix_e2e/reports/<report>.out
        const char* fixed;                   // the fixture folder the other files match afterwards
        int status;
        std::vector<std::string> untouched = {};  // outside the report: they keep their bytes
        // The read-only files the run has fixes for, in path order: each is named on standard error.
        std::vector<std::string> refused = read_only;
    };
    const Case cases[] = {
        {"safe fixes only", "", {"--fix"}, false, {}, "safe", "safe", 1},
        {"safe and unsafe fixes", "", {"--fix", "--unsafe"}, false, {}, "unsafe", "unsafe", 1},
        // The inserted __tablename__ line takes the file's CR LF as well.
        {"safe and unsafe fixes in CR LF files", "", {"--fix", "--unsafe"}, true, {}, "unsafe", "unsafe", 1},
        // The other files are still fixed and the project analysed again;
        // the unwritten file keeps its findings and adds nothing to Fixed.
        {"one read-only file", "", {"--fix"}, false, {"app/models.py"}, "read_only", "safe", 1},
        // Nothing written: the first analysis is the report. app/tags.py has
        // nothing to fix, so nothing is refused there.
        {"every file read-only",
         "",
         {"--fix"},
         false,
         {"app/models.py", "app/shop.py", "app/tags.py"},
         "all_read_only",
         "project",
         1,
         {},
         {"app/models.py", "app/shop.py"}},
        // Only the named file is reported, so only its findings are fixed.
        {"only app/models.py named", "app/models.py", {"--fix"}, false, {}, "models_named", "safe", 1,
         {"app/shop.py", "app/tags.py"}},
        {"only app/shop.py named", "app/shop.py", {"--fix"}, false, {}, "shop_named", "safe", 1,
         {"app/models.py", "app/tags.py"}},
    };
    // What each case leaves, gathered for one compile check at the end.
    ScratchFolder results;
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder scratch;
        const fs::path root = scratch.copy_fixture("fix_e2e/project", "project");
        const std::map<std::string, std::string> original = files_under(root);
        if (c.crlf) {
            for (const auto& [relative, bytes] : original) write_whole_file(root / relative, with_crlf(bytes));
        }
        for (const std::string& relative : c.read_only) fs::permissions(root / relative, fs::perms(0444));

        std::vector<std::string> args = {"check", c.named.empty() ? root.string() : (root / c.named).string()};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        const ProcessResult r = run_tavrik(args);

        std::string expected_errors;
        for (const std::string& relative : c.refused) {
            expected_errors += "error: could not write to " + (root / relative).string() + ": Permission denied\n";
        }
        const fs::path report = fixture_path(std::string("fix_e2e/reports/") + c.report + ".out");
        EXPECT_EQ(r.standard_output, read_whole_file(report));
        EXPECT_EQ(r.standard_error, expected_errors);
        EXPECT_EQ(r.status, c.status);

        std::map<std::string, std::string> expected = files_under(fixture_path(std::string("fix_e2e/") + c.fixed));
        for (const std::string& relative : c.read_only) expected[relative] = original.at(relative);
        for (const std::string& relative : c.untouched) expected[relative] = original.at(relative);
        if (c.crlf) {
            for (auto& [relative, bytes] : expected) bytes = with_crlf(bytes);
        }
        const std::map<std::string, std::string> after = files_under(root);
        EXPECT_EQ(after, expected);
        for (const std::string& relative : c.read_only) {
            EXPECT_EQ(fs::status(root / relative).permissions(), fs::perms(0444)) << relative;
        }
        const fs::path kept = results.path(std::to_string(++number));
        for (const auto& [relative, bytes] : after) write_whole_file(kept / relative, bytes);
    }
    EXPECT_TRUE(all_compile_as_python(results.root()));
}

// app/shop.py (one safe fix) moved out of the project and reached through a
// link inside it: a file link, or a link to the folder that holds it. The
// file outside is analysed but never written, and a line says so; its
// findings stay in the report, none of them fixable.
TEST(FixEndToEnd, NeverWritesOutsideTheProjectThroughALink) {
    TAVRIK_REQUIRE_BINARY();
    struct Case {
        const char* name;
        const char* link;    // inside the project
        const char* target;  // what the link names, inside the scratch folder
        const char* outside_file;
        const char* reported_as;  // the outside file's path in the project
    } cases[] = {
        {"a link to a file", "app/shop.py", "elsewhere/ext.py", "elsewhere/ext.py", "app/shop.py"},
        {"a link to a folder", "app/vendor", "elsewhere", "elsewhere/shop.py", "app/vendor/shop.py"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder scratch;
        const fs::path root = scratch.copy_fixture("fix_e2e/project", "project");
        const fs::path outside = scratch.path(c.outside_file);
        fs::create_directories(outside.parent_path());
        fs::rename(root / "app/shop.py", outside);
        fs::create_symlink(scratch.path(c.target), root / c.link);
        const std::string outside_before = read_whole_file(outside);

        const ProcessResult r = run_tavrik({"check", root.string(), "--fix"});

        const std::string shop = c.reported_as;
        const std::string shop_findings =
            shop + ":10:65: TVRK-W402 `Order.buyer.back_populates` should be \"orders\" but is \"purchases\"\n" +
            shop + ":16:5: TVRK-W201 Column `customer_id` is nullable but type is not Optional\n" + shop +
            ":17:61: TVRK-W403 Attribute `purchases` not found on `Customer`\n";
        const std::string tags_finding =
            "app/tags.py:10:63: TVRK-W402 `Book.shelf.back_populates` should be \"items\" but is \"volumes\"\n";
        // Findings are sorted by path: app/shop.py before app/tags.py, and
        // app/tags.py before app/vendor/shop.py.
        const bool shop_first = shop < std::string("app/tags.py");
        EXPECT_EQ(r.standard_output,
                  "app/models.py:9:7: TVRK-W101 Model `User` has no __tablename__\n"
                  "app/models.py:11:81: TVRK-W409 `delete-orphan` cascade requires `delete` or `all`\n"
                  "app/models.py:17:53: TVRK-E301 Foreign key references unknown table `users`\n" +
                      (shop_first ? shop_findings + tags_finding : tags_finding + shop_findings) +
                      "[*] 2 fixable with `--fix --unsafe`.\n"
                      "Found 7 problems (1 errors, 6 warnings) in 3 files (checked 3 files).\n"
                      "Fixed 1 problem; 7 remaining (2 fixable with --unsafe).\n");
        const fs::path real_scratch = fs::canonical(scratch.root());
        EXPECT_EQ(r.standard_error, "error: could not write to " + (root / c.reported_as).string() +
                                        ": its real path " + (real_scratch / c.outside_file).string() +
                                        " lies outside the project root " + (real_scratch / "project").string() +
                                        "\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(read_whole_file(outside), outside_before);
        EXPECT_TRUE(fs::is_symlink(root / c.link));
        EXPECT_EQ(read_whole_file(root / "app/models.py"), read_whole_file(fixture_path("fix_e2e/safe/app/models.py")));
        EXPECT_EQ(read_whole_file(root / "app/tags.py"), read_whole_file(fixture_path("fix_e2e/safe/app/tags.py")));
    }
}

// The number a report's "[*] N fixable ..." line gives (0 without the line).
std::size_t fixable_count(const std::string& report, std::string_view line_end) {
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("[*] ") && line.ends_with(line_end)) return std::stoul(line.substr(4));
    }
    return 0;
}

std::size_t occurrences(const std::string& text, std::string_view part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// What a report counts as fixable, in the summary and in the JSON `fix`
// members, is exactly what `--fix` (and `--fix --unsafe`) then fixes: a
// file `--fix` may not write, read-only or lying outside the project
// through a link, offers no fix.
TEST(FixEndToEnd, FixableCountIsWhatFixThenFixes) {
    TAVRIK_REQUIRE_BINARY();
    struct Case {
        const char* name;
        std::function<void(const ScratchFolder&, const fs::path&)> prepare;
        std::size_t safe;  // fixable with --fix
        std::size_t unsafe;
    };
    const Case cases[] = {
        {"every file writable", [](const ScratchFolder&, const fs::path&) {}, 2, 2},
        {"app/models.py read-only",
         [](const ScratchFolder&, const fs::path& root) { fs::permissions(root / "app/models.py", fs::perms(0444)); },
         1, 0},
        {"app/shop.py outside the project through a link",
         [](const ScratchFolder& scratch, const fs::path& root) {
             fs::create_directories(scratch.path("elsewhere"));
             fs::rename(root / "app/shop.py", scratch.path("elsewhere/shop.py"));
             fs::create_symlink(scratch.path("elsewhere/shop.py"), root / "app/shop.py");
         },
         1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool unsafe : {false, true}) {
            SCOPED_TRACE(unsafe ? "--fix --unsafe" : "--fix");
            ScratchFolder scratch;
            const fs::path root = scratch.copy_fixture("fix_e2e/project", "project");
            c.prepare(scratch, root);

            const ProcessResult report = run_tavrik({"check", root.string()});
            EXPECT_EQ(fixable_count(report.standard_output, "fixable with the `--fix` option."), c.safe);
            EXPECT_EQ(fixable_count(report.standard_output, "fixable with `--fix --unsafe`."), c.unsafe);
            const ProcessResult json = run_tavrik({"check", root.string(), "--reporter", "json"});
            EXPECT_EQ(occurrences(json.standard_output, R"("applicability": "safe")"), c.safe);
            EXPECT_EQ(occurrences(json.standard_output, R"("applicability": "unsafe")"), c.unsafe);

            std::vector<std::string> args = {"check", root.string(), "--fix"};
            if (unsafe) args.push_back("--unsafe");
            const ProcessResult fixed = run_tavrik(args);
            const std::size_t expected = c.safe + (unsafe ? c.unsafe : 0);
            const std::string fixed_line = "Fixed " + std::to_string(expected) + " problem" + (expected == 1 ? ";" : "s;");
            EXPECT_NE(fixed.standard_output.find("\n" + fixed_line), std::string::npos) << fixed.standard_output;
        }
    }
}

// As a normal user, `--fix` leaves a file the user may not write, or whose
// owner or group a new file could not keep, as it was, and says so; the
// report offers no fix for it, and the other files are fixed. The test runs
// as the superuser, which hands the run to the user "nobody", owner of the
// project but for app/models.py.
TEST(FixEndToEnd, LeavesAFileTheUserMayNotReplace) {
    TAVRIK_REQUIRE_BINARY();
    TAVRIK_REQUIRE_RUN_AS_NOBODY();
    for (const FileToReplace& c : kFilesNobodyMayNotReplace) {
        SCOPED_TRACE(c.name);
        ScratchFolder scratch;
        const fs::path root = scratch.copy_fixture("fix_e2e/project", "project");
        const std::map<std::string, std::string> original = files_under(root);
        ASSERT_EQ(::chown(scratch.root().c_str(), kNobody, kNogroup), 0);
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            ASSERT_EQ(::chown(entry.path().c_str(), kNobody, kNogroup), 0);
        }
        ASSERT_EQ(::chown(root.c_str(), kNobody, kNogroup), 0);
        const fs::path models = root / "app/models.py";
        ASSERT_EQ(::chown(models.c_str(), c.owner, c.group), 0);
        fs::permissions(models, c.mode);

        const ProcessResult r = run_tavrik_as(kNobody, kNogroup, {"check", root.string(), "--fix"});
        EXPECT_EQ(r.standard_output, read_whole_file(fixture_path("fix_e2e/reports/read_only.out")));
        EXPECT_EQ(r.standard_error, "error: could not write to " + models.string() + ": " + c.refusal + "\n");
        EXPECT_EQ(r.status, 1);
        std::map<std::string, std::string> expected = files_under(fixture_path("fix_e2e/safe"));
        expected["app/models.py"] = original.at("app/models.py");
        EXPECT_EQ(files_under(root), expected);
        struct stat info {};
        ASSERT_EQ(::stat(models.c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, c.owner);
        EXPECT_EQ(info.st_gid, c.group);
        EXPECT_EQ(info.st_mode & 07777, static_cast<unsigned>(c.mode));
    }
}

// A file whose name is as long as a folder entry may be is fixed like any
// other: its temporary file gets a short name beside it, and none stays.
TEST(FixEndToEnd, FixesAFileWithTheLongestNameAFolderAllows) {
    TAVRIK_REQUIRE_BINARY();
    const std::string shop = "shop" + std::string(248, '_') + ".py";
    ASSERT_EQ(shop.size(), 255u);
    ScratchFolder scratch;
    const fs::path root = scratch.copy_fixture("fix_e2e/project", "project");
    fs::rename(root / "app/shop.py", root / "app" / shop);

    const ProcessResult r = run_tavrik({"check", root.string(), "--fix"});
    std::string expected_report = read_whole_file(fixture_path("fix_e2e/reports/safe.out"));
    expected_report.replace(expected_report.find("app/shop.py"), 11, "app/" + shop);
    EXPECT_EQ(r.standard_output, expected_report);
    EXPECT_EQ(r.standard_error, "");
    EXPECT_EQ(r.status, 1);
    std::map<std::string, std::string> expected = files_under(fixture_path("fix_e2e/safe"));
    expected["app/" + shop] = expected.at("app/shop.py");
    expected.erase("app/shop.py");
    EXPECT_EQ(files_under(root), expected);
}

// A file with a second hard link is fixed where it is, whichever of its
// names the walk met first: a new file renamed over one name would leave the
// other on the old text, and the module the code imports unfixed.
TEST(FixEndToEnd, AFileWithASecondHardLinkIsFixedInPlace) {
    TAVRIK_REQUIRE_BINARY();
    for (const char* second : {"app/zz_link.py", "app/a_link.py"}) {
        SCOPED_TRACE(second);
        ScratchFolder scratch;
        const fs::path root = scratch.copy_fixture("fix_e2e/project", "project");
        fs::create_hard_link(root / "app/models.py", root / second);
        struct stat before {};
        ASSERT_EQ(::stat((root / "app/models.py").c_str(), &before), 0);

        const ProcessResult r = run_tavrik({"check", root.string(), "--fix"});
        EXPECT_EQ(r.standard_error, "");
        EXPECT_EQ(r.status, 1);
        std::map<std::string, std::string> expected = files_under(fixture_path("fix_e2e/safe"));
        expected[second] = expected.at("app/models.py");
        EXPECT_EQ(files_under(root), expected);
        struct stat after {};
        ASSERT_EQ(::stat((root / second).c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_nlink, 2u);
        EXPECT_EQ(after.st_mode, before.st_mode);
    }
}

// As a normal user, a file the user may write in a folder the user may not
// write cannot be replaced, since the new file is made in that folder: its
// fixes are not counted as fixable and `--fix` leaves it as it was, saying
// why. A file with a second hard link is written in place, which the folder
// need not allow.
TEST(FixEndToEnd, AFolderTheUserMayNotWriteKeepsItsFilesUnlessWrittenInPlace) {
    TAVRIK_REQUIRE_BINARY();
    TAVRIK_REQUIRE_RUN_AS_NOBODY();
    for (const bool hard_linked : {false, true}) {
        SCOPED_TRACE(hard_linked ? "app/models.py hard-linked" : "no hard link");
        ScratchFolder scratch;
        const fs::path root = scratch.copy_fixture("fix_e2e/project", "project");
        if (hard_linked) fs::create_hard_link(root / "app/models.py", root / "app/zz_link.py");
        const std::map<std::string, std::string> original = files_under(root);
        ASSERT_EQ(::chown(scratch.root().c_str(), kNobody, kNogroup), 0);
        ASSERT_EQ(::chown(root.c_str(), kNobody, kNogroup), 0);
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            ASSERT_EQ(::chown(entry.path().c_str(), kNobody, kNogroup), 0);
        }
        // The superuser's folder, which others may list and enter only.
        ASSERT_EQ(::chown((root / "app").c_str(), 0, 0), 0);
        fs::permissions(root / "app", fs::perms(0755));

        const ProcessResult report = run_tavrik_as(kNobody, kNogroup, {"check", root.string()});
        EXPECT_EQ(fixable_count(report.standard_output, "fixable with the `--fix` option."), hard_linked ? 1u : 0u);
        const ProcessResult r = run_tavrik_as(kNobody, kNogroup, {"check", root.string(), "--fix"});
        const std::string refusal = ": a new file cannot be made in its folder (Permission denied)\n";
        std::string expected_errors;
        if (!hard_linked) expected_errors += "error: could not write to " + (root / "app/models.py").string() + refusal;
        expected_errors += "error: could not write to " + (root / "app/shop.py").string() + refusal;
        EXPECT_EQ(r.standard_error, expected_errors);
        EXPECT_EQ(r.status, 1);
        if (!hard_linked) {
            EXPECT_EQ(r.standard_output, read_whole_file(fixture_path("fix_e2e/reports/all_read_only.out")));
        }
        std::map<std::string, std::string> expected = original;
        if (hard_linked) {
            expected["app/models.py"] = read_whole_file(fixture_path("fix_e2e/safe/app/models.py"));
            expected["app/zz_link.py"] = expected.at("app/models.py");
        }
        EXPECT_EQ(files_under(root), expected);
        fs::permissions(root / "app", fs::perms(0755));
    }
}

}  // namespace
}  // namespace tavrik::testing
