// Reparsing with the previous tree must give the tree a fresh parse gives,
// whatever the edit: inside a token, across lines, between the bytes of a
// character, or one that leaves the text broken.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../support/tree_text.hpp"
#include "parsing/python.hpp"

namespace tavrik::parsing {
namespace {

using testing::tree_text;

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Checks each step of `steps`, every step reusing the tree of the one before.
void expect_same_trees(const std::string& start, const std::vector<std::string>& steps) {
    std::string text = start;
    SyntaxTree tree = parse_python(text);
    ASSERT_TRUE(tree);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SyntaxTree reparsed = reparse_python(steps[i], tree, text);
        const SyntaxTree fresh = parse_python(steps[i]);
        ASSERT_TRUE(reparsed && fresh);
        ASSERT_EQ(tree_text(reparsed), tree_text(fresh)) << "step " << i << " of\n" << steps[i];
        text = steps[i];
        tree = std::move(reparsed);
    }
}

TEST(Reparse, HandPickedEditsGiveTheFreshTree) {
    const std::string models =
        "from sqlalchemy.orm import Mapped, mapped_column\n"
        "\n"
        "class User(Base):\n"
        "    __tablename__ = \"users\"\n"
        "    id: Mapped[int] = mapped_column(primary_key=True)\n"
        "    名前: Mapped[str]\n";
    expect_same_trees(models, {
        // a name renamed inside a token
        "from sqlalchemy.orm import Mapped, mapped_column\n\nclass Person(Base):\n"
        "    __tablename__ = \"users\"\n    id: Mapped[int] = mapped_column(primary_key=True)\n    名前: Mapped[str]\n",
        // a non-ASCII name changed by one character of the same first byte
        "from sqlalchemy.orm import Mapped, mapped_column\n\nclass Person(Base):\n"
        "    __tablename__ = \"users\"\n    id: Mapped[int] = mapped_column(primary_key=True)\n    名字: Mapped[str]\n",
        // an unclosed call breaks the class body
        "from sqlalchemy.orm import Mapped, mapped_column\n\nclass Person(Base):\n"
        "    __tablename__ = \"users\"\n    id: Mapped[int] = mapped_column(primary_key=True\n    名字: Mapped[str]\n",
        // and is closed again
        "from sqlalchemy.orm import Mapped, mapped_column\n\nclass Person(Base):\n"
        "    __tablename__ = \"users\"\n    id: Mapped[int] = mapped_column(primary_key=True)\n    名字: Mapped[str]\n",
        // indentation removed: the column leaves the class
        "from sqlalchemy.orm import Mapped, mapped_column\n\nclass Person(Base):\n"
        "    __tablename__ = \"users\"\nid: Mapped[int] = mapped_column(primary_key=True)\n    名字: Mapped[str]\n",
        // an unterminated triple quote swallows the rest
        "\"\"\"from sqlalchemy.orm import Mapped, mapped_column\n\nclass Person(Base):\n",
        "",
        "x = 1\n",
    });
}

TEST(Reparse, RandomEditsOfTheFixturesGiveTheFreshTree) {
    const std::vector<std::string> pieces = {"(", ")", "\n", "\n    ", "    ", ":", "é", "名", "\"", "'''", "#",
                                             "x", "class A(Base):\n", "    id: Mapped[int]\n", "\\", ",", "["};
    std::mt19937 random(20261216);
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(TAVRIK_FIXTURES_DIR "/parsing")) {
        if (entry.path().extension() != ".py") continue;
        ++files;
        const std::string start = read_file(entry.path());
        std::vector<std::string> steps;
        std::string text = start;
        for (int edit = 0; edit < 200; ++edit) {
            const std::size_t at = text.empty() ? 0 : random() % (text.size() + 1);
            const std::size_t removed = random() % 3 == 0 ? std::min<std::size_t>(random() % 40, text.size() - at) : 0;
            const std::string inserted = random() % 4 == 0 ? "" : pieces[random() % pieces.size()];
            text.replace(at, removed, inserted);
            steps.push_back(text);
        }
        SCOPED_TRACE(entry.path().string());
        expect_same_trees(start, steps);
    }
    EXPECT_GT(files, 0u);
}

}  // namespace
}  // namespace tavrik::parsing
