/*
 * Checks how paths split into components, how paths become file URIs and back, and how
 * document_key folds different spellings of one file URI into a single key.
 */
#include "util/paths.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavrik::util {
namespace {

// Empty parts from repeated slashes are always dropped, and so is any "." after the first part. A
// leading "." survives only with LeadingDot::Keep. ".." stays as it is and is never folded with
// the part before it. An absolute path keeps "/" as its first component, even for "/.".
TEST(PathComponents, DropWhatCarriesNoMeaningAndKeepALeadingDotOnlyWhenAsked) {
    using Parts = std::vector<std::string>;
    struct Case {
        const char* path;
        Parts keep;  // LeadingDot::Keep
        Parts drop;  // LeadingDot::Drop
    };
    const Case cases[] = {
        {"", {}, {}},
        {".", {"."}, {}},
        {"./", {"."}, {}},
        {"./.", {"."}, {}},
        {"./x", {".", "x"}, {"x"}},
        {".//x/", {".", "x"}, {"x"}},
        {"x", {"x"}, {"x"}},
        {"x/.", {"x"}, {"x"}},
        {"a/./b", {"a", "b"}, {"a", "b"}},
        {"a//b", {"a", "b"}, {"a", "b"}},
        {"a/b/", {"a", "b"}, {"a", "b"}},
        {"a/b//", {"a", "b"}, {"a", "b"}},
        {"../x", {"..", "x"}, {"..", "x"}},
        {"./../x", {".", "..", "x"}, {"..", "x"}},
        {"a/../b", {"a", "..", "b"}, {"a", "..", "b"}},
        {".../x", {"...", "x"}, {"...", "x"}},
        {".x/x.", {".x", "x."}, {".x", "x."}},
        {"/", {"/"}, {"/"}},
        {"/.", {"/"}, {"/"}},
        {"/./p/app/.", {"/", "p", "app"}, {"/", "p", "app"}},
        {"/p//app/", {"/", "p", "app"}, {"/", "p", "app"}},
        {"/p/../q", {"/", "p", "..", "q"}, {"/", "p", "..", "q"}},
    };
    // Both modes are checked on every path, so each row shows at once what the leading-dot choice
    // changes.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(path_components(c.path, LeadingDot::Keep), c.keep);
        EXPECT_EQ(path_components(c.path, LeadingDot::Drop), c.drop);
    }
}

// Spaces, non-ASCII bytes, "#", "?" and "%" are escaped as %XX with upper-case hex. "-", "_" and
// "~" stay as they are. Every URI must decode back to the exact path it came from.
TEST(PathToFileUri, EscapesWhatAUriCannotHoldAndRoundTrips) {
    struct Case {
        const char* path;
        const char* uri;
    } cases[] = {
        {"/srv/app/models.py", "file:///srv/app/models.py"},
        {"/srv/my app/models.py", "file:///srv/my%20app/models.py"},
        {"/srv/caf\xc3\xa9/m.py", "file:///srv/caf%C3%A9/m.py"},
        {"/srv/a#b?c%d/m.py", "file:///srv/a%23b%3Fc%25d/m.py"},
        {"/srv/x-y_z~1.py", "file:///srv/x-y_z~1.py"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto uri = path_to_file_uri(c.path);
        ASSERT_TRUE(uri);
        EXPECT_EQ(*uri, c.uri);
        // Decoding is checked on tavrik's own output, so the round trip holds for every case
        // above.
        auto back = file_uri_to_path(*uri);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->native(), c.path);
    }
}

// The second check passes only where the working directory holds CMakeLists.txt; a relative path
// that does not exist gives no URI.
TEST(PathToFileUri, RelativePathsMustExist) {
    EXPECT_FALSE(path_to_file_uri("no/such/file.py"));
    auto uri = path_to_file_uri("CMakeLists.txt");
    ASSERT_TRUE(uri);
    EXPECT_EQ(uri->rfind("file:///", 0), 0u);
}

TEST(FileUriToPath, RejectsOtherSchemes) {
    EXPECT_FALSE(file_uri_to_path("untitled:Untitled-1"));
    EXPECT_FALSE(file_uri_to_path("https://example.com/a.py"));
}

// Escape hex is brought to upper case, an escaped unreserved character is decoded and a bare "+"
// is escaped, so the first four spellings give one key. An escaped space or NUL stays as written.
// A string that is not a file URI is returned unchanged.
TEST(DocumentKey, EverySpellingOfOneFileIsOneKey) {
    const std::string key = "file:///home/u/proj%2B%C3%A9/app/posts.py";
    struct Case {
        const char* name;
        const char* uri;
        std::string key;
    };
    const Case cases[] = {
        {"tavrik's spelling", "file:///home/u/proj%2B%C3%A9/app/posts.py", key},
        {"a reserved character as it is, escapes in lower case", "file:///home/u/proj+%c3%a9/app/posts.py", key},
        {"escapes in mixed case", "file:///home/u/proj%2b%C3%a9/app/posts.py", key},
        {"an unreserved character escaped", "file:///home/u/proj%2B%C3%A9/%61pp/posts.py", key},
        {"a space", "file:///home/u/my%20proj/a.py", "file:///home/u/my%20proj/a.py"},
        {"another scheme", "untitled:Untitled-1", "untitled:Untitled-1"},
        {"no URI", "proj+é/a.py", "proj+é/a.py"},
        {"an escaped NUL", "file:///home/u/a%00b.py", "file:///home/u/a%00b.py"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each spelling is compared with the key as a string, so two spellings of one file agree
        // only if they normalise to the same bytes.
        EXPECT_EQ(document_key(c.uri), c.key);
    }
}

}  // namespace
}  // namespace tavrik::util
