// The `schema` and `stats` commands run as processes on a fixture folder.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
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
        expect_golden(r.standard_output, "cli/expected/" + std::string(c.expected) + ".out");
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

// An `--output` naming a descriptor (by /dev, by /proc, or through a link
// to one) is written through that descriptor as the shell set it up: with
// `>>` the schema is appended, and neither what the file held nor what the
// shell writes around the run is lost.
TEST(SchemaEndToEnd, OutputNamingADescriptorWritesThroughIt) {
    TAVRIK_REQUIRE_BINARY();
    struct Case {
        const char* name;
        const char* script;  // "$0" is the program, "$1" the project
        const char* before;  // in the log between its old text and the schema
        const char* after;
    } cases[] = {
        {"/dev/stdout", R"("$0" schema "$1" --format ascii --output /dev/stdout >> log)", "", ""},
        {"/dev/stderr", R"("$0" schema "$1" --format ascii --output /dev/stderr 2>> log)", "", ""},
        {"/dev/fd/3", R"("$0" schema "$1" --format ascii --output /dev/fd/3 3>> log)", "", ""},
        {"/proc/self/fd/1", R"("$0" schema "$1" --format ascii --output /proc/self/fd/1 >> log)", "", ""},
        {"a link to /dev/stdout",
         R"(ln -s /dev/stdout out && "$0" schema "$1" --format ascii --output out >> log)", "", ""},
        {"between the shell's own lines",
         R"({ echo before; "$0" schema "$1" --format ascii --output /dev/stdout; echo after; } >> log)", "before\n",
         "after\n"},
    };
    const std::string library = fixture_path("cli/library").string();
    const std::string schema = expected_output("schema.ascii");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder scratch;
        write_whole_file(scratch.path("log"), "old\n");
        ProcessOptions shell;
        shell.working_directory = scratch.root();
        shell.args = {"-c", c.script, tavrik_binary().string(), library};
        const ProcessResult r = run_process("/bin/sh", shell);
        EXPECT_EQ(r.standard_output, "");
        EXPECT_EQ(r.standard_error, "");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(read_whole_file(scratch.path("log")), "old\n" + std::string(c.before) + schema + c.after);
    }
}

// A name as long as a folder entry may be still gets its temporary file
// beside it: the output is written, created or replaced, and nothing else
// stays in the folder.
TEST(SchemaEndToEnd, OutputToTheLongestNameAFolderAllows) {
    TAVRIK_REQUIRE_BINARY();
    const std::string name(255, 'e');
    const std::string library = fixture_path("cli/library").string();
    for (const bool exists : {false, true}) {
        SCOPED_TRACE(exists ? "replaced" : "created");
        ScratchFolder scratch;
        if (exists) write_whole_file(scratch.path(name), "old");
        ProcessOptions in_scratch;
        in_scratch.working_directory = scratch.root();
        const ProcessResult r = run_tavrik({"schema", library, "--format", "ascii", "--output", name}, in_scratch);
        EXPECT_EQ(r.standard_error, "");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(read_whole_file(scratch.path(name)), expected_output("schema.ascii"));
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(scratch.root())) names.insert(entry.path().filename());
        EXPECT_EQ(names, std::set<std::string>{name});
    }
}

// As a normal user, `--output` leaves a file the user may not write, or
// whose owner or group a new file could not keep, as it was; a file of the
// user's own is replaced. The test runs as the superuser, which hands the
// run to the user "nobody" in a folder of theirs.
TEST(SchemaEndToEnd, OutputLeavesAFileTheUserMayNotReplace) {
    TAVRIK_REQUIRE_BINARY();
    TAVRIK_REQUIRE_RUN_AS_NOBODY();
    std::vector<FileToReplace> cases = kFilesNobodyMayNotReplace;
    cases.push_back({"the user's own", kNobody, kNogroup, fs::perms(0644), ""});
    const std::string library = fixture_path("cli/library").string();
    for (const FileToReplace& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder scratch;
        ASSERT_EQ(::chown(scratch.root().c_str(), kNobody, kNogroup), 0);
        const fs::path file = scratch.path("er.txt");
        write_whole_file(file, "old");
        ASSERT_EQ(::chown(file.c_str(), c.owner, c.group), 0);
        fs::permissions(file, c.mode);
        ProcessOptions in_scratch;
        in_scratch.working_directory = scratch.root();

        const ProcessResult r = run_tavrik_as(kNobody, kNogroup,
                                              {"schema", library, "--format", "ascii", "--output", "er.txt"}, in_scratch);
        const bool refused = *c.refusal != '\0';
        EXPECT_EQ(r.standard_error, refused ? "error: could not write to er.txt: " + std::string(c.refusal) + "\n" : "");
        EXPECT_EQ(r.status, refused ? 1 : 0);
        EXPECT_EQ(read_whole_file(file), refused ? "old" : expected_output("schema.ascii"));
        struct stat info {};
        ASSERT_EQ(::stat(file.c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, c.owner);
        EXPECT_EQ(info.st_gid, c.group);
        EXPECT_EQ(info.st_mode & 07777, static_cast<unsigned>(c.mode));
        EXPECT_EQ(std::distance(fs::directory_iterator(scratch.root()), fs::directory_iterator()), 1);
    }
}

// The path of `program` on this process's PATH, or none.
std::optional<fs::path> find_program(std::string_view program) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return std::nullopt;
    std::string_view rest(path);
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        const fs::path candidate = fs::path(rest.substr(0, colon)) / program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

// Every folder of the fixtures (the fixture root included) with a Python
// file somewhere below it.
std::vector<fs::path> fixture_folders_with_python() {
    const fs::path root(TAVRIK_FIXTURES_DIR);
    std::set<fs::path> folders;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        if (!item.is_regular_file() || item.path().extension() != ".py") continue;
        for (fs::path folder = item.path().parent_path(); folder.has_relative_path(); folder = folder.parent_path()) {
            folders.insert(folder);
            if (folder == root) break;
        }
    }
    return {folders.begin(), folders.end()};
}

TEST(SchemaEndToEnd, EveryFixtureDiagramPassesMermaidsParserAndDot) {
    TAVRIK_REQUIRE_BINARY();
    const std::optional<fs::path> node = find_program("node");
    const std::optional<fs::path> dot = find_program("dot");
    const fs::path source_root = fs::path(TAVRIK_FIXTURES_DIR).parent_path().parent_path();
    const fs::path script = source_root / "scripts" / "check_mermaid.mjs";
    ASSERT_TRUE(node) << "node is missing: run scripts/setup.sh";
    ASSERT_TRUE(dot) << "dot is missing: run scripts/setup.sh";
    ASSERT_TRUE(fs::exists(source_root / "node_modules" / "mermaid" / "package.json"))
        << "Mermaid is missing from node_modules: run scripts/setup.sh";

    ScratchFolder scratch;
    ProcessOptions tools;
    tools.environment = {std::string("PATH=") + std::getenv("PATH"), "HOME=" + scratch.root().string()};
    std::set<std::string> mermaid_seen;
    std::set<std::string> dot_seen;
    std::vector<std::string> mermaid_files;
    std::map<std::string, std::string> folder_of;  // diagram file -> the fixture folder it came from
    std::size_t drawn = 0;
    // A copy, since `schema` looks for the project root above the folder and
    // the fixtures lie inside this project's checkout.
    const fs::path fixtures = scratch.path("fixtures");
    fs::copy(TAVRIK_FIXTURES_DIR, fixtures, fs::copy_options::recursive);
    for (const fs::path& fixture_folder : fixture_folders_with_python()) {
        const fs::path folder = fixtures / fixture_folder.lexically_relative(TAVRIK_FIXTURES_DIR);
        SCOPED_TRACE(folder.string());
        const ProcessResult mermaid = run_tavrik({"schema", folder.string()});
        ASSERT_EQ(mermaid.status, 0);
        if (mermaid.standard_output.find("No SQLAlchemy models found") != std::string::npos) continue;
        ++drawn;
        if (mermaid_seen.insert(mermaid.standard_output).second) {
            const fs::path file = scratch.path("diagram-" + std::to_string(mermaid_seen.size()) + ".mmd");
            write_whole_file(file, mermaid.standard_output);
            mermaid_files.push_back(file.string());
            folder_of[file.string()] = folder.string();
        }
        const ProcessResult graphviz = run_tavrik({"schema", folder.string(), "--format", "graphviz"});
        ASSERT_EQ(graphviz.status, 0);
        if (!dot_seen.insert(graphviz.standard_output).second) continue;
        const fs::path file = scratch.path("diagram-" + std::to_string(dot_seen.size()) + ".dot");
        write_whole_file(file, graphviz.standard_output);
        ProcessOptions render = tools;
        render.args = {"-Tsvg", file.string(), "-o", "/dev/null"};
        const ProcessResult rendered = run_process(*dot, render);
        EXPECT_EQ(rendered.status, 0) << rendered.standard_error;
    }
    // The fixtures hold many model projects; a handful would mean the walk went wrong.
    EXPECT_GE(drawn, 20u);

    ProcessOptions parse = tools;
    parse.args = {script.string()};
    parse.args.insert(parse.args.end(), mermaid_files.begin(), mermaid_files.end());
    const ProcessResult parsed = run_process(*node, parse);
    std::istringstream lines(parsed.standard_output);
    std::size_t accepted = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("ok ")) {
            ++accepted;
            continue;
        }
        const std::string file = line.substr(line.find(' ') + 1, line.find(':') - line.find(' ') - 1);
        ADD_FAILURE() << "Mermaid rejects the diagram of " << folder_of[file] << ": " << line;
    }
    EXPECT_EQ(accepted, mermaid_files.size()) << parsed.standard_output << parsed.standard_error;
    EXPECT_EQ(parsed.status, 0);
}

TEST(SchemaEndToEnd, MermaidGetsWordsItAcceptsForEveryTypeAndName) {
    TAVRIK_REQUIRE_BINARY();
    // Raw annotation texts, names Mermaid reads as key markers and a model
    // named like a keyword; ordinary types stay as they were.
    const ProcessResult r = run_tavrik({"schema", fixture_path("models/mermaid_words").string()});
    EXPECT_EQ(r.standard_output,
              "%%{init: {'theme': 'base', 'themeVariables': {'fontSize': '14px'}}}%%\n"
              "erDiagram\n"
              "    HOUSEHOLD ||--o{ MEMBER : \"members\"\n"
              "    MEMBER ||--|| HOUSEHOLD : \"household\"\n"
              "\n"
              "    \"CLASS\" {\n"
              "        int id PK\n"
              "        associationproxy[household] household_name\n"
              "    }\n"
              "    HOUSEHOLD {\n"
              "        int id PK\n"
              "    }\n"
              "    LEGACY {\n"
              "        column id PK\n"
              "        column full_name\n"
              "        column _1st\n"
              "    }\n"
              "    MEMBER {\n"
              "        int _pk PK\n"
              "        int household_id FK\n"
              "        ipaddress.ipv4address_ipaddress.ipv6address address\n"
              "        dict[str,_any] settings\n"
              "        string _uk\n"
              "        x_y_z odd\n"
              "        straße größe\n"
              "    }\n");
    EXPECT_EQ(r.status, 0);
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

// A name that holds a backslash, a control, a bidirectional override or a
// zero-width no-break space is written escaped wherever a line report or
// message echoes it, and a doubled backslash keeps `back\nslash.py` apart
// from a name that holds a line break.
TEST(BatchEndToEnd, NamesAreEscapedInEveryLineAndMessage) {
    TAVRIK_REQUIRE_BINARY();
    ScratchFolder scratch;
    const std::string model =
        "from sqlalchemy.orm import DeclarativeBase, Mapped, mapped_column\n\n\n"
        "class Base(DeclarativeBase):\n    pass\n\n\n"
        "class User(Base):\n    id: Mapped[int] = mapped_column(primary_key=True)\n";
    const fs::path project = scratch.path("w\x1b[2Jv");
    write_whole_file(project / "pyproject.toml", "");
    write_whole_file(project / "back\\nslash.py", model);
    write_whole_file(project / "x\xe2\x80\xaey.py", model);
    write_whole_file(project / "\xef\xbb\xbfz.py", model);
    const std::string escaped_root = scratch.root().string() + "/w\\x1b[2Jv";
    struct Case {
        std::vector<std::string> args;
        std::string out;
        std::string err;
        int status;
    } cases[] = {
        {{"check", project.string(), "--select", "TVRK-W101"},
         "back\\\\nslash.py:8:7: TVRK-W101 Model `User` has no __tablename__\n"
         "x\\u202ey.py:8:7: TVRK-W101 Model `User` has no __tablename__\n"
         "\\ufeffz.py:8:7: TVRK-W101 Model `User` has no __tablename__\n"
         "[*] 3 fixable with `--fix --unsafe`.\n"
         "Found 3 problems (3 warnings) in 3 files (checked 3 files).\n",
         "", 1},
        {{"stats", project.string()}, "", "", 0},
        {{"check", "no\\where\xe2\x81\xa6"}, "", "error: path does not exist: no\\\\where\\u2066\n", 2},
        {{"schema", project.string(), "--output", (project / "gone\r" / "o.md").string()},
         "",
         "error: could not write to " + escaped_root + "/gone\\r/o.md: No such file or directory\n", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const ProcessResult r = run_tavrik(c.args);
        if (c.args.front() == "stats") {
            EXPECT_EQ(r.standard_output.substr(0, r.standard_output.find('\n')),
                      "Workspace: " + escaped_root + "   (checked 3 files)");
        } else {
            EXPECT_EQ(r.standard_output, c.out);
        }
        EXPECT_EQ(r.standard_error, c.err);
        EXPECT_EQ(r.status, c.status);
    }
}

constexpr const char* kUsersModel =
    "from sqlalchemy.orm import DeclarativeBase, Mapped, mapped_column\n\n\n"
    "class Base(DeclarativeBase):\n    pass\n\n\n"
    "class User(Base):\n    __tablename__ = \"users\"\n    id: Mapped[int] = mapped_column(primary_key=True)\n";

constexpr const char* kPostsModel =
    "from sqlalchemy import ForeignKey\n"
    "from sqlalchemy.orm import Mapped, mapped_column\n\n"
    "from app.models import Base\n\n\n"
    "class Post(Base):\n    __tablename__ = \"posts\"\n    id: Mapped[int] = mapped_column(primary_key=True)\n"
    "    user_id: Mapped[int] = mapped_column(ForeignKey(\"users.id\"))\n";

// `schema` and `stats` read the paths they are given as `check` does: the
// project root found above them, the files and folders named drawn and
// counted, and what could not be checked said on standard error with status
// 2. What a named file gives is what a project of that file alone gives.
TEST(BatchEndToEnd, SchemaAndStatsTakeNamedPathsAsCheckDoes) {
    TAVRIK_REQUIRE_BINARY();
    ScratchFolder scratch;
    write_whole_file(scratch.path("project/pyproject.toml"), "");
    write_whole_file(scratch.path("project/app/models.py"), kUsersModel);
    write_whole_file(scratch.path("project/app/posts.py"), kPostsModel);
    ASSERT_EQ(::mkfifo(scratch.path("project/app/fifo.py").c_str(), 0644), 0);
    write_whole_file(scratch.path("outside.py"), kUsersModel);
    write_whole_file(scratch.path("alone/pyproject.toml"), "");
    write_whole_file(scratch.path("alone/app/models.py"), kUsersModel);
    const fs::path project = scratch.path("project");
    const auto run_in = [](const fs::path& cwd, const std::vector<std::string>& args) {
        ProcessOptions options;
        options.working_directory = cwd;
        return run_tavrik(args, options);
    };
    const std::string alone_schema = run_in(scratch.path("alone"), {"schema", "--format", "ascii"}).standard_output;
    std::string alone_stats = run_in(scratch.path("alone"), {"stats"}).standard_output;
    alone_stats.replace(alone_stats.find(scratch.path("alone").string()), scratch.path("alone").string().size(),
                        project.string());
    ASSERT_NE(alone_schema.find("User (users)"), std::string::npos) << alone_schema;
    ASSERT_NE(alone_stats.find("(checked 1 files)"), std::string::npos) << alone_stats;
    const std::string whole_stats = run_in(project, {"stats"}).standard_output;
    ASSERT_NE(whole_stats.find("(checked 2 files)"), std::string::npos) << whole_stats;

    const std::string no_models = "No SQLAlchemy models found in workspace.\n";
    const std::string stats_of_none = "Workspace: " + project.string() +
                                      "   (checked 0 files)\n\n  Models           0     none\n  Columns          0\n"
                                      "  Relationships    0\n  Foreign keys     0\n  Migration heads  0\n\n"
                                      "Findings by code\n  none\n";
    const std::string fifo = "error: app/fifo.py: skipped: not a regular file\n";
    const std::string outside = "error: ../outside.py: skipped: outside the project root " + project.string() + "\n";
    struct Case {
        const char* cwd;  // inside the project
        std::vector<std::string> args;
        std::string out;
        std::string err;
        int status;
    } cases[] = {
        {"", {"schema", "app/models.py", "--format", "ascii"}, alone_schema, "", 0},
        {"app", {"schema", "./models.py", "--format", "ascii"}, alone_schema, "", 0},
        {"", {"stats", "app/models.py"}, alone_stats, "", 0},
        {"app", {"stats", "../app/models.py"}, alone_stats, "", 0},
        // Below the root without a path: the whole project, under its root.
        {"app", {"stats"}, whole_stats, "", 0},
        {"", {"schema", "app/fifo.py", "--format", "ascii"}, no_models, fifo, 2},
        {"", {"stats", "app/fifo.py"}, stats_of_none, fifo, 2},
        {"", {"schema", "app/models.py", "app/fifo.py", "--format", "ascii"}, alone_schema, fifo, 2},
        {"", {"stats", "app/models.py", "../outside.py"}, alone_stats, outside, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const ProcessResult r = run_in(project / c.cwd, c.args);
        EXPECT_EQ(r.standard_output, c.out);
        EXPECT_EQ(r.standard_error, c.err);
        EXPECT_EQ(r.status, c.status);
    }
}

// As a normal user, a named model file the user may not read is said to be
// skipped by `schema` and `stats` as by `check`, and the run does not pass.
TEST(BatchEndToEnd, SchemaAndStatsSayWhichNamedFileTheUserMayNotRead) {
    TAVRIK_REQUIRE_BINARY();
    TAVRIK_REQUIRE_RUN_AS_NOBODY();
    ScratchFolder scratch;
    const fs::path project = scratch.path("project");
    write_whole_file(project / "pyproject.toml", "");
    write_whole_file(project / "app/models.py", kUsersModel);
    write_whole_file(project / "app/posts.py", kPostsModel);
    ASSERT_EQ(::chown(scratch.root().c_str(), kNobody, kNogroup), 0);
    for (const auto& entry : fs::recursive_directory_iterator(project)) {
        ASSERT_EQ(::chown(entry.path().c_str(), kNobody, kNogroup), 0);
    }
    ASSERT_EQ(::chown(project.c_str(), kNobody, kNogroup), 0);
    ASSERT_EQ(::chown((project / "app/models.py").c_str(), 0, 0), 0);
    fs::permissions(project / "app/models.py", fs::perms(0600));
    ProcessOptions options;
    options.working_directory = project;
    for (const std::vector<std::string>& args : {std::vector<std::string>{"schema", "app/models.py"},
                                                 std::vector<std::string>{"stats", "app/models.py"}}) {
        SCOPED_TRACE(args.front());
        const ProcessResult r = run_tavrik_as(kNobody, kNogroup, args, options);
        EXPECT_EQ(r.standard_error, "error: app/models.py: skipped: cannot be read\n");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.standard_output.find("User"), std::string::npos) << r.standard_output;
    }
}

// A file whose parse runs over its time budget may hold models that every
// other file's findings and fixes depend on: `schema` and `stats` name it
// and end with status 2, and `check --fix` writes no fix at all, saying so.
TEST(BatchEndToEnd, AFileOverTheParseBudgetIsNamedAndNoFixIsWritten) {
    TAVRIK_REQUIRE_BINARY();
    ScratchFolder scratch;
    const fs::path root = scratch.copy_fixture("fix_e2e/project", "project");
    std::string runaway = "from sqlalchemy.orm import DeclarativeBase\nx = (1 \\\n";
    for (int i = 0; i < 70000; ++i) runaway += "\\\n";
    runaway += ")\n";
    write_whole_file(root / "app/runaway.py", runaway);
    const std::map<std::string, std::string> original = files_under(root);
    const std::string skipped = "error: app/runaway.py: skipped: parse over its time budget\n";
    ProcessOptions options;
    options.working_directory = root;

    const ProcessResult schema = run_tavrik({"schema", "--format", "ascii"}, options);
    EXPECT_NE(schema.standard_output.find("Post (posts)"), std::string::npos) << schema.standard_output;
    EXPECT_EQ(schema.standard_error, skipped);
    EXPECT_EQ(schema.status, 2);

    const ProcessResult stats = run_tavrik({"stats", "app"}, options);
    EXPECT_NE(stats.standard_output.find("(checked 3 files)"), std::string::npos) << stats.standard_output;
    EXPECT_EQ(stats.standard_error, skipped);
    EXPECT_EQ(stats.status, 2);

    const ProcessResult fixed = run_tavrik({"check", "--fix", "--unsafe"}, options);
    EXPECT_EQ(fixed.standard_output.find("fixable"), std::string::npos) << fixed.standard_output;
    EXPECT_NE(fixed.standard_output.find("Fixed 0 problems;"), std::string::npos) << fixed.standard_output;
    EXPECT_EQ(fixed.standard_error,
              "error: fixes not written: 1 path could not be checked, and the fixes may depend on what it holds\n" +
                  skipped);
    EXPECT_EQ(fixed.status, 2);
    EXPECT_EQ(files_under(root), original);
}

}  // namespace
}  // namespace tavrik::testing
