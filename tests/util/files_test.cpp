// Whole-file reads: what is read, and why anything else is not.
#include "util/files.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <limits>
#include <string>

#include "../support/scratch_folder.hpp"

namespace tavrik::util {
namespace {

using testing::ScratchFolder;

// Builds every kind of entry the reader must tell apart in one scratch folder, then checks each
// case in a table. Every case expects either content or a failure, and none expects both.
TEST(ReadRegularFile, ReadsRegularFilesUpToTheLimitAndSaysWhyNotOtherwise) {
    ScratchFolder tree;
    const std::string ten = "0123456789";
    tree.file("ten.txt", ten);
    tree.link("link.txt", "ten.txt");
    tree.link("dangling.txt", "gone.txt");
    // A FIFO with no writer is the case a reader must classify without blocking on it.
    tree.fifo("pipe");  // nobody writes: opening it for a blocking read would hang
    // The socket's descriptor stays open until the scratch folder goes, so the socket exists for
    // the whole test.
    tree.socket("sock");
    tree.dir("folder");
    // A link to itself can never resolve; the table expects it to be reported as Absent, like a
    // dangling link.
    tree.link("loop.txt", "loop.txt");
    // 25 levels of 200-byte names make a path of more than 25 × 201 = 5025 bytes.
    const std::filesystem::path deep = tree.deep_file("deep", std::string(200, 'd'), 25, "ten.txt", ten);
    // This assertion proves the deep case really tests a path longer than PATH_MAX.
    ASSERT_GT(deep.native().size(), std::size_t{PATH_MAX});
    // The largest size_t stands for "no limit" in the cases below.
    constexpr std::size_t any = std::numeric_limits<std::size_t>::max();
    struct Case {
        const char* name;
        std::filesystem::path path;
        std::size_t max_bytes;
        std::optional<std::string> content;
        std::optional<FileReadFailure> failure;
    };
    // Ten bytes pass at a limit of 10 and fail at 9, so the limit is inclusive. A directory is
    // Unreadable rather than NotRegular, while /dev/zero, a FIFO and a socket are NotRegular.
    const Case cases[] = {
        {"a regular file", tree.path("ten.txt"), any, ten, std::nullopt},
        {"exactly at the limit", tree.path("ten.txt"), 10, ten, std::nullopt},
        {"one byte over the limit", tree.path("ten.txt"), 9, std::nullopt, FileReadFailure::TooLarge},
        {"through a link", tree.path("link.txt"), 10, ten, std::nullopt},
        // Files of /proc report no size and grow as they are read.
        {"growing past the limit", "/proc/self/maps", 16, std::nullopt, FileReadFailure::TooLarge},
        {"a FIFO", tree.path("pipe"), any, std::nullopt, FileReadFailure::NotRegular},
        {"a socket", tree.path("sock"), any, std::nullopt, FileReadFailure::NotRegular},
        {"an endless device", "/dev/zero", any, std::nullopt, FileReadFailure::NotRegular},
        {"a directory", tree.path("folder"), any, std::nullopt, FileReadFailure::Unreadable},
        {"below a path longer than PATH_MAX", deep, 10, ten, std::nullopt},
        {"a dangling link", tree.path("dangling.txt"), any, std::nullopt, FileReadFailure::Absent},
        {"a link in a loop", tree.path("loop.txt"), any, std::nullopt, FileReadFailure::Absent},
        {"nothing there", tree.path("absent.txt"), any, std::nullopt, FileReadFailure::Absent},
        {"nothing there, deep", deep.parent_path() / "absent.txt", any, std::nullopt, FileReadFailure::Absent},
    };
    for (const Case& c : cases) {
        // Every case shares the same two expectations, so the trace is what names the failing one.
        SCOPED_TRACE(c.name);
        const FileRead read = read_regular_file(c.path, c.max_bytes);
        EXPECT_EQ(read.content, c.content);
        EXPECT_EQ(read.failure, c.failure);
    }
}

}  // namespace
}  // namespace tavrik::util
