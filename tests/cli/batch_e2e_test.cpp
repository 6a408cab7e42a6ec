// The `schema` and `stats` commands run as processes on a fixture folder.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.hpp"

namespace tavrik::testing {
namespace {

namespace fs = std::filesystem;

std::string expected_output(const std::string& name) {
    return read_whole_file(fixture_path("cli/expected/" + name + ".out"));
}

TEST(SchemaEndToEnd, EachFormatOnStandardOutput) {
    TAVRIK_REQUIRE_BINARY();
    const std::string library = fixture_path("cli/library").string();
    struct Case {
        std::vector<std::string> args;
        const char* expected;
    } cases[] = {
        {{"schema", library}, "schema.mermaid"},
        {{"schema", library, "--format", "mermaid"}, "schema.mermaid"},
        {{"schema", library, "--format=graphviz"}, "schema.graphviz"},
        {{"schema", library, "--format", "ascii"}, "schema.ascii"},
        {{"schema", library, "--format", "dot"}, "schema.mermaid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const ProcessResult r = run_tavrik(c.args);
        EXPECT_EQ(r.standard_output, expected_output(c.expected));
        EXPECT_EQ(r.standard_error, "");
        EXPECT_EQ(r.status, 0);
    }
}

TEST(SchemaEndToEnd, OutputFileIsWrittenOrTheFailureReported) {
    TAVRIK_REQUIRE_BINARY();
    ScratchFolder scratch;
    ProcessOptions in_scratch;
    in_scratch.working_directory = scratch.root();
    const std::string library = fixture_path("cli/library").string();

    ProcessResult r = run_tavrik({"schema", library, "--format", "ascii", "--output", "er.txt"}, in_scratch);
    EXPECT_EQ(r.standard_output, "");
    EXPECT_EQ(r.standard_error, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_whole_file(scratch.path("er.txt")), expected_output("schema.ascii"));

    r = run_tavrik({"schema", library, "--output", "missing/er.md"}, in_scratch);
    EXPECT_EQ(r.standard_output, "");
    EXPECT_EQ(r.standard_error, "error: could not write to missing/er.md: No such file or directory\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(fs::exists(scratch.path("missing")));
}

// A node of the same device as /dev/null in `folder`. As the superuser a
// wrong replacement would hit the system's own /dev/null, so the test makes
// its own node; others cannot replace anything in /dev and use the real one.
std::optional<fs::path> null_device(const ScratchFolder& folder) {
    if (::geteuid() != 0) return fs::path("/dev/null");
    const fs::path node = folder.path("null");
    if (::mknod(node.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) != 0) return std::nullopt;
    return node;
}

// What is read from the FIFO at `path` until its writer closes it; the read
// end is open before this returns, so a writer never blocks.
class FifoReader {
public:
    explicit FifoReader(const fs::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {
        thread_ = std::thread([this] {
            char buffer[4096];
            // Before a writer comes a read finds nothing; poll waits for the
            // first bytes or the writer's end. The wait's bound guards
            // against a hang and measures nothing.
            while (true) {
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, 30000) <= 0) break;
                const ssize_t n = ::read(fd_, buffer, sizeof buffer);
                if (n <= 0) break;
                text_.append(buffer, static_cast<std::size_t>(n));
            }
        });
    }
    ~FifoReader() {
        if (thread_.joinable()) thread_.join();
        ::close(fd_);
    }
    std::string text() {
        thread_.join();
        return text_;
    }

private:
    int fd_;
    std::string text_;
    std::thread thread_;
};

TEST(SchemaEndToEnd, OutputReplacesOnlyRegularFilesAndWritesOtherTargetsInPlace) {
    TAVRIK_REQUIRE_BINARY();
    ScratchFolder scratch;
    ProcessOptions in_scratch;
    in_scratch.working_directory = scratch.root();
    const std::string library = fixture_path("cli/library").string();
    const std::string schema = expected_output("schema.ascii");
    const auto run = [&](const std::string& output) {
        return run_tavrik({"schema", library, "--format", "ascii", "--output", output}, in_scratch);
    };
    const auto type_of = [](const fs::path& p) { return fs::symlink_status(p).type(); };

    // A link, and a link to a link, to a regular file: the file is replaced,
    // the links stay.
    write_whole_file(scratch.path("files/real.txt"), "old");
    fs::create_symlink("files/real.txt", scratch.path("link.txt"));
    fs::create_symlink("link.txt", scratch.path("link-to-link.txt"));
    for (const char* output : {"link.txt", "link-to-link.txt"}) {
        SCOPED_TRACE(output);
        write_whole_file(scratch.path("files/real.txt"), "old");
        const ProcessResult r = run(output);
        EXPECT_EQ(r.standard_error, "");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(type_of(scratch.path(output)), fs::file_type::symlink);
        EXPECT_EQ(read_whole_file(scratch.path("files/real.txt")), schema);
    }

    // A FIFO, directly and through a link, is written and stays a FIFO.
    ASSERT_EQ(::mkfifo(scratch.path("pipe").c_str(), 0600), 0);
    fs::create_symlink("pipe", scratch.path("pipe-link"));
    for (const char* output : {"pipe", "pipe-link"}) {
        SCOPED_TRACE(output);
        FifoReader reader(scratch.path("pipe"));
        const ProcessResult r = run(output);
        EXPECT_EQ(r.standard_error, "");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(reader.text(), schema);
        EXPECT_EQ(type_of(scratch.path("pipe")), fs::file_type::fifo);
    }

    // A character device, directly and through a link, stays one.
    if (const std::optional<fs::path> null = null_device(scratch)) {
        fs::create_symlink(*null, scratch.path("null-link"));
        for (const std::string& output : {null->string(), std::string("null-link")}) {
            SCOPED_TRACE(output);
            const ProcessResult r = run(output);
            EXPECT_EQ(r.standard_error, "");
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(type_of(*null), fs::file_type::character);
            EXPECT_EQ(type_of(scratch.path("null-link")), fs::file_type::symlink);
        }
    } else {
        ADD_FAILURE() << "could not make a device node: " << std::strerror(errno);
    }

    // Standard output by its name, through the same link to /proc that
    // /dev/stdout is (made here, so that a wrong replacement could only ever
    // replace this link): the schema arrives on the pipe.
    fs::create_symlink("/proc/self/fd/1", scratch.path("stdout"));
    const ProcessResult to_stdout = run("stdout");
    EXPECT_EQ(to_stdout.standard_output, schema);
    EXPECT_EQ(to_stdout.standard_error, "");
    EXPECT_EQ(to_stdout.status, 0);
    EXPECT_EQ(type_of(scratch.path("stdout")), fs::file_type::symlink);

    // A dangling link writes the file it names and stays a link; one whose
    // folder is missing, or a loop of links, is an error.
    fs::create_symlink("files/made.txt", scratch.path("dangling.txt"));
    fs::create_symlink("missing/er.txt", scratch.path("broken.txt"));
    fs::create_symlink("loop", scratch.path("loop"));
    ProcessResult r = run("dangling.txt");
    EXPECT_EQ(r.standard_error, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(type_of(scratch.path("dangling.txt")), fs::file_type::symlink);
    EXPECT_EQ(read_whole_file(scratch.path("files/made.txt")), schema);
    r = run("broken.txt");
    EXPECT_EQ(r.standard_error, "error: could not write to broken.txt: No such file or directory\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(type_of(scratch.path("broken.txt")), fs::file_type::symlink);
    r = run("loop");
    EXPECT_EQ(r.standard_error, "error: could not write to loop: Too many levels of symbolic links\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(type_of(scratch.path("loop")), fs::file_type::symlink);

    // Nothing but what the test made: no temporary file is left anywhere.
    std::set<std::string> names;
    for (const char* folder : {"", "files"}) {
        for (const auto& entry : fs::directory_iterator(scratch.path(folder))) {
            names.insert((fs::path(folder) / entry.path().filename()).string());
        }
    }
    std::set<std::string> expected = {"files", "files/real.txt", "files/made.txt", "link.txt", "link-to-link.txt",
                                      "pipe", "pipe-link", "stdout", "dangling.txt", "broken.txt", "loop"};
    if (::geteuid() == 0) expected.insert("null");
    expected.insert("null-link");
    EXPECT_EQ(names, expected);
}

TEST(StatsEndToEnd, TextAndJson) {
    TAVRIK_REQUIRE_BINARY();
    const std::string library = fixture_path("cli/library").string();
    struct Case {
        std::vector<std::string> args;
        const char* expected;
    } cases[] = {
        {{"stats", library}, "stats.text"},
        {{"stats", library, "--output-format", "text"}, "stats.text"},
        {{"stats", library, "--output-format", "JSON"}, "stats.text"},
        {{"stats", library, "--output-format", "json"}, "stats.json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const ProcessResult r = run_tavrik(c.args);
        std::string expected = expected_output(c.expected);
        expected.replace(expected.find("@WORKSPACE@"), 11, library);
        EXPECT_EQ(r.standard_output, expected);
        EXPECT_EQ(r.standard_error, "");
        EXPECT_EQ(r.status, 0);
    }
}

TEST(BatchEndToEnd, MissingPathIsAnError) {
    TAVRIK_REQUIRE_BINARY();
    const std::string library = fixture_path("cli/library").string();
    const std::vector<std::string> cases[] = {
        {"check", "nowhere"},
        {"check", library, "nowhere"},
        {"schema", "nowhere"},
        {"schema", library, "nowhere", "--output", "x.md"},
        {"stats", "nowhere", "--output-format", "json"},
    };
    for (const std::vector<std::string>& args : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const ProcessResult r = run_tavrik(args);
        EXPECT_EQ(r.standard_output, "");
        EXPECT_EQ(r.standard_error, "error: path does not exist: nowhere\n");
        EXPECT_EQ(r.status, 2);
    }
}

}  // namespace
}  // namespace tavrik::testing
