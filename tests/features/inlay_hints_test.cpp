/*
 * Tests compute_inlay_hints on the shared navigation workspace plus one extra models file whose
 * statements run over several lines, checking which hints a requested line range yields and in
 * what order. The expected position of each hint is a named point at the end of its statement, and
 * each case lists its hints with label and tooltip. The whole-file case shows the rule the range
 * cases narrow: a statement gets a hint when its first row lies between the requested first and
 * last rows, even if it ends after them.
 */
#include "features/inlay_hints.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nav_workspace.hpp"

namespace tavrik::features {

// gtest uses this overload to print InlayHint values in failure messages, as row:column, then the
// label and tooltip in quotes.
void PrintTo(const InlayHint& h, std::ostream* os) {
    *os << h.position.line << ':' << h.position.character << " \"" << h.label << "\" \"" << h.tooltip << '"';
}

namespace {

using testing::NavWorkspace;

// The extra file's URI, and the document every hint request in this file is made against.
const std::string kTagsUri = "file:///ws/models/tags.py";

// Statements spread over several lines, so that a requested range can start
// inside one. Hints stand at the ‸ after each statement.
std::vector<testing::NavFile> hint_files() {
    // The shared files are kept so that User, Post, Admin and Käufer are in the index as targets
    // for the tag model's keys and relationships.
    std::vector<testing::NavFile> files = testing::nav_files();
    // The ranges are named in the order of their opening markers and the points in text order.
    // lost_id (a key to an unknown table) and ghost (a target no file declares) get no point
    // because no hint is expected for them.
    files.push_back({kTagsUri, R"py(from typing import List, Optional

from sqlalchemy import ForeignKey
from sqlalchemy.orm import Mapped, mapped_column, relationship

from .users import Base


class Tag(Base):
    __tablename__ = "tags"
    id: Mapped[int] = mapped_column(primary_key=True)
    «user_id: Mapped[int] = mapped_column(
        ForeignKey("users.id"),
    )»‸
    lost_id: Mapped[int] = mapped_column(ForeignKey("nowhere.id"))
    «größe»: Mapped["Käufer"] = relationship()‸
    «posts: Mapped[List["Post"]] = relationship(
        secondary="tag_posts",
    )»‸
    maybe: Mapped[Optional[List["Post"]]] = relationship()‸
    admins: Mapped[list["Admin"]] = relationship()‸
    ghost: Mapped["Ghost"] = relationship()
)py",
                     {"user_id statement", "größe", "posts statement"},
                     {"user_id end", "größe end", "posts end", "maybe end", "admins end"}});
    return files;
}

// One expected hint as a case spells it; the position is looked up from the named point only when
// the case runs.
struct Expected {
    const char* at;  // a marked point
    const char* label;
    const char* tooltip;
};

TEST(ComputeInlayHints, LabelsForeignKeysAndRelationshipsWithinTheLines) {
    NavWorkspace ws(hint_files());
    // Rows are read from the marked ranges, so the cases still hold if lines are added above the
    // model.
    const uint32_t user_id_row = ws.range("user_id statement").start_row;
    const uint32_t posts_row = ws.range("posts statement").start_row;
    const uint32_t posts_end_row = ws.range("posts statement").end_row;
    const Expected user_id{"user_id end", "\u2192 User.id", "Foreign key to User.id"};
    const Expected admins{"admins end", "list[Admin]", "Relationship to Admin (collection)"};
    const Expected groesse{"größe end", "\u2192 Käufer", "Relationship to Käufer (scalar)"};
    const Expected maybe{"maybe end", "\u2192 Post", "Relationship to Post (scalar)"};
    const Expected posts{"posts end", "list[Post] (m2m)", "Relationship to Post (collection)"};
    struct Case {
        const char* name;
        uint32_t first, last;
        std::vector<Expected> hints;  // columns by name, then relationships by name
    };
    // First and last are requested rows. user_id_row + 1 lies inside the user_id statement, so
    // that statement falls out, because its first row is before the range. user_id_row - 1 is the
    // id column, which has no foreign key.
    const Case cases[] = {
        {"whole file", 0, 1000, {user_id, admins, groesse, maybe, posts}},
        {"statement starting before the range", user_id_row + 1, posts_end_row, {groesse, posts}},
        {"range ending on a statement's first line", user_id_row, user_id_row, {user_id}},
        {"range ending inside a statement", posts_row, posts_row + 1, {posts}},
        {"line of a column without a foreign key", user_id_row - 1, user_id_row - 1, {}},
        {"end line before start line", posts_row, user_id_row, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<InlayHint> expected;
        for (const Expected& e : c.hints) {
            const testing::NavCursor at = ws.point(e.at);
            // Every expected hint has the type kind and the same final flag; only the position,
            // label and tooltip differ between cases.
            expected.push_back({{at.line, at.character}, e.label, kTypeInlayHintKind, e.tooltip, true});
        }
        // The requested characters are not read.
        const Range requested{{c.first, 77}, {c.last, 0}};
        // The vectors are compared whole, so the order of the hints matters as well as which ones
        // there are.
        EXPECT_EQ(compute_inlay_hints(ws.index(), kTagsUri, requested), expected);
    }
}

// Neither an unknown URI nor a file indexed only as a migration yields any hints, even with the
// widest range.
TEST(ComputeInlayHints, NothingForAnUnknownDocument) {
    NavWorkspace ws(hint_files());
    EXPECT_TRUE(compute_inlay_hints(ws.index(), "file:///ws/unknown.py", {{0, 0}, {1000, 0}}).empty());
    EXPECT_TRUE(compute_inlay_hints(ws.index(), testing::kFirstMigrationUri, {{0, 0}, {1000, 0}}).empty());
}

}  // namespace
}  // namespace tavrik::features
