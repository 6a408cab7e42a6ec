// `check --fix` run as a process: fixes that settle in one run, and results
// that do not hang on the order in which a folder lists its files.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "e2e_support.hpp"

namespace tavrik::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kBase =
    "from sqlalchemy.orm import DeclarativeBase\n"
    "\n"
    "\n"
    "class Base(DeclarativeBase):\n"
    "    pass\n";

std::string user_module(const std::string& suffix) {
    return "from sqlalchemy.orm import Mapped, mapped_column, relationship\n"
           "\n"
           "from app.base import Base\n"
           "\n"
           "\n"
           "class User(Base):\n"
           "    __tablename__ = \"users_" + suffix + "\"\n"
           "    id: Mapped[int] = mapped_column(primary_key=True)\n"
           "    posts_" + suffix + ": Mapped[list[\"Post\"]] = relationship(back_populates=\"author\")\n";
}

constexpr const char* kPostModule =
    "from sqlalchemy import ForeignKey\n"
    "from sqlalchemy.orm import Mapped, mapped_column, relationship\n"
    "\n"
    "from app.base import Base\n"
    "\n"
    "\n"
    "class Post(Base):\n"
    "    __tablename__ = \"posts\"\n"
    "    id: Mapped[int] = mapped_column(primary_key=True)\n"
    "    user_id: Mapped[int] = mapped_column(ForeignKey(\"users_a.id\"))\n"
    "    author: Mapped[\"User\"] = relationship(back_populates=\"posts_a\")\n";

// The memory file system when there is one: there a folder lists its files
// in the order they were made.
fs::path listing_base() { return fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path(); }

// Two classes named User, in a.py and b.py; Post's key and back_populates
// point at the one in a.py, but a lookup by the name cannot tell which is
// meant. Whatever order the files are made in, the run reports the same and
// fixes nothing.
TEST(ClassNameLookups, SameFindingsAndFixesWhateverTheListingOrder) {
    TAVRIK_REQUIRE_BINARY();
    const std::map<std::string, std::string> modules = {
        {"base.py", kBase}, {"a.py", user_module("a")}, {"b.py", user_module("b")}, {"post.py", kPostModule}};
    const std::vector<std::vector<std::string>> orders = {
        {"base.py", "post.py", "a.py", "b.py"},
        {"base.py", "post.py", "b.py", "a.py"},
        {"b.py", "a.py", "post.py", "base.py"},
        {"a.py", "b.py", "base.py", "post.py"},
    };
    for (const auto& order : orders) {
        std::string named;
        for (const std::string& f : order) named += f + " ";
        SCOPED_TRACE(named);
        ScratchFolder folder(listing_base());
        write_whole_file(folder.root() / "pyproject.toml", "");
        for (const std::string& f : order) write_whole_file(folder.root() / "app" / f, modules.at(f));

        const ProcessResult r = run_tavrik({"check", folder.root().string(), "--select", "all"});
        EXPECT_EQ(r.standard_output, "All checks passed! (checked 4 files)\n");
        EXPECT_EQ(r.status, 0);
        const ProcessResult fixed = run_tavrik({"check", folder.root().string(), "--fix", "--unsafe"});
        EXPECT_EQ(fixed.standard_output, "Fixed 0 problems; 0 remaining.\n");
        std::map<std::string, std::string> expected;
        expected["pyproject.toml"] = "";
        for (const auto& [f, text] : modules) expected["app/" + f] = text;
        EXPECT_EQ(files_under(folder.root()), expected);
    }
}

// Small model sets drawn at random (fixed seed): relationships between two
// or three models whose back_populates are missing, right, or wrong. One
// `--fix` fixes at least what the report counted as fixable and leaves
// nothing fixable, and no name is given to two relationships of one model that point
// at the same target unless they both had it before.
struct Relationship {
    std::string name;
    int target = 0;
    std::string back;  // empty: none
};

struct ModelSet {
    int models = 0;
    std::vector<std::vector<Relationship>> relationships;  // per model
};

const char* const kModelNames[] = {"Alpha", "Beta", "Gamma"};
const char* const kAttributeNames[] = {"one", "two", "three", "four"};

ModelSet draw_model_set(std::mt19937& random) {
    auto below = [&](uint32_t n) { return static_cast<int>(random() % n); };
    ModelSet set;
    set.models = 2 + below(2);
    set.relationships.resize(static_cast<std::size_t>(set.models));
    for (auto& rels : set.relationships) {
        const int count = 1 + below(3);
        for (int i = 0; i < count; ++i) rels.push_back({kAttributeNames[i], below(static_cast<uint32_t>(set.models)), ""});
    }
    for (auto& rels : set.relationships) {
        for (Relationship& rel : rels) {
            const auto& theirs = set.relationships[static_cast<std::size_t>(rel.target)];
            switch (below(4)) {
                case 0:
                    break;
                case 1:
                    rel.back = "wrong";
                    break;
                default:
                    rel.back = theirs[static_cast<std::size_t>(below(static_cast<uint32_t>(theirs.size())))].name;
            }
        }
    }
    return set;
}

std::string model_file(const ModelSet& set) {
    std::ostringstream out;
    out << "from sqlalchemy import ForeignKey\n"
           "from sqlalchemy.orm import DeclarativeBase, Mapped, mapped_column, relationship\n"
           "\n"
           "\n"
           "class Base(DeclarativeBase):\n"
           "    pass\n";
    for (int m = 0; m < set.models; ++m) {
        out << "\n\nclass " << kModelNames[m] << "(Base):\n"
            << "    __tablename__ = \"t" << m << "\"\n"
            << "    id: Mapped[int] = mapped_column(primary_key=True)\n";
        for (const Relationship& rel : set.relationships[static_cast<std::size_t>(m)]) {
            out << "    " << rel.name << ": Mapped[list[\"" << kModelNames[rel.target] << "\"]] = relationship(\""
                << kModelNames[rel.target] << "\"";
            if (!rel.back.empty()) out << ", back_populates=\"" << rel.back << "\"";
            out << ")\n";
        }
    }
    return out.str();
}

// How many relationships of each model to each target name each value:
// (model, target, back_populates) -> count.
std::map<std::tuple<std::string, std::string, std::string>, int> claims(const std::string& text) {
    std::map<std::tuple<std::string, std::string, std::string>, int> out;
    const std::regex class_line(R"(^class (\w+)\(Base\):)");
    const std::regex rel_line(R"re(^    \w+: Mapped\[.*\] = relationship\("(\w+)"(?:, back_populates="(\w+)")?\)$)re");
    std::istringstream lines(text);
    std::string model;
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_search(line, m, class_line)) {
            model = m[1];
        } else if (std::regex_match(line, m, rel_line) && m[2].matched) {
            ++out[{model, m[1], m[2]}];
        }
    }
    return out;
}

TEST(FixSettles, OneRunLeavesNothingToFixAndGivesNoPartnerTwice) {
    TAVRIK_REQUIRE_BINARY();
    std::mt19937 random(20261217);
    for (int n = 0; n < 80; ++n) {
        const std::string before = model_file(draw_model_set(random));
        SCOPED_TRACE(before);
        ScratchFolder scratch;
        const fs::path root = scratch.path("project");
        write_whole_file(root / "pyproject.toml", "");
        write_whole_file(root / "app" / "models.py", before);

        std::smatch promised;
        const std::string report = run_tavrik({"check", root.string()}).standard_output;
        const bool any = std::regex_search(report, promised, std::regex(R"(\[\*\] (\d+) fixable with the `--fix`)"));
        const ProcessResult first = run_tavrik({"check", root.string(), "--fix"});
        EXPECT_EQ(first.standard_error, "");
        // A fix may leave a partner lacking back_populates, which a later
        // round of the same run adds: at least what was counted is fixed.
        std::smatch fixed;
        ASSERT_TRUE(std::regex_search(first.standard_output, fixed, std::regex(R"(Fixed (\d+) problems?;)")));
        EXPECT_GE(std::stoi(fixed[1]), any ? std::stoi(promised[1]) : 0) << report << first.standard_output;
        const std::map<std::string, std::string> once = files_under(root);
        const std::string after = once.at("app/models.py");

        const ProcessResult second = run_tavrik({"check", root.string(), "--fix"});
        EXPECT_NE(second.standard_output.find("Fixed 0 problems;"), std::string::npos) << second.standard_output;
        EXPECT_EQ(files_under(root), once);
        EXPECT_EQ(run_tavrik({"check", root.string()}).standard_output.find("fixable"), std::string::npos);

        // A name two relationships of one model give now was given by both before.
        const auto was = claims(before);
        for (const auto& [claim, count] : claims(after)) {
            if (count < 2) continue;
            const auto it = was.find(claim);
            EXPECT_TRUE(it != was.end() && it->second >= count)
                << std::get<0>(claim) << " -> " << std::get<1>(claim) << "." << std::get<2>(claim) << "\n"
                << after;
        }
        if (::testing::Test::HasFailure()) break;
    }
}

}  // namespace
}  // namespace tavrik::testing
