// Every fixed completion and signature text against a copy transcribed
// separately into tests/fixtures/completion/static_tables.txt.
#include "features/completion_tables.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "features/signature_tables.hpp"

namespace tavrik::features {
namespace {

// A line feed inside a text is written as backslash and "n", as the
// fixture writes it.
std::string escaped(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '\n') {
            // Example: the two-line text "a\nb" comes out as the one line a\nb of four characters,
            // so each field takes exactly one fixture line.
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

// Builds the text the fixture holds: each table opens with a "# name" line, each row is a run of
// "name: value" lines, and a blank line closes the row.
class Dump {
public:
    void table(std::string_view name) {
        out_ << "# " << name << '\n';
    }
    void field(std::string_view name, std::string_view value) { out_ << name << ": " << escaped(value) << '\n'; }
    // Booleans are spelled yes or no, as the fixture spells them.
    void flag(std::string_view name, bool value) { out_ << name << ": " << (value ? "yes" : "no") << '\n'; }
    void end_row() { out_ << '\n'; }
    // A signature is one row: its label, then a parameter and documentation pair for each
    // parameter; a signature with no parameters is its label line alone.
    void signature(const StaticSignature& s) {
        field("label", s.label);
        for (const StaticParameter& p : s.parameters) {
            field("parameter", p.label);
            field("documentation", p.documentation);
        }
        end_row();
    }
    std::string text() const { return out_.str(); }

private:
    std::ostringstream out_;
};

std::string dump_tables() {
    Dump d;
    // The tables are taken by auto so any container works; the range-for binding fixes the row
    // type each lambda expects.
    auto keywords = [&d](std::string_view name, const auto& rows) {
        d.table(name);
        for (const KeywordSnippet& row : rows) {
            d.field("name", row.name);
            d.field("insert_text", row.insert_text);
            d.field("detail", row.detail);
            d.end_row();
        }
    };
    auto values = [&d](std::string_view name, const auto& rows) {
        d.table(name);
        for (const ValueChoice& row : rows) {
            d.field("value", row.value);
            d.field("description", row.description);
            d.end_row();
        }
    };
    // Tables are written in a fixed order; moving one changes the dump and no longer matches the
    // fixture.
    keywords("COLUMN_KWARGS", COLUMN_KWARGS);
    keywords("RELATIONSHIP_KWARGS", RELATIONSHIP_KWARGS);
    values("LAZY_VALUES", LAZY_VALUES);
    values("CASCADE_VALUES", CASCADE_VALUES);
    d.table("ALEMBIC_OPS");
    for (const AlembicOpSnippet& row : ALEMBIC_OPS) {
        d.field("op", row.op);
        d.field("description", row.description);
        d.field("snippet", row.snippet);
        d.end_row();
    }
    d.table("SNIPPETS");
    for (const ScopedSnippet& row : SNIPPETS) {
        d.field("match_key", row.match_key);
        d.field("label", row.label);
        d.field("body", row.body);
        d.flag("module_only", row.module_only);
        d.flag("class_only", row.class_only);
        d.end_row();
    }
    d.table("ALEMBIC_SIGNATURES");
    for (const StaticSignature& s : ALEMBIC_SIGNATURES) d.signature(s);
    d.table("MAPPED_COLUMN_SIGNATURE");
    d.signature(MAPPED_COLUMN_SIGNATURE);
    d.table("RELATIONSHIP_SIGNATURE");
    d.signature(RELATIONSHIP_SIGNATURE);
    d.table("FOREIGN_KEY_SIGNATURE");
    d.signature(FOREIGN_KEY_SIGNATURE);
    return d.text();
}

TEST(CompletionTables, MatchTheTranscribedCopy) {
    // Binary mode keeps line endings byte for byte, so the whole-text check sees any \r the
    // fixture holds; the directory macro must expand to a string literal for the path to join.
    std::ifstream in(TAVRIK_FIXTURES_DIR "/completion/static_tables.txt", std::ios::binary);
    ASSERT_TRUE(in) << "fixture missing";
    std::ostringstream expected;
    expected << in.rdbuf();
    const std::string got = dump_tables();

    // Line by line first, so a difference names its line.
    std::istringstream got_lines(got);
    std::istringstream expected_lines(expected.str());
    std::string g;
    std::string e;
    // Fails when the dump runs out of lines before the fixture does.
    int line = 0;
    // Only fixture lines drive the loop, so extra trailing lines in the dump pass here and are
    // caught by the whole-text check.
    while (std::getline(expected_lines, e)) {
        ++line;
        SCOPED_TRACE("fixture line " + std::to_string(line));
        ASSERT_TRUE(std::getline(got_lines, g));
        ASSERT_EQ(g, e);
    }
    // Also catches what getline hides, such as a missing or extra final line feed.
    EXPECT_EQ(got, expected.str());
}

}  // namespace
}  // namespace tavrik::features
