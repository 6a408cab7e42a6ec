#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../support/printers.hpp"
#include "parsing/class_body.hpp"
#include "parsing/extractor.hpp"
#include "../support/concurrent_suite.hpp"

TAVRIK_CONCURRENT_SUITE(ClassBodyReuse);

namespace tavrik::parsing {
namespace {

const std::string kImports =
    "from typing import List, Optional\n"
    "\n"
    "from sqlalchemy import ForeignKey, Index, String, UniqueConstraint\n"
    "from sqlalchemy.orm import DeclarativeBase, Mapped, mapped_column, relationship\n";

// Every kind of range a body yields: table arguments and the columns they
// name, a displaced duplicate column, a foreign key, relationships with
// their target, back_populates, cascade and foreign_keys strings.
const std::string kBase =
    "\n"
    "\n"
    "class Base(DeclarativeBase):\n"
    "    pass\n";

const std::string kParent =
    "\n"
    "\n"
    "class Parent(Base):\n"
    "    \"\"\"Parents.\"\"\"\n"
    "\n"
    "    __tablename__ = \"parents\"\n"
    "    __table_args__ = (Index(\"ix_parents_name\", \"name\"), UniqueConstraint(\"name\", \"code\"))\n"
    "\n"
    "    id: Mapped[int] = mapped_column(primary_key=True)\n"
    "    name: Mapped[str] = mapped_column(String(50))\n"
    "    name: Mapped[str] = mapped_column(String(60))\n"
    "    code: Mapped[Optional[str]]\n"
    "    children: Mapped[List[\"Child\"]] = relationship(back_populates=\"parent\", cascade=\"all, delete-orphan\")\n";

const std::string kChild =
    "\n"
    "\n"
    "class Child(Base):\n"
    "    __tablename__ = \"children\"\n"
    "\n"
    "    id: Mapped[int] = mapped_column(primary_key=True)\n"
    "    parent_id: Mapped[int] = mapped_column(ForeignKey(\"parents.id\"))\n"
    "    parent: Mapped[\"Parent\"] = relationship(\"Parent\", back_populates=\"children\", "
    "foreign_keys=\"Child.parent_id\")\n";

const std::string kText = kImports + kBase + kParent + kChild;

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

void expect_same_extraction(const FileExtraction& reused, const FileExtraction& fresh) {
    EXPECT_EQ(reused.models, fresh.models);
    EXPECT_EQ(reused.declaring_classes, fresh.declaring_classes);
    EXPECT_EQ(reused.classes, fresh.classes);
    EXPECT_EQ(reused.tables, fresh.tables);
    EXPECT_EQ(reused.naming, fresh.naming);
    ASSERT_EQ(reused.pending.size(), fresh.pending.size());
    for (std::size_t i = 0; i < fresh.pending.size(); ++i) {
        EXPECT_EQ(reused.pending[i].bases, fresh.pending[i].bases);
        EXPECT_EQ(reused.pending[i].table_args_given, fresh.pending[i].table_args_given);
    }
}

// The bodies of `text` as the extraction keeps them for the next text.
ClassBodies bodies_of(const std::string& text) {
    ClassBodies kept;
    extract_python_file(text, parse_python(text), {}, BodyReuse{nullptr, &kept});
    return kept;
}

// A text extracted with the bodies of an earlier text of the same document
// gives exactly what a fresh extraction of it gives, ranges included, while
// reading again only the bodies whose text changed.
TEST(ClassBodyReuse, GivesWhatAFreshExtractionGives) {
    struct Case {
        const char* name;
        std::string before;
        std::string after;
        std::size_t reused_models;  // models whose body comes from `before`
    };
    const std::vector<Case> cases = {
        {"lines inserted above every class", kText,
         kImports + "\n# a note\n# another\n\n" + kBase + kParent + kChild, 2},
        {"lines removed above every class", kImports + "\n# a note\n# another\n\n" + kBase + kParent + kChild, kText,
         2},
        {"lines inserted between two classes", kText, kImports + kBase + kParent + "\n\nLIMIT = 3\n" + kChild, 2},
        {"a key typed at the end of the last body", kText, kText + "    n", 1},
        {"an edit inside one body", kText, replaced(kText, "ForeignKey(\"parents.id\")", "ForeignKey(\"parent.id\")"),
         1},
        {"a body that no longer parses", kText, replaced(kText, "ForeignKey(\"parents.id\"))", "ForeignKey(\"parents.id\")"),
         1},
        {"a body whose text another class repeats further down", kText,
         kText + replaced(kParent, "class Parent(", "class ParentAgain("), 3},
        {"an import that changes how bodies read", kText,
         replaced(kText, "from typing import List, Optional\n", "from typing import List, Optional\nfrom app.types import Label\n"),
         0},
        {"the same text again", kText, kText, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ClassBodies earlier = bodies_of(c.before);
        const SyntaxTree tree = parse_python(c.after);
        ClassBodies kept;
        const FileExtraction reused = extract_python_file(c.after, tree, {}, BodyReuse{&earlier, &kept});
        const FileExtraction fresh = extract_python_file(c.after, tree, {});
        expect_same_extraction(reused, fresh);
        // The bodies kept serve the next text as well as fresh ones would.
        const FileExtraction again = extract_python_file(c.after, tree, {}, BodyReuse{&kept, nullptr});
        expect_same_extraction(again, fresh);

        // Which bodies came from the earlier text: a mark put on every body
        // read from it shows in exactly those models.
        ClassBodies marked = earlier;
        for (auto& [text, read] : marked.by_text) {
            auto parts = std::make_shared<ClassBodyParts>(*read.parts);
            parts->docstring = "read from the earlier text";
            read.parts = std::move(parts);
        }
        const FileExtraction from_marked = extract_python_file(c.after, tree, {}, BodyReuse{&marked, nullptr});
        std::size_t reused_models = 0;
        for (const ModelInfo& model : from_marked.models) {
            if (model.docstring == "read from the earlier text") ++reused_models;
        }
        EXPECT_EQ(reused_models, c.reused_models);
    }
}

}  // namespace
}  // namespace tavrik::parsing
