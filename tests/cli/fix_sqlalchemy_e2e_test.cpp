// `check --fix` judged by SQLAlchemy itself: random model projects written
// for SQLAlchemy 1.4 (declarative_base, Column, relationship) are configured
// before and after the safe fixes, and no project that configured before may
// be refused after. Each batch runs tavrik once per project and one Python
// process for the projects the fixes changed. TAVRIK_SQLALCHEMY_SEEDS sets the projects per
// batch (default 500; the sanitizer run takes fewer).

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.hpp"

namespace tavrik::testing {
namespace {

namespace fs = std::filesystem;

// Debian's interpreter, the one its python3-sqlalchemy package serves.
const fs::path kPython = "/usr/bin/python3";

// Model m is written as class kNames[m] with table "t<m>"; a project has 2 or 3 models, so every
// index stays inside this array.
const char* const kNames[] = {"Alpha", "Beta", "Gamma"};
// The i-th relationship of a model is named kAttributes[i]; a model has 1 to 3 of them, so each
// attribute name is distinct within its class.
const char* const kAttributes[] = {"one", "two", "three"};

// A foreign-key column `column` of model `holder` pointing at model `target`.
struct Key {
    int holder = 0;
    int target = 0;
    // The name is unique within its holder: a second key from the same holder to the same target
    // gets a numeric suffix in Draw::project.
    std::string column;
};

// One relationship() attribute written in the class of the model that owns it; target is a model
// index, and list chooses a List[...] annotation over Optional[...].
struct Relationship {
    std::string name;
    int target = 0;
    bool list = false;
    std::string join;  // the keyword arguments that choose the join, each with its ", "
    std::string extra;  // uselist=, backref=
    // The attribute of the target model written as back_populates; it may be "wrong", which no
    // model has, or an attribute that points at a third model.
    std::string back;   // empty: none
    // Adds a trailing "# noqa" comment to the relationship line.
    bool noqa = false;
};

// relationships is indexed by model number; order is a shuffled permutation of 0..models-1.
struct Project {
    int models = 0;
    std::vector<Key> keys;
    // Each pair is stored with the smaller model first, the form relationship() builds when it
    // looks a pair up.
    std::vector<std::pair<int, int>> links;  // association tables, by model pair
    std::vector<std::vector<Relationship>> relationships;
    std::vector<int> order;  // the order the classes are written in
};

// ASCII-only lowercasing, e.g. "Gamma" becomes "gamma", which gives the column name "gamma_id".
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return s;
}

// For example {0, 2} gives "link_0_2", used both as the Python variable and as the SQL table name.
std::string link_name(std::pair<int, int> link) {
    return "link_" + std::to_string(link.first) + "_" + std::to_string(link.second);
}

// Every choice comes from one mt19937 stream seeded once, so a seed always rebuilds the same
// project; the order of the draws is part of that, and reordering them changes every project.
class Draw {
public:
    explicit Draw(uint32_t seed) : random_(seed) {}
    // Returns a value in [0, n) by modulo; n must be positive. chance(in) is true about once in
    // `in` draws.
    int below(int n) { return static_cast<int>(random_() % static_cast<uint32_t>(n)); }
    bool chance(int in) { return below(in) == 0; }

    // The steps build on each other: keys first, then at most one association table, then
    // relationships (which read both), then back_populates (which needs every relationship of the
    // target), and last the class order.
    Project project() {
        Project p;
        p.models = 2 + below(2);
        for (int m = 0; m < p.models; ++m) {
            for (int k = below(3); k > 0; --k) {
                // One key in five points at its own model; below() can also pick m, so self-keys
                // come up more often than that.
                const int target = chance(5) ? m : below(p.models);
                int same = 0;
                // Counts earlier keys with the same holder and target so that names stay distinct:
                // Beta's second key to Alpha becomes "alpha_id2", and a second self-key becomes
                // "parent_id2".
                for (const Key& key : p.keys) same += key.holder == m && key.target == target ? 1 : 0;
                std::string column = target == m ? "parent_id" : lower(kNames[target]) + "_id";
                if (same > 0) column += std::to_string(same + 1);
                p.keys.push_back({m, target, column});
            }
        }
        if (chance(3)) {
            const int a = below(p.models);
            // Adding 1 plus a value below models-1 before the modulo never lands on a: with 3
            // models and a = 2, b is 0 or 1.
            const int b = (a + 1 + below(p.models - 1)) % p.models;
            p.links.emplace_back(std::min(a, b), std::max(a, b));
        }
        p.relationships.resize(static_cast<std::size_t>(p.models));
        for (int m = 0; m < p.models; ++m) {
            const int count = 1 + below(3);
            for (int i = 0; i < count; ++i) p.relationships[static_cast<std::size_t>(m)].push_back(relationship(p, m, i));
        }
        // Runs as a second pass because pick_back reads the full relationship list of the target
        // model.
        for (int m = 0; m < p.models; ++m) {
            for (Relationship& rel : p.relationships[static_cast<std::size_t>(m)]) pick_back(p, m, rel);
        }
        for (int m = 0; m < p.models; ++m) p.order.push_back(m);
        // Seeded like every other draw, so the class order varies per seed; targets are written as
        // quoted names, so a class may refer to one defined later.
        std::shuffle(p.order.begin(), p.order.end(), random_);
        return p;
    }

private:
    Relationship relationship(const Project& p, int m, int i) {
        Relationship rel;
        rel.name = kAttributes[i];
        // Mostly a model it has a join with: a relationship without one
        // makes SQLAlchemy refuse the whole project.
        std::vector<int> joined;
        // joined collects the models that share a foreign key with m in either direction, or an
        // association table with it.
        for (int t = 0; t < p.models; ++t) {
            const std::pair<int, int> link{std::min(m, t), std::max(m, t)};
            bool any = std::find(p.links.begin(), p.links.end(), link) != p.links.end() && t != m;
            for (const Key& key : p.keys) any = any || (key.holder == m && key.target == t) || (key.holder == t && key.target == m);
            if (any) joined.push_back(t);
        }
        // Takes any model when none is joined, and once in twenty times otherwise, so some
        // relationships have no join path at all; chance(20) is drawn only when joined is
        // non-empty.
        rel.target = joined.empty() || chance(20) ? below(p.models)
                                                  : joined[static_cast<std::size_t>(below(static_cast<int>(joined.size())))];
        // own holds m's keys to the target; theirs holds the target's keys back to m, leaving out
        // self-keys so that one is not counted on both sides.
        std::vector<const Key*> own, theirs;
        for (const Key& key : p.keys) {
            if (key.holder == m && key.target == rel.target) own.push_back(&key);
            if (key.holder == rel.target && key.target == m && rel.target != m) theirs.push_back(&key);
        }
        const std::pair<int, int> link{std::min(m, rel.target), std::max(m, rel.target)};
        const bool linked = std::find(p.links.begin(), p.links.end(), link) != p.links.end();
        const std::string target = kNames[rel.target];
        // Uses the association table two times in three when one exists between the pair.
        if (linked && !chance(3)) {
            rel.join = ", secondary=" + link_name(link);
            rel.list = !chance(5);
        } else if (!own.empty() && (theirs.empty() || chance(2))) {
            const Key& key = *own[static_cast<std::size_t>(below(static_cast<int>(own.size())))];
            // With only one possible key the join is unambiguous, so foreign_keys is written just
            // one time in three; with more than one, it is always written.
            const bool alone = own.size() == 1 && theirs.empty();
            if (!alone || chance(3)) {
                // Two spellings of the same key: the bare class-body column in a list, or a string
                // "Model.column".
                rel.join = chance(2) ? ", foreign_keys=[" + key.column + "]"
                                     : ", foreign_keys=\"" + std::string(kNames[m]) + "." + key.column + "\"";
            }
            // A model pointing at itself is many-to-one only with remote_side.
            if (rel.target == m && chance(2)) rel.join += ", remote_side=[id]";
            // A self-relationship is scalar only when it carries remote_side; any other
            // many-to-one is a list one time in five.
            rel.list = rel.target == m ? rel.join.find("remote_side") == std::string::npos : chance(5);
        } else if (!theirs.empty()) {
            const Key& key = *theirs[static_cast<std::size_t>(below(static_cast<int>(theirs.size())))];
            // foreign_keys is required when several keys or keys on both sides could form the
            // join, and added one time in three otherwise.
            if (theirs.size() > 1 || !own.empty() || chance(3)) {
                rel.join = ", foreign_keys=\"" + target + "." + key.column + "\"";
            }
            rel.list = !chance(5);
        } else {
            // No key and no association table between the pair: this relationship has no join to
            // choose.
            rel.list = chance(2);
        }
        // uselist=False is only added to a scalar relationship.
        if (!rel.list && chance(4)) rel.extra += ", uselist=False";
        // The backref name includes the model and attribute, so two backrefs never share a name.
        if (chance(12)) rel.extra += ", backref=\"br_" + std::to_string(m) + "_" + rel.name + "\"";
        rel.noqa = chance(15);
        return rel;
    }

    void pick_back(const Project& p, int m, Relationship& rel) {
        // A relationship with backref= never gets back_populates.
        if (rel.extra.find("backref") != std::string::npos) return;
        // Never empty, since each model has at least one relationship, so the below() call on its
        // size is valid.
        const auto& theirs = p.relationships[static_cast<std::size_t>(rel.target)];
        std::vector<const Relationship*> pointing_back;
        for (const Relationship& r : theirs) {
            // Leaves out rel itself, which is in theirs when the relationship targets its own
            // model.
            if (r.target == m && &r != &rel) pointing_back.push_back(&r);
        }
        // Out of 12: 3 give none, 1 gives "wrong", 2 give any attribute of the target, and 6 give
        // one that points back, or none when no attribute points back.
        switch (below(12)) {
            case 0:
            case 1:
            case 2:
                return;
            case 3:
                rel.back = "wrong";
                return;
            case 4:
            case 5:
                rel.back = theirs[static_cast<std::size_t>(below(static_cast<int>(theirs.size())))].name;
                return;
            default:
                if (!pointing_back.empty()) {
                    rel.back = pointing_back[static_cast<std::size_t>(below(static_cast<int>(pointing_back.size())))]->name;
                }
        }
    }

    std::mt19937 random_;
};

// Renders the project as one Python module, with association tables first and then the classes in
// p.order.
std::string model_file(const Project& p) {
    std::ostringstream out;
    out << "from typing import List, Optional\n\n"
           "from sqlalchemy import Column, ForeignKey, Integer, Table\n"
           "from sqlalchemy.orm import Mapped, declarative_base, relationship\n\n"
           "Base = declarative_base()\n";
    for (const auto& link : p.links) {
        // The left column points at the table of the smaller model number, the right at the
        // larger.
        out << "\n" << link_name(link) << " = Table(\n    \"" << link_name(link) << "\",\n    Base.metadata,\n"
            << "    Column(\"left_id\", ForeignKey(\"t" << link.first << ".id\"), primary_key=True),\n"
            << "    Column(\"right_id\", ForeignKey(\"t" << link.second << ".id\"), primary_key=True),\n)\n";
    }
    for (int m : p.order) {
        out << "\n\nclass " << kNames[m] << "(Base):\n"
            << "    __tablename__ = \"t" << m << "\"\n"
            << "    id = Column(Integer, primary_key=True)\n";
        for (const Key& key : p.keys) {
            // The ForeignKey string "t<target>.id" matches the __tablename__ written for that
            // model.
            if (key.holder == m) out << "    " << key.column << " = Column(Integer, ForeignKey(\"t" << key.target << ".id\"))\n";
        }
        for (const Relationship& rel : p.relationships[static_cast<std::size_t>(m)]) {
            const std::string target = kNames[rel.target];
            // The target name is quoted inside the annotation, so it resolves whatever order the
            // classes are written in.
            const std::string type = rel.list ? "List[\"" + target + "\"]" : "Optional[\"" + target + "\"]";
            // join and extra already begin with their own ", ", so they are appended directly.
            out << "    " << rel.name << ": Mapped[" << type << "] = relationship(\"" << target << "\"" << rel.join
                << rel.extra;
            if (!rel.back.empty()) out << ", back_populates=\"" << rel.back << "\"";
            out << ")" << (rel.noqa ? "  # noqa: one-sided on purpose" : "") << "\n";
        }
    }
    return out.str();
}

// Reads lines of "NAME<TAB>BEFORE<TAB>AFTER" and prints, for each, NAME and
// SQLAlchemy's verdict on both files: OK, or ERR and the error's first line.
// Each file is configured in a child forked after the import, so nothing of
// one project (a mapper that failed, a registry) reaches the next.
constexpr const char* kConfigureScript = R"py(
import os
import sys
import warnings

warnings.simplefilter("ignore")
from sqlalchemy.orm import configure_mappers


def configure(path):
    with open(path, encoding="utf-8") as f:
        source = f.read()
    try:
        exec(compile(source, path, "exec"), {"__name__": "generated_models"})
        configure_mappers()
        return "OK"
    except Exception as e:
        text = str(e).splitlines()
        return "ERR " + type(e).__name__ + ": " + (text[0] if text else "")


def verdict(path):
    read_end, write_end = os.pipe()
    child = os.fork()
    if child == 0:
        os.close(read_end)
        os.write(write_end, configure(path).encode("utf-8", "replace"))
        os._exit(0)
    os.close(write_end)
    chunks = []
    while chunk := os.read(read_end, 65536):
        chunks.append(chunk)
    os.close(read_end)
    os.waitpid(child, 0)
    return b"".join(chunks).decode("utf-8") or "ERR the child ended without a verdict"


with open(sys.argv[1], encoding="utf-8") as listing:
    for line in listing:
        name, before, after = line.rstrip("\n").split("\t")
        was = verdict(before)
        with open(before, encoding="utf-8") as a, open(after, encoding="utf-8") as b:
            same = a.read() == b.read()
        print(name + "\t" + was + "\t" + (was if same else verdict(after)), flush=True)
)py";

ProcessResult run_python(std::vector<std::string> args) {
    ProcessOptions options;
    options.args = std::move(args);
    return run_process(kPython, options);
}

int seeds_per_batch() {
    const char* value = std::getenv("TAVRIK_SQLALCHEMY_SEEDS");
    // An unset or empty variable gives 500; atoi turns text that is not a number into 0, which
    // runs no projects.
    return value && *value ? std::atoi(value) : 500;
}

// The parameter is the batch number, which places every seed of a batch in its own range.
class SafeFixesKeepModelsConfigurable : public ::testing::TestWithParam<int> {};

TEST_P(SafeFixesKeepModelsConfigurable, AsSQLAlchemyConfiguresThem) {
    TAVRIK_REQUIRE_BINARY();
    ASSERT_EQ(run_python({"-c", "import sqlalchemy"}).status, 0)
        << kPython << " cannot import sqlalchemy: scripts/setup.sh installs python3-sqlalchemy";
    const int count = seeds_per_batch();
    ScratchFolder scratch;
    std::ostringstream listing;
    int fixed = 0;
    for (int n = 0; n < count; ++n) {
        // Batch 3, project 7 gives seed 300007; the batches stay apart as long as a batch has
        // fewer than 100000 projects.
        const uint32_t seed = static_cast<uint32_t>(GetParam() * 100000 + n);
        const std::string name = std::to_string(seed);
        // Each project gets its own root folder named after its seed, so the failure message can
        // find it again.
        const fs::path root = scratch.path("p" + name);
        const std::string text = model_file(Draw(seed).project());
        write_whole_file(root / "pyproject.toml", "");
        write_whole_file(root / "app" / "models.py", text);
        const ProcessResult r = run_tavrik({"check", root.string(), "--fix"});
        // Any text on standard error stops the batch at the first project that produced it.
        ASSERT_EQ(r.standard_error, "") << name;
        // A project the fixes left as it was is configured as it was.
        if (read_whole_file(root / "app" / "models.py") == text) continue;
        ++fixed;
        // The untouched text is kept outside the project, both for the Python side and for the
        // failure message.
        const fs::path before = scratch.path("before" + name + ".py");
        write_whole_file(before, text);
        // Tab-separated name, before and after, in the form the script splits each line into.
        listing << name << "\t" << before.string() << "\t" << (root / "app" / "models.py").string() << "\n";
    }
    const fs::path listing_path = scratch.path("listing.tsv");
    write_whole_file(listing_path, listing.str());
    const fs::path script = scratch.path("configure.py");
    write_whole_file(script, kConfigureScript);
    // A single Python process judges every changed project, instead of one interpreter start per
    // project.
    const ProcessResult judged = run_python({script.string(), listing_path.string()});
    ASSERT_EQ(judged.status, 0) << judged.standard_error;

    int configured = 0, lines = 0;
    std::istringstream verdicts(judged.standard_output);
    for (std::string line; std::getline(verdicts, line); ++lines) {
        const std::size_t first = line.find('\t');
        const std::size_t second = line.find('\t', first + 1);
        // A line without two tabs stops here, before substr could read past it.
        ASSERT_NE(second, std::string::npos) << line;
        const std::string name = line.substr(0, first);
        const std::string was = line.substr(first + 1, second - first - 1);
        const std::string is = line.substr(second + 1);
        // A project that SQLAlchemy already refused before the fixes is not held to anything
        // afterwards.
        if (was != "OK") continue;
        ++configured;
        EXPECT_EQ(is, "OK") << "seed " << name << "\nbefore:\n"
                            << read_whole_file(scratch.path("before" + name + ".py")) << "\nafter:\n"
                            << read_whole_file(scratch.path("p" + name) / "app" / "models.py");
    }
    // Each listed project must have produced exactly one verdict line.
    EXPECT_EQ(lines, fixed);
    std::cout << "[ sqlalchemy ] " << count << " projects, " << fixed << " changed by --fix, " << configured
              << " of them configured before\n";
}

// Eight batches, each with its own seed range, for 8 × count projects in all.
INSTANTIATE_TEST_SUITE_P(Batches, SafeFixesKeepModelsConfigurable, ::testing::Range(0, 8));

}  // namespace
}  // namespace tavrik::testing
