/*
 * Tests how configuration is loaded from a project root. load_config reads pyproject.toml (its
 * [tool.tavrik] table) and tavrik.toml and merges them over the defaults, while merge_config and
 * is_config_file are checked alone. Most tests are tables of cases: each builds a fresh scratch
 * folder, writes or fakes the two files, and compares the Config it gets back. Warnings are
 * checked through a LogCapture that registers the "tavrik::config" logger before load_config runs
 * and drops it afterwards, so each case sees only its own warnings.
 */
#include "config/config.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <functional>

#include "../support/scratch_folder.hpp"

namespace tavrik::config {
namespace {

// Starts from a default Config and applies `change`, so an expected value reads as "the defaults
// except these fields".
Config with(const std::function<void(Config&)>& change) {
    Config c;
    change(c);
    return c;
}

// Collects what the configuration loader logs while it lives.
class LogCapture {
public:
    // The ring buffer keeps only the last 64 messages. spdlog refuses a second logger of the same
    // name, so only one LogCapture may be alive at a time.
    LogCapture() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64)) {
        spdlog::register_logger(std::make_shared<spdlog::logger>("tavrik::config", sink_));
    }
    // Dropping the logger from the registry lets the next case's capture register the name again.
    ~LogCapture() { spdlog::drop("tavrik::config"); }
    // Keeps only warn-level messages, in the order they were logged, and copies each payload into
    // its own string.
    std::vector<std::string> warnings() const {
        std::vector<std::string> out;
        for (const auto& msg : sink_->last_raw())
            if (msg.level == spdlog::level::warn) out.emplace_back(msg.payload.data(), msg.payload.size());
        return out;
    }

private:
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

// A missing optional means that file is not created. warning_prefixes must match the captured
// warnings one for one, in order, each as a prefix.
struct LoadCase {
    const char* name;
    std::optional<std::string> pyproject;
    std::optional<std::string> tavrik;
    Config expected;
    std::vector<std::string> warning_prefixes;
};

// Later values from tavrik.toml win over pyproject.toml, and pyproject.toml wins over the
// defaults. A select equal to the default ["recommended"] leaves an earlier select in place, while
// an empty list does replace it. A file that fails to parse, has a wrong type or is not UTF-8
// counts as absent, and the other file still applies.
TEST(LoadConfig, MergesTheTwoFilesOverTheDefaults) {
    const LoadCase cases[] = {
        {"neither file", std::nullopt, std::nullopt, Config{}, {}},
        {"select all kept when tavrik.toml has no select", "[tool.tavrik.diagnostics]\nselect = [\"all\"]\n",
         "log_level = \"info\"\n", with([](Config& c) {
             c.diagnostics.select = {"all"};
             c.log_level = "info";
         }),
         {}},
        {"select recommended cannot restore the default", "[tool.tavrik.diagnostics]\nselect = [\"all\"]\n",
         "[diagnostics]\nselect = [\"recommended\"]\n", with([](Config& c) { c.diagnostics.select = {"all"}; }), {}},
        {"an empty select replaces", "[tool.tavrik.diagnostics]\nselect = [\"all\"]\n",
         "[diagnostics]\nselect = []\n", with([](Config& c) { c.diagnostics.select = {}; }), {}},
        {"lists append and texts replace",
         "[tool.tavrik]\nmodel_paths = [\"a\"]\nalembic_path = \"one\"\ntarget_dialect = \"sqlite\"\n"
         "[tool.tavrik.diagnostics]\nignore = [\"TVRK-W101\", \"TVRK-2xx\"]\n"
         "severity = { TVRK-W101 = \"error\", TVRK-E102 = \"hint\" }\n",
         "model_paths = [\"a\", \"b\"]\nalembic_path = \"two\"\n"
         "[diagnostics]\nignore = [\"TVRK-W101\"]\nseverity = { TVRK-W101 = \"warning\" }\n",
         with([](Config& c) {
             // Lists are appended without removing duplicates: pyproject's {"a"} followed by
             // tavrik's {"a", "b"} gives {"a", "a", "b"}.
             c.model_paths = {"a", "a", "b"};
             c.alembic_path = "two";
             c.target_dialect = "sqlite";
             // ignore is appended the same way, so TVRK-W101 appears twice.
             c.diagnostics.ignore = {"TVRK-W101", "TVRK-2xx", "TVRK-W101"};
             // severity merges key by key: tavrik.toml's TVRK-W101 = "warning" replaces "error",
             // and TVRK-E102 from pyproject.toml stays.
             c.diagnostics.severity = {{"TVRK-W101", "warning"}, {"TVRK-E102", "hint"}};
         }),
         {}},
        {"syntax error in tavrik.toml keeps pyproject values", "[tool.tavrik]\nalembic_path = \"db\"\n",
         "alembic_path = \"other\"\nlog_level = [\n", with([](Config& c) { c.alembic_path = "db"; }),
         {"tavrik.toml parse error: "}},
        {"wrong type in pyproject drops the whole file",
         "[tool.tavrik]\nalembic_path = \"db\"\n[tool.tavrik.diagnostics]\nselect = \"all\"\n",
         "log_file = \"x.log\"\n", with([](Config& c) { c.log_file = "x.log"; }),
         {"pyproject.toml [tool.tavrik] parse error: invalid type"}},
        {"both files rejected", "[tool.tavrik\n", "x = 1\nx = 2\n", Config{},
         {"pyproject.toml TOML parse error: ", "tavrik.toml parse error: "}},
        {"pyproject without tool.tavrik is no error", "[project]\nname = \"app\"\n", std::nullopt, Config{}, {}},
        {"select at the top level is an unknown key", std::nullopt, "select = [\"all\"]\n", Config{}, {}},
        {"file that is not UTF-8 is skipped with a warning", "[tool.tavrik]\nalembic_path = \"db\xff\"\n",
         "alembic_path = \"ok\"\n", with([](Config& c) { c.alembic_path = "ok"; }),
         {"pyproject.toml skipped: not valid UTF-8"}},
        {"overlong and surrogate encodings are not UTF-8", std::nullopt,
         "log_level = \"\xc0\xaf\"\nlog_file = \"\xed\xa0\x80\"\n", Config{},
         {"tavrik.toml skipped: not valid UTF-8"}},
    };
    // The capture is created after the files are written and before loading, so only the loader's
    // own warnings are collected.
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        testing::ScratchFolder folder;
        if (c.pyproject) folder.file("pyproject.toml", *c.pyproject);
        if (c.tavrik) folder.file("tavrik.toml", *c.tavrik);
        LogCapture log;
        EXPECT_EQ(load_config(folder.root()), c.expected);
        const std::vector<std::string> warnings = log.warnings();
        // ASSERT stops the case before the prefix loop could index past either vector.
        ASSERT_EQ(warnings.size(), c.warning_prefixes.size());
        for (std::size_t i = 0; i < warnings.size(); ++i)
            EXPECT_TRUE(warnings[i].starts_with(c.warning_prefixes[i])) << warnings[i];
    }
}

// No LogCapture is alive here, so load_config runs with no "tavrik::config" logger registered. The
// nested sub/tavrik.toml is ignored, a directory named pyproject.toml is skipped, and a
// wrong-typed log_level rejects tavrik.toml; a root that does not exist gives the defaults too.
TEST(LoadConfig, ReadsOnlyTheRootAndSurvivesWithoutLogger) {
    testing::ScratchFolder folder;
    std::filesystem::create_directories(folder.root() / "sub");
    folder.file("sub/tavrik.toml", "log_level = \"debug\"\n");
    std::filesystem::create_directories(folder.root() / "pyproject.toml");  // a directory: unreadable as a file
    folder.file("tavrik.toml", "log_level = 3\n");
    EXPECT_EQ(load_config(folder.root()), Config{});
    EXPECT_EQ(load_config(folder.root() / "missing"), Config{});
}

// A configuration file is read only when it is a regular file (links
// followed) of at most 8 MiB. A FIFO would block the reader for ever and a
// device such as /dev/zero never ends; a file that is not UTF-8 is no TOML:
// each is skipped with a warning, and the other file still counts.
TEST(LoadConfig, SpecialAndHugeFilesAreSkippedWithAWarning) {
    const std::string pyproject = "[tool.tavrik]\nalembic_path = \"db\"\n";
    const std::string tavrik = "log_level = \"info\"\n";
    // Doubling from 10 bytes stops at the first size above 8 MiB: 10 × 2^19 = 5,242,880 is still
    // at most 8,388,608, so one more doubling ends at 10,485,760 bytes.
    std::string huge = "# padding\n";
    while (huge.size() <= 8u * 1024 * 1024) huge += huge;
    // make builds the case's folder; warnings must equal the captured warnings exactly, not by
    // prefix.
    struct Case {
        const char* name;
        std::function<void(testing::ScratchFolder&)> make;
        Config expected;
        std::vector<std::string> warnings;
    };
    const Case cases[] = {
        {"tavrik.toml a FIFO",
         [&](testing::ScratchFolder& t) {
             t.file("pyproject.toml", pyproject);
             t.fifo("tavrik.toml");
         },
         with([](Config& c) { c.alembic_path = "db"; }), {"tavrik.toml skipped: not a regular file"}},
        {"pyproject.toml a FIFO",
         [&](testing::ScratchFolder& t) {
             t.fifo("pyproject.toml");
             t.file("tavrik.toml", tavrik);
         },
         with([](Config& c) { c.log_level = "info"; }), {"pyproject.toml skipped: not a regular file"}},
        {"links to endless and empty devices",
         [&](testing::ScratchFolder& t) {
             // /dev/null is not a regular file, so even an empty device is skipped with a warning.
             t.link("pyproject.toml", "/dev/null");
             t.link("tavrik.toml", "/dev/zero");
         },
         Config{}, {"pyproject.toml skipped: not a regular file", "tavrik.toml skipped: not a regular file"}},
        {"a socket",
         [&](testing::ScratchFolder& t) {
             t.file("pyproject.toml", pyproject);
             t.socket("tavrik.toml");
         },
         with([](Config& c) { c.alembic_path = "db"; }), {"tavrik.toml skipped: not a regular file"}},
        {"larger than 8 MiB",
         [&](testing::ScratchFolder& t) {
             t.file("pyproject.toml", pyproject + huge);
             t.file("tavrik.toml", tavrik);
         },
         with([](Config& c) { c.log_level = "info"; }), {"pyproject.toml skipped: larger than 8 MiB"}},
        {"links to regular files are followed",
         [&](testing::ScratchFolder& t) {
             t.file("real/pyproject.toml", pyproject);
             // One link has a relative target and the other a target built through t.path; both
             // must be followed.
             t.link("pyproject.toml", "real/pyproject.toml");
             t.file("real/tavrik.toml", tavrik);
             t.link("tavrik.toml", t.path("real/tavrik.toml"));
         },
         with([](Config& c) {
             c.alembic_path = "db";
             c.log_level = "info";
         }),
         {}},
        {"a dangling link is a missing file", [&](testing::ScratchFolder& t) { t.link("tavrik.toml", "gone.toml"); },
         Config{}, {}},
        {"tavrik.toml saved as UTF-16",
         [&](testing::ScratchFolder& t) {
             t.file("pyproject.toml", pyproject);
             // The length argument keeps the embedded NUL bytes, which a plain C string would cut
             // off at the first zero.
             t.file("tavrik.toml", std::string("\xff\xfel\0o\0g\0_\0", 10));
         },
         with([](Config& c) { c.alembic_path = "db"; }), {"tavrik.toml skipped: not valid UTF-8"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::ScratchFolder tree;
        c.make(tree);
        LogCapture log;
        EXPECT_EQ(load_config(tree.root()), c.expected);
        // Compared whole, unlike the prefix check of the first table.
        EXPECT_EQ(log.warnings(), c.warnings);
    }
}

// Merging a default Config over a base returns the base unchanged, field for field.
TEST(MergeConfig, EmptyOverlayChangesNothing) {
    const Config base = with([](Config& c) {
        c.model_paths = {"m"};
        c.log_file = "f";
        c.diagnostics.select = {"TVRK-W204"};
        c.diagnostics.severity = {{"TVRK-W101", "error"}};
    });
    EXPECT_EQ(merge_config(base, Config{}), base);
    EXPECT_EQ(default_diagnostics_config().select, default_select());
    EXPECT_EQ(default_select(), std::vector<std::string>{"recommended"});
}

// Only the exact, case-sensitive last path segment counts. Query and fragment are ignored, a
// percent-escaped dot is not decoded, a trailing slash or an extra suffix rejects the URI, and the
// empty string is no config file.
TEST(ConfigFileUri, LastPathSegmentNamesAConfigFile) {
    const std::pair<const char*, bool> cases[] = {
        {"file:///work/app/pyproject.toml", true},
        {"file:///work/app/tavrik.toml", true},
        {"file:///work/app/sub/dir/pyproject.toml", true},
        {"file:///work/app/pyproject.toml?version=2#top", true},
        {"file:///work/app/tavrik%2Etoml", false},
        {"file:///work/app/Tavrik.toml", false},
        {"file:///work/app/pyproject.toml.bak", false},
        {"file:///work/app/tavrik.toml/", false},
        {"file:///work/app/models.py", false},
        {"", false},
    };
    for (const auto& [uri, expected] : cases) {
        SCOPED_TRACE(uri);
        EXPECT_EQ(is_config_file(uri), expected);
    }
}

}  // namespace
}  // namespace tavrik::config
