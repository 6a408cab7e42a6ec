// `check` and `schema` run as processes on projects where a name does not
// say at once which class or alias it means: module-qualified relationship
// targets, targets held in variables, a stale copy of a model file, an
// alias two files define. What the name means in the file that writes it
// decides; what stays open is silent, and said to be.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "e2e_support.hpp"

namespace tavrik::testing {
namespace {

namespace fs = std::filesystem;

// app/models.py and its stale copy app/models_old.py each read their own
// classes (their findings are alike); app/comments.py imports User from
// app.models; app/notes.py names User without importing it, so nothing
// tells which User it means. "app.models.Post" is the class of that module;
// `relationship(CATEGORY)` targets whatever the variable holds.
TEST(ClassNamesEndToEnd, NamesMeanWhatTheFileWritingThemImportsOrDefines) {
    TAVRIK_REQUIRE_BINARY();
    ScratchFolder folder;
    const fs::path root = folder.copy_fixture("models/class_names", "project");
    ProcessOptions options;
    options.working_directory = root;
    const ProcessResult r = run_tavrik({"check", "--select", "all"}, options);
    std::string expected = "app/comments.py:12:56: TVRK-W403 Attribute `comments` not found on `User`\n";
    for (const std::string file : {"app/models.py", "app/models_old.py"}) {
        expected += file + ":19:82: TVRK-W402 `app.models.Post.author.back_populates` should be \"posts\" but is "
                           "\"entries\"\n" +
                    file + ":25:55: TVRK-W303 FK type mismatch: `author_id` is `str` but `User.id` is `int`\n" +
                    file + ":26:5: TVRK-H414 Scalar relationship `Post.author` uses lazy=\"select\" (N+1 risk); "
                           "consider lazy=\"joined\"\n" +
                    file + ":26:77: TVRK-W403 Attribute `entries` not found on `app.models.User`\n" +
                    file + ":28:5: TVRK-H414 Scalar relationship `Post.category` uses lazy=\"select\" (N+1 risk); "
                           "consider lazy=\"joined\"\n";
    }
    EXPECT_EQ(r.standard_output, expected + "Found 11 problems (7 warnings, 4 hints) in 3 files (checked 5 files).\n");
    EXPECT_EQ(r.standard_error,
              "class `User` is defined in app/models.py and app/models_old.py; findings that depend on it are not "
              "reported\n");
    EXPECT_EQ(r.status, 1);
}

// The memory file system when there is one: there a folder lists its files
// in the order they were made.
fs::path listing_base() { return fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path(); }

// types_a.py and types_b.py both define `intpk`, with and without the key;
// models.py imports it from types_a. Whatever order the files were made in,
// User has its key: no W104, and `schema` marks it.
TEST(ClassNamesEndToEnd, AnAliasIsTheOneItsImportNamesWhateverTheListingOrder) {
    TAVRIK_REQUIRE_BINARY();
    const std::string header = "from typing import Annotated\n\nfrom sqlalchemy.orm import mapped_column\n\n";
    const std::map<std::string, std::string> files = {
        {"app/__init__.py", ""},
        {"app/types_a.py", header + "intpk = Annotated[int, mapped_column(primary_key=True)]\n"},
        {"app/types_b.py", header + "intpk = Annotated[int, mapped_column()]\n"},
        {"app/models.py",
         "from sqlalchemy.orm import DeclarativeBase, Mapped\n\nfrom app.types_a import intpk\n\n\n"
         "class Base(DeclarativeBase):\n    pass\n\n\n"
         "class User(Base):\n    __tablename__ = \"users\"\n    id: Mapped[intpk]\n    name: Mapped[str]\n"},
    };
    const std::vector<std::vector<std::string>> orders = {
        {"app/__init__.py", "app/types_a.py", "app/types_b.py", "app/models.py"},
        {"app/__init__.py", "app/types_b.py", "app/types_a.py", "app/models.py"},
        {"app/models.py", "app/types_b.py", "app/__init__.py", "app/types_a.py"},
        {"app/models.py", "app/types_a.py", "app/types_b.py", "app/__init__.py"},
    };
    for (const std::vector<std::string>& order : orders) {
        SCOPED_TRACE(order[1] + " before " + order[2]);
        ScratchFolder folder(listing_base());
        write_whole_file(folder.root() / "pyproject.toml", "");
        for (const std::string& name : order) write_whole_file(folder.root() / name, files.at(name));
        const ProcessResult checked = run_tavrik({"check", folder.root().string(), "--select", "all"});
        EXPECT_EQ(checked.standard_output, "All checks passed! (checked 3 files)\n");
        EXPECT_EQ(checked.status, 0);
        const ProcessResult drawn = run_tavrik({"schema", folder.root().string()});
        EXPECT_NE(drawn.standard_output.find("intpk id PK\n"), std::string::npos) << drawn.standard_output;
    }
}

}  // namespace
}  // namespace tavrik::testing
