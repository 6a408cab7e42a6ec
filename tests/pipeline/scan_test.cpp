/*
 * Tests how the workspace walk picks files and how the index build stores what it reads.
 * `collect_python_files` and the one-path check `is_walked_path` are held to the same rules about
 * names, hidden and tool folders, and paths that leave the root. The walk must follow folder links
 * while entering each real folder and listing each real file only once. `build_workspace_index`
 * must store text, tree, models and findings for exactly the readable files that carry a
 * sqlalchemy or alembic mention. Its whole result, flattened into ordered maps by `contents`, must
 * not change with the thread count, or when trees are not kept.
 */
#include "pipeline/scan.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "../support/scratch_folder.hpp"
#include "util/paths.hpp"

namespace tavrik::pipeline {
namespace {

namespace fs = std::filesystem;
using testing::ScratchFolder;

// Paths relative to the root, in the walk's order; sort them where only the set matters.
std::vector<std::string> relative_paths(const std::vector<fs::path>& files, const fs::path& root) {
    std::vector<std::string> out;
    for (const fs::path& f : files) out.push_back(f.lexically_relative(root).string());
    return out;
}

// Takes its argument by value, so callers' vectors are left in their order.
std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

std::string uri_of(const fs::path& path) { return util::path_to_file_uri(path).value(); }

TEST(CollectPythonFiles, SkipsHiddenAndToolFoldersAndKeepsOnlyPyFiles) {
    ScratchFolder tree;
    // Kept: names ending in exactly `.py`, hidden files, a folder named `venv` without a dot, and
    // a folder whose own name ends in `.py`.
    const char* kept[] = {
        "a.py", ".hidden.py", "..py", "pkg/b.py", "pkg/sub/c.py", "venv/d.py", "pkg.py/e.py", "x/y/z/f.py",
    };
    // Left out: an upper-case suffix, other suffixes, a bare `.py`, and any file under a hidden,
    // `node_modules` or `__pycache__` folder at whatever depth.
    const char* left_out[] = {
        "A.PY",          "a.pyi",        ".py",           "a.py.bak",           "a.py.",
        "py",            ".venv/g.py",   ".git/j.py",     "node_modules/h.py",  "__pycache__/i.py",
        "x/.cache/m.py", "x/node_modules/k.py", "x/__pycache__/l.py",
    };
    for (const char* f : kept) tree.file(f, "");
    for (const char* f : left_out) tree.file(f, "");

    // The rules the walk applies, asked of one path: what the language
    // server uses for files it hears of from elsewhere.
    for (const char* f : kept) EXPECT_TRUE(is_walked_path(tree.root(), tree.path(f))) << f;
    for (const char* f : left_out) EXPECT_FALSE(is_walked_path(tree.root(), tree.path(f))) << f;
    // A trailing separator on the root changes nothing.
    EXPECT_TRUE(is_walked_path(tree.root() / "", tree.path("pkg/b.py")));
    // The root itself is never a walked path.
    EXPECT_FALSE(is_walked_path(tree.root(), tree.root()));
    EXPECT_FALSE(is_walked_path(tree.root() / "pkg", tree.path("a.py")));
    // Both paths begin with the root's text, yet the `..` parts decide. Climbing two levels leaves
    // the root and is rejected; climbing one from `pkg` stays inside and is accepted.
    EXPECT_FALSE(is_walked_path(tree.root(), tree.root() / "pkg" / ".." / ".." / "elsewhere" / "a.py"));
    EXPECT_TRUE(is_walked_path(tree.root(), tree.root() / "pkg" / ".." / "a.py"));

    const std::vector<fs::path> files = collect_python_files(tree.root());
    std::vector<std::string> expected(std::begin(kept), std::end(kept));
    EXPECT_EQ(sorted(relative_paths(files, tree.root())), sorted(expected));
    // Every result starts with the root exactly as it was given.
    for (const fs::path& f : files) EXPECT_EQ(f.native().rfind(tree.root().native(), 0), 0u) << f;

    // Depth first: the files below one folder come in one run.
    const std::vector<std::string> walked = relative_paths(files, tree.root());
    for (const std::string folder : {"pkg/", "x/"}) {
        SCOPED_TRACE(folder);
        std::vector<std::size_t> at;
        for (std::size_t i = 0; i < walked.size(); ++i) {
            if (walked[i].rfind(folder, 0) == 0) at.push_back(i);
        }
        ASSERT_FALSE(at.empty());
        // The indices form one run when the span equals the count. Hits at 3, 4 and 5 give 5 - 3 +
        // 1 = 3, while hits at 3, 4 and 7 give 5 against 3.
        EXPECT_EQ(at.back() - at.front() + 1, at.size());
    }
}

TEST(CollectPythonFiles, RootThatCannotBeListedGivesNothing) {
    ScratchFolder tree;
    tree.file("plain.py", "import sqlalchemy\n");
    // A missing path, a plain file and a link to nothing: none can be listed as a folder, so each
    // gives no files and an index with no models.
    const fs::path roots[] = {tree.path("missing"), tree.path("plain.py"), tree.link("dangling", "nowhere")};
    for (const fs::path& root : roots) {
        SCOPED_TRACE(root.string());
        EXPECT_TRUE(collect_python_files(root).empty());
        EXPECT_EQ(build_workspace_index(root, ScanOptions{})->file_models.size(), 0u);
    }
}

TEST(CollectPythonFiles, FollowsFolderLinksButNeverWalksACycle) {
    ScratchFolder outside;
    outside.file("lib/shared.py", "");
    ScratchFolder tree;
    tree.file("a/x.py", "");
    tree.link("a/up", "..");        // back to the root
    tree.link("a/self", ".");       // to itself
    tree.link("b", "a");            // a second way into a
    tree.link("a/loop1", "loop2");  // two links naming each other
    tree.link("a/loop2", "loop1");
    // `ext` leads outside the tree; its file is listed under the link's name.
    tree.link("ext", outside.path("lib"));
    // Folders that hold the root: through them the walk would take the
    // whole machine, the project again among it.
    tree.link("a/slash", "/");
    tree.link("a/above", "../..");

    // "b" is a second way into "a": the folder is walked once, under
    // whichever of the two names the listing gives first.
    const std::vector<std::string> files = sorted(relative_paths(collect_python_files(tree.root()), tree.root()));
    // Only two files survive. The cyclic links, the second way into `a` and the links to folders
    // that hold the root add nothing.
    ASSERT_EQ(files.size(), 2u);
    EXPECT_TRUE(files[0] == "a/x.py" || files[0] == "b/x.py") << files[0];
    EXPECT_EQ(files[1], "ext/shared.py");
}

// A file below a path longer than the system takes in one call, and files
// deeper than the folders a walk keeps open: each folder of the comb holds
// two folders besides the one that goes on, so most of the folders along
// the way still have one to enter when the walk goes down.
TEST(CollectPythonFiles, ReachesFilesAtAnyDepthAndPathLength) {
    ScratchFolder tree;
    // Twenty-five folders of 200 characters each put the file over 5000 characters deep, and the
    // assertion checks that this exceeds PATH_MAX.
    const fs::path deep = tree.deep_file("long", std::string(200, 'd'), 25, "deep.py", "import sqlalchemy\n");
    ASSERT_GT(deep.native().size(), std::size_t{PATH_MAX});
    std::vector<std::string> expected = {deep.lexically_relative(tree.root()).string()};
    std::string comb = "comb";
    // 150 levels, each with a file in `first` and an empty `second`, so 150 expected files join
    // the deep one.
    for (int level = 0; level < 150; ++level) {
        tree.file(comb + "/first/f.py", "");
        tree.dir(comb + "/second");
        expected.push_back(comb + "/first/f.py");
        comb += "/next";
    }
    const std::vector<fs::path> files = collect_python_files(tree.root());
    EXPECT_EQ(sorted(relative_paths(files, tree.root())), sorted(expected));

    // Reading must reach the deep file too: it is kept, with its text unchanged.
    const SourceFile source = read_source_file(deep);
    EXPECT_TRUE(source.kept);
    EXPECT_EQ(source.text, "import sqlalchemy\n");
}

// Folders 0 to 17, each holding two links to the next and the last one file:
// 2^18 - 1 ways lead down to that file.
void write_link_ladder(const ScratchFolder& tree, int levels) {
    for (int level = 0; level < levels; ++level) {
        const std::string dir = "ladder/" + std::to_string(level);
        tree.dir(dir);
        // The last level holds the file and gets no links.
        if (level + 1 == levels) {
            tree.file(dir + "/bottom.py", "import sqlalchemy\n");
            continue;
        }
        // Both links at level L name level L+1 through `..`, so each level doubles the ways down.
        const std::string next = "../" + std::to_string(level + 1);
        tree.link(dir + "/left", next);
        tree.link(dir + "/right", next);
    }
}

// A file's identity on disk, the same through every name and link.
std::pair<dev_t, ino_t> file_identity(const fs::path& path) {
    struct stat info {};
    // `stat` follows links, so a link and its target share an identity. A path that cannot be
    // stated maps to {0, 0}.
    if (::stat(path.c_str(), &info) != 0) return {0, 0};
    return {info.st_dev, info.st_ino};
}

// Every real folder is entered once and every real file listed once, by its
// device and inode, however many links and names lead to it.
TEST(CollectPythonFiles, ListsEachRealFileOnceWhateverLinksLeadToIt) {
    // Each case builds a tree and names how many real files it holds. The walk must list that many
    // paths, with that many distinct identities.
    struct Case {
        const char* name;
        void (*build)(const ScratchFolder&);
        std::size_t real_files;
    } cases[] = {
        {"a ladder of folders linking twice to the next", [](const ScratchFolder& t) { write_link_ladder(t, 18); }, 1},
        {"a cycle of folder links",
         [](const ScratchFolder& t) {
             t.file("ring/a/one.py", "");
             t.link("ring/a/next", "../b");
             t.file("ring/b/two.py", "");
             t.link("ring/b/next", "../c");
             // `c` links back to `a`, closing the cycle a, b, c, a through the `next` links.
             t.link("ring/c", "a");
         },
         2},
        {"two links and a second name to one file",
         [](const ScratchFolder& t) {
             const fs::path real = t.file("pkg/real.py", "import sqlalchemy\n");
             t.link("pkg/soft.py", "real.py");
             t.link("soft_elsewhere.py", "pkg/real.py");
             // The hard link shares the real file's inode, so only one of the four names may
             // appear.
             fs::create_hard_link(real, t.path("pkg/hard.py"));
         },
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder tree;
        c.build(tree);
        const std::vector<fs::path> files = collect_python_files(tree.root());
        std::set<std::pair<dev_t, ino_t>> identities;
        for (const fs::path& f : files) identities.insert(file_identity(f));
        // Counting both guards against two names of one file and against one name listed twice.
        EXPECT_EQ(files.size(), c.real_files) << ::testing::PrintToString(relative_paths(files, tree.root()));
        EXPECT_EQ(identities.size(), c.real_files);
    }
}

TEST(CollectPythonFiles, LeavesOutSpecialFilesButKeepsBrokenLinks) {
    ScratchFolder tree;
    tree.file("real.py", "import sqlalchemy\n");
    tree.fifo("pipe.py");
    tree.socket("sock.py");
    tree.link("pipe_link.py", "pipe.py");
    // The link to the FIFO is left out like the FIFO itself; the link to a missing file is still
    // listed.
    tree.link("broken.py", "missing.py");

    const std::vector<fs::path> files = collect_python_files(tree.root());
    EXPECT_EQ(sorted(relative_paths(files, tree.root())), (std::vector<std::string>{"broken.py", "real.py"}));

    // The build neither blocks on the FIFO nor keeps what cannot be read.
    SharedIndex index = build_workspace_index(tree.root(), ScanOptions{});
    // The broken link cannot be read, so `real.py` is the only file whose text is stored.
    EXPECT_EQ(index->file_texts.keys(), std::vector<std::string>{uri_of(tree.path("real.py"))});
}

TEST(BuildWorkspaceIndex, StoresEveryMarkedReadableFileAndNothingElse) {
    // `stored` says whether the build keeps the file. The kept ones all carry a sqlalchemy or
    // alembic mention, even in a comment or beside a syntax error; the plain, latin1 and empty
    // files are not kept.
    struct Case {
        const char* name;
        const char* text;
        bool stored;
    } cases[] = {
        {"models.py", "from sqlalchemy.orm import Mapped\n", true},
        {"comment_only.py", "# from sqlalchemy import nothing\nx = 1\n", true},
        {"migration.py", "from alembic import op\nrevision = 'a1'\n", true},
        {"syntax_error.py", "from sqlalchemy import (\nclass :\n  def\n", true},
        {"my models.py", "import sqlalchemy\n", true},
        {"caf\xc3\xa9.py", "import sqlalchemy\n", true},
        {"plain.py", "import os\n", false},
        {"latin1.py", "import sqlalchemy  # caf\xe9\n", false},
        {"empty.py", "", false},
    };
    ScratchFolder tree;
    for (const Case& c : cases) tree.file(c.name, c.text);
    SharedIndex index = build_workspace_index(tree.root(), ScanOptions{});

    std::size_t stored = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string uri = uri_of(tree.path(c.name));
        // A kept file's text is stored byte for byte; a dropped one has no entry in any of the
        // four maps.
        EXPECT_EQ(index->file_texts.get(uri), c.stored ? std::optional<std::string>(c.text) : std::nullopt);
        EXPECT_EQ(index->file_trees.contains(uri), c.stored);
        EXPECT_EQ(index->file_models.contains(uri), c.stored);
        EXPECT_EQ(index->file_diagnostics.contains(uri), c.stored);
        stored += c.stored;
    }
    // The counts rule out any entries beyond the cases.
    EXPECT_EQ(index->file_texts.size(), stored);
    EXPECT_EQ(index->file_models.size(), stored);
    // The space in `my models.py` is percent-encoded in the URI key.
    EXPECT_TRUE(index->file_models.contains("file://" + tree.root().string() + "/my%20models.py"));
}

TEST(BuildWorkspaceIndex, RelativeRootGivesAbsoluteUris) {
    ScratchFolder tree;
    tree.file("pkg/models.py", "import sqlalchemy\n");
    const fs::path before = fs::current_path();
    // The relative root is read against the working folder, which is put back right after the
    // build.
    fs::current_path(tree.root());
    SharedIndex index = build_workspace_index("pkg", ScanOptions{});
    fs::current_path(before);
    // The key is absolute even though the build was given `pkg`.
    EXPECT_EQ(index->file_texts.keys(), std::vector<std::string>{uri_of(tree.path("pkg/models.py"))});
}

// Everything the build stores, in a form that compares whole.
struct IndexContents {
    std::map<std::string, std::vector<ModelInfo>> file_models;
    std::map<std::string, ModelLocation> models_by_name;
    std::map<std::string, std::string> model_by_table;
    std::map<std::string, std::string> file_texts;
    std::vector<std::string> file_trees;
    std::map<std::string, MigrationInfo> file_migrations;
    std::map<std::string, std::vector<Diagnostic>> file_diagnostics;
    WorkspaceAliases type_aliases;

    bool operator==(const IndexContents&) const = default;
};

// Copies a concurrent map into an ordered one through `for_each`.
template <typename Value>
std::map<std::string, Value> to_map(const ConcurrentMap<Value>& m) {
    std::map<std::string, Value> out;
    m.for_each([&](const std::string& k, const Value& v) { out.emplace(k, v); });
    return out;
}

IndexContents contents(const WorkspaceIndex& index) {
    // The initialisers follow the member order of `IndexContents`, and `file_trees` is reduced to
    // its sorted keys.
    IndexContents c{to_map(index.file_models),     to_map(index.models_by_name),
                    to_map(index.model_by_table),  to_map(index.file_texts),
                    sorted(index.file_trees.keys()), to_map(index.file_migrations),
                    to_map(index.file_diagnostics),  snapshot_type_aliases(index)};
    return c;
}

// Many files that fight over model names, table names, aliases and
// revisions, so that the winner depends on the order files are stored in.
void write_contested_workspace(const ScratchFolder& tree) {
    // 48 rounds over five folders; round i writes an alias file, a model file and a migration.
    // Every model file declares `User` on `users`, and `Post{i}` on `posts_{i % 7}`. Revisions are
    // `r{i % 9}` with parent `r{(i + 1) % 11}`: round 10 writes `r1` over `r0`, round 9 writes
    // `r0` over `r10`, and `r9` and `r10` never exist.
    for (int i = 0; i < 48; ++i) {
        const std::string n = std::to_string(i);
        const std::string dir = "pkg" + std::to_string(i % 5) + "/";
        // Odd rounds make `intpk` indexed, and each round gives a different server default, so the
        // alias kept depends on which file wins.
        tree.file(dir + "types_" + n + ".py",
                  "from typing import Annotated\nfrom sqlalchemy.orm import mapped_column\n"
                  "intpk = Annotated[int, mapped_column(primary_key=True, index=" +
                      std::string(i % 2 ? "True" : "False") + ", server_default=\"" + n + "\")]\n");
        tree.file(dir + "models_" + n + ".py",
                  "from sqlalchemy import ForeignKey\nfrom sqlalchemy.orm import DeclarativeBase, Mapped, "
                  "mapped_column, relationship\nfrom app.types import intpk\n\n"
                  "class Base(DeclarativeBase):\n    pass\n\n"
                  "class User(Base):\n    __tablename__ = \"users\"\n    id: Mapped[intpk]\n    n" + n +
                      ": Mapped[int]\n\n"
                      "class Post" + n + "(Base):\n    __tablename__ = \"posts_" + std::to_string(i % 7) +
                      "\"\n    id: Mapped[int] = mapped_column(primary_key=True)\n"
                      "    user_id: Mapped[int] = mapped_column(ForeignKey(\"users.id\"))\n"
                      "    user: Mapped[\"User\"] = relationship(back_populates=\"posts\")\n");
        tree.file(dir + "versions/v" + n + ".py",
                  "from alembic import op\nrevision = \"r" + std::to_string(i % 9) + "\"\ndown_revision = \"r" +
                      std::to_string((i + 1) % 11) + "\"\n\ndef upgrade():\n    op.add_column(\"posts_" +
                      std::to_string(i % 7) + "\", None)\n    op.drop_table(\"ghost\")\n");
    }
}

TEST(BuildWorkspaceIndex, ThreadCountDoesNotChangeTheIndex) {
    ScratchFolder tree;
    write_contested_workspace(tree);
    const IndexContents sequential = contents(*build_workspace_index(tree.root(), ScanOptions{.threads = 1}));
    // Three files per round, all kept, for 144 entries.
    EXPECT_EQ(sequential.file_texts.size(), 3u * 48u);
    // Each thread count must rebuild exactly the same contents as one thread.
    for (unsigned threads : {2u, 8u, 64u}) {
        SCOPED_TRACE(threads);
        EXPECT_TRUE(contents(*build_workspace_index(tree.root(), ScanOptions{.threads = threads})) == sequential);
    }
}

TEST(BuildWorkspaceIndex, WithoutTreesOnlyTheTreesAreMissing) {
    ScratchFolder tree;
    write_contested_workspace(tree);
    // Aliases spelt through a wildcard import and through a module alias.
    tree.file("extra/wild.py", "from typing import *\nfrom sqlalchemy.orm import mapped_column\n"
                               "wildpk = Annotated[int, mapped_column(primary_key=True)]\n");
    tree.file("extra/attr.py", "import typing as t\nimport sqlalchemy.orm as orm\n"
                               "attrpk = t.Annotated[int, orm.mapped_column(unique=True)]\n");
    tree.file("extra/uses.py", "from sqlalchemy.orm import DeclarativeBase, Mapped\nfrom extra.wild import wildpk\n"
                               "from extra.attr import attrpk\n\nclass Base(DeclarativeBase):\n    pass\n\n"
                               "class Tag(Base):\n    __tablename__ = \"tags\"\n    id: Mapped[wildpk]\n"
                               "    code: Mapped[attrpk]\n");

    IndexContents with_trees = contents(*build_workspace_index(tree.root(), ScanOptions{.threads = 4}));
    IndexContents without_trees =
        contents(*build_workspace_index(tree.root(), ScanOptions{.keep_trees = false, .threads = 4}));
    // With trees kept, every stored file has one.
    EXPECT_EQ(with_trees.file_trees.size(), with_trees.file_texts.size());
    EXPECT_TRUE(without_trees.file_trees.empty());
    // Both aliases are found without trees being kept.
    EXPECT_EQ(without_trees.type_aliases.count("wildpk"), 1u);
    EXPECT_EQ(without_trees.type_aliases.count("attrpk"), 1u);
    // After copying the tree keys over, the two builds must agree on everything else.
    without_trees.file_trees = with_trees.file_trees;
    EXPECT_TRUE(without_trees == with_trees);
}

}  // namespace
}  // namespace tavrik::pipeline
