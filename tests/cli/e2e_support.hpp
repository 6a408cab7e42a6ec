// Shared pieces of the end-to-end tests: running the built program, the
// fixture projects, whole-file reads and writes.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "../support/fixtures.hpp"
#include "../support/process.hpp"
#include "../support/scratch_folder.hpp"

namespace tavrik::testing {

inline std::string read_whole_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every regular file below `root` by relative path, with its bytes.
inline std::map<std::string, std::string> files_under(const std::filesystem::path& root) {
    std::map<std::string, std::string> out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        out[entry.path().lexically_relative(root).string()] = read_whole_file(entry.path());
    }
    return out;
}

// The projects whose findings `--fix` repairs, under the fixture folder: the
// command line and the server must agree on what each offers and fixes.
inline constexpr const char* kFixProjects[] = {
    "fix/project",
    "fix_e2e/project",
    "fix_cases/keyword_splat/project",
    "fix_cases/non_literal/project",
    "fix_cases/self_referential/project",
    "fix_cases/same_name/project",
    "fix_cases/absent_counterpart/project",
    "fix_cases/absent_counterpart_elsewhere/project",
    "fix_cases/shared_partner/project",
    "fix_cases/prefixed_literals/project",
};

inline void write_whole_file(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// Golden outputs: fixture files that hold a command's exact output, such as
// the reports under check/expected. With TAVRIK_UPDATE_GOLDEN=1 in the
// environment the tests write what the program printed over them instead of
// comparing; review the change with `git diff tests/fixtures` and commit it
// with the change that caused it. Nobody edits them by hand.
inline bool updating_golden_outputs() {
    const char* value = std::getenv("TAVRIK_UPDATE_GOLDEN");
    return value != nullptr && std::string_view(value) == "1";
}

// Expects `actual` to be the golden output `golden` (relative to the fixture
// folder), or writes it there when golden outputs are being updated.
inline void expect_golden(const std::string& actual, std::string_view golden) {
    const std::filesystem::path path = fixture_path(golden);
    if (updating_golden_outputs()) {
        write_whole_file(path, actual);
        return;
    }
    EXPECT_EQ(actual, read_whole_file(path))
        << "differs from the golden output " << path.string()
        << "; if the change is intended, rerun with TAVRIK_UPDATE_GOLDEN=1 to rewrite it and review `git diff`";
}

// Runs the built program with `args` (after the program name).
inline ProcessResult run_tavrik(std::vector<std::string> args, ProcessOptions options = {}) {
    options.args = std::move(args);
    return run_process(tavrik_binary(), options);
}

// Whether user `uid` may start the program where it lies: a checkout in a
// folder only its owner may enter hides it from every other user.
inline bool user_may_run_tavrik(uid_t uid, gid_t gid) {
    const pid_t child = ::fork();
    if (child == 0) {
        const bool may = ::setgroups(0, nullptr) == 0 && ::setresgid(gid, gid, gid) == 0 &&
                         ::setresuid(uid, uid, uid) == 0 && ::access(tavrik_binary().c_str(), X_OK) == 0;
        ::_exit(may ? 0 : 1);
    }
    int status = 0;
    while (child >= 0 && ::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return child >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs the built program as user `uid` and group `gid`, in no other group:
// a forked child of this process gives up the superuser's rights and starts
// it, then hands back what it saw. Only the superuser may do this; a child
// that could not change its user answers with status -1.
inline ProcessResult run_tavrik_as(uid_t uid, gid_t gid, std::vector<std::string> args,
                                   ProcessOptions options = {}) {
    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0) return {"", "pipe2 failed", -1};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        int status = 1;
        try {
            if (::setgroups(0, nullptr) == 0 && ::setresgid(gid, gid, gid) == 0 && ::setresuid(uid, uid, uid) == 0) {
                const ProcessResult r = run_tavrik(std::move(args), std::move(options));
                std::string message = std::to_string(r.status) + '\n' + std::to_string(r.standard_output.size()) +
                                      '\n' + r.standard_output + r.standard_error;
                std::string_view rest = message;
                while (!rest.empty()) {
                    const ssize_t n = ::write(channel[1], rest.data(), rest.size());
                    if (n <= 0) break;
                    rest.remove_prefix(static_cast<std::size_t>(n));
                }
                status = rest.empty() ? 0 : 1;
            }
        } catch (...) {
        }
        ::_exit(status);
    }
    ::close(channel[1]);
    std::string message;
    char buffer[65536];
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) != 0;) {
        if (n > 0) message.append(buffer, static_cast<std::size_t>(n));
        else if (errno != EINTR) break;
    }
    ::close(channel[0]);
    int child_status = 0;
    while (child >= 0 && ::waitpid(child, &child_status, 0) < 0 && errno == EINTR) {
    }
    ProcessResult result;
    std::istringstream in(message);
    std::size_t output_size = 0;
    if (child < 0 || !WIFEXITED(child_status) || WEXITSTATUS(child_status) != 0 ||
        !(in >> result.status >> output_size) || in.get() != '\n') {
        return {"", "could not run as user " + std::to_string(uid), -1};
    }
    const std::size_t start = static_cast<std::size_t>(in.tellg());
    result.standard_output = message.substr(start, output_size);
    result.standard_error = message.substr(std::min(message.size(), start + output_size));
    return result;
}

// The user and group the tests that run as the superuser hand a run to.
inline constexpr uid_t kNobody = 65534;
inline constexpr gid_t kNogroup = 65534;

// Skips the calling test unless this process may hand a run to the user
// "nobody" (only the superuser may) and that user may start the program.
#define TAVRIK_REQUIRE_RUN_AS_NOBODY()                                                                  \
    do {                                                                                                \
        if (::geteuid() != 0) GTEST_SKIP() << "files of another owner need the superuser to make";       \
        if (!::tavrik::testing::user_may_run_tavrik(::tavrik::testing::kNobody, ::tavrik::testing::kNogroup)) \
            GTEST_SKIP() << "user nobody cannot reach the program here";                               \
    } while (false)

// A file, in a folder of the user "nobody", that a run as that user is to
// replace: its owner, group and mode, and the reason the program gives for
// leaving it as it was.
struct FileToReplace {
    const char* name;
    uid_t owner;
    gid_t group;
    std::filesystem::perms mode;
    const char* refusal;  // empty: the file may be replaced after all
};

inline const std::vector<FileToReplace> kFilesNobodyMayNotReplace = {
    {"the superuser's, readable by all", 0, 0, std::filesystem::perms(0644), "Permission denied"},
    {"the superuser's, writable by all", 0, 0, std::filesystem::perms(0666), "its owner (user 0) could not be kept"},
    {"the user's, in another group, writable by the group", kNobody, 0, std::filesystem::perms(0664),
     "its group (group 0) could not be kept"},
};

// Skips the calling test when the build made no program to run.
#define TAVRIK_REQUIRE_BINARY()                                                                   \
    do {                                                                                          \
        if (::tavrik::testing::tavrik_binary().empty()) GTEST_SKIP() << "the program is not built"; \
    } while (false)

// Removes the ANSI escape sequences ("ESC [ ... letter") of a text.
inline std::string without_escapes(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
            i += 2;
            while (i < text.size() && !(text[i] >= '@' && text[i] <= '~')) ++i;
            continue;
        }
        out += text[i];
    }
    return out;
}

}  // namespace tavrik::testing
