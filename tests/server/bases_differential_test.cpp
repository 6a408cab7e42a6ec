// The language server against `check` while the classes models inherit from
// change: a base or mixin edited in the editor, saved, closed unsaved,
// deleted, written back or moved on disk, documents opened before the scan
// has stored the workspace, and library files the scan never reads. After
// every session the diagnostics the server holds for each file are what
// `check --select all` reports over the client's view of the project (the
// disk, with the open documents' texts in place of theirs).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "../support/scratch_folder.hpp"
#include "differential.hpp"
#include "../support/concurrent_suite.hpp"

// Drives a spawned language server through scripted and random sessions over a small SQLAlchemy
// project whose models take key and timestamp columns from bases and mixins in other files. After
// each session it compares the diagnostics the server returns when pulled with those of `check`
// run over a copy of the client's view. Session owns the scratch project on disk, the LSP client
// and the texts of the open documents. Each edit method records the change there and notifies the
// server, so both sides of the comparison come from the same state. Steps run in order: any
// pre-scan opens, then `initialized`, then the rest, and each comparison first waits for a new
// refresh.
TAVRIK_CONCURRENT_SUITE(BasesDifferential);

namespace tavrik::server {
namespace {

using testing::Json;
using testing::LspClient;
using testing::Report;

// Every wait below is keyed on how many of these server-to-client requests have arrived; each
// comparison waits for one more than the count last seen.
constexpr std::string_view kRefresh = "workspace/inlayHint/refresh";

// Each text below is one variant of one project file; a variant drops one piece, such as the
// primary key flag, the Keyed class, a column or a class, so the models that inherit from that
// file see different columns.
const char* const kTypes = R"(from typing import Annotated

from sqlalchemy.orm import mapped_column

intpk = Annotated[int, mapped_column(primary_key=True)]
)";

const char* const kTypesWithoutKey = R"(from typing import Annotated

from sqlalchemy.orm import mapped_column

intpk = Annotated[int, mapped_column()]
)";

// Keyed takes its `id` type from the `intpk` alias in types.py, so a model's key depends on a
// third file as well as this one.
const char* const kBase = R"(from datetime import datetime

from sqlalchemy.orm import DeclarativeBase, Mapped, mapped_column

from app.db.types import intpk


class Base(DeclarativeBase):
    pass


class Keyed:
    id: Mapped[intpk]
    checked_at: Mapped[datetime] = mapped_column()
)";

const char* const kBaseWithoutKeyed = R"(from sqlalchemy.orm import DeclarativeBase


class Base(DeclarativeBase):
    pass
)";

// Keyed keeps an `id` column but declares it with a bare mapped_column(), without the primary key
// flag.
const char* const kBaseKeyedWithoutKey = R"(from sqlalchemy.orm import DeclarativeBase, Mapped, mapped_column


class Base(DeclarativeBase):
    pass


class Keyed:
    id: Mapped[int] = mapped_column()
)";

const char* const kMixins = R"(from datetime import datetime

from sqlalchemy.orm import Mapped, mapped_column


class Stamped:
    created_at: Mapped[datetime] = mapped_column()
)";

const char* const kMixinsWithoutColumn = R"(from sqlalchemy.orm import Mapped


class Stamped:
    pass
)";

// Stamped is gone from this module, so `from app.mixins import Stamped` no longer names anything
// defined here.
const char* const kMixinsWithoutClass = R"(from sqlalchemy.orm import Mapped


class Unrelated:
    pass
)";

const char* const kOtherMixins = R"(from datetime import datetime

from sqlalchemy.orm import Mapped, mapped_column


class Audited:
    audited_at: Mapped[datetime] = mapped_column()
)";

// A second home for Stamped, paired with kUsersStampedElsewhere to move the mixin from
// app/mixins.py to this file.
const char* const kOtherMixinsWithStamped = R"(from datetime import datetime

from sqlalchemy.orm import Mapped, mapped_column


class Audited:
    audited_at: Mapped[datetime] = mapped_column()


class Stamped:
    created_at: Mapped[datetime] = mapped_column()
)";

const char* const kUsers = R"(from sqlalchemy.orm import Mapped

from app.db.base import Base, Keyed
from app.mixins import Stamped


class User(Base, Keyed, Stamped):
    __tablename__ = "users"

    name: Mapped[str]
)";

// The same model as kUsers, but it imports Stamped from app.other_mixins.
const char* const kUsersStampedElsewhere = R"(from sqlalchemy.orm import Mapped

from app.db.base import Base, Keyed
from app.other_mixins import Stamped


class User(Base, Keyed, Stamped):
    __tablename__ = "users"

    name: Mapped[str]
)";

// User without the Stamped mixin, so it loses the created_at column.
const char* const kUsersUnstamped = R"(from sqlalchemy.orm import Mapped

from app.db.base import Base, Keyed


class User(Base, Keyed):
    __tablename__ = "users"

    name: Mapped[str]
)";

// author_id refers to `users.id` by table name, so posts.py also depends on the key User inherits
// through Keyed.
const char* const kPosts = R"(from sqlalchemy import ForeignKey
from sqlalchemy.orm import Mapped, mapped_column, relationship

from app.db.base import Base, Keyed
from app.mixins import Stamped


class Post(Base, Keyed, Stamped):
    __tablename__ = "posts"

    author_id: Mapped[int] = mapped_column(ForeignKey("users.id"))
    author: Mapped["User"] = relationship()
)";

// Post without Keyed, so it inherits no `id` column.
const char* const kPostsUnkeyed = R"(from sqlalchemy import ForeignKey
from sqlalchemy.orm import Mapped, mapped_column, relationship

from app.db.base import Base
from app.mixins import Stamped


class Post(Base, Stamped):
    __tablename__ = "posts"

    author_id: Mapped[int] = mapped_column(ForeignKey("users.id"))
    author: Mapped["User"] = relationship()
)";

// A library's own models, of the same table names as the project's.
const char* const kLibraryModels = R"(from sqlalchemy.orm import DeclarativeBase, Mapped, mapped_column


class LibBase(DeclarativeBase):
    pass


class LibUser(LibBase):
    __tablename__ = "users"

    id: Mapped[int] = mapped_column(primary_key=True)


class LibPost(LibBase):
    __tablename__ = "posts"

    id: Mapped[int] = mapped_column(primary_key=True)
)";

// The starting tree of every session, built once as a function-local static and returned by
// reference. tavrik.toml selects every rule, the same set the comparison runs `check` with.
const std::map<std::string, std::string>& project_files() {
    static const std::map<std::string, std::string> files = {
        {"tavrik.toml", "[diagnostics]\nselect = [\"all\"]\n"},
        {"pyproject.toml", "[project]\nname = \"bases\"\n"},
        {"app/__init__.py", ""},
        {"app/db/__init__.py", ""},
        {"app/db/types.py", kTypes},
        {"app/db/base.py", kBase},
        {"app/mixins.py", kMixins},
        {"app/other_mixins.py", kOtherMixins},
        {"app/models/users.py", kUsers},
        {"app/models/posts.py", kPosts},
    };
    return files;
}

// The client's side of one session: the project on disk, the documents it
// has open and their texts.
class Session {
public:
    // Writes the tree, spawns the server and initializes it with the folder root as its URI.
    // `initialized` is held back so a test can open documents before the scan starts.
    Session() {
        for (const auto& [path, text] : project_files()) tree_.file(path, text);
        client_ = LspClient::spawn(testing::tavrik_binary().string(), {});
        const Json answer = client_->result("initialize", testing::utf8_initialize_params(uri_of("")));
        EXPECT_TRUE(answer.is_object());
    }

    // The scan starts here; documents opened before it are opened while
    // nothing of the workspace is stored yet.
    void start_scan() { client_->notify("initialized"); }

    std::string uri_of(const std::string& path) const {
        return "file://" + (path.empty() ? tree_.root().string() : tree_.path(path).string());
    }

    bool is_open(const std::string& path) const { return open_.count(path) != 0; }
    bool on_disk(const std::string& path) const { return std::filesystem::exists(tree_.path(path)); }

    // A path absent from disk opens with an empty text. version_ is shared by all documents and
    // only grows, so every open or change carries a higher version than any before it.
    void open(const std::string& path) {
        open_[path] = on_disk(path) ? testing::read_whole_file(tree_.path(path)) : std::string();
        client_->notify("textDocument/didOpen", {{"textDocument",
                                                  {{"uri", uri_of(path)},
                                                   {"languageId", "python"},
                                                   {"version", ++version_},
                                                   {"text", open_[path]}}}});
    }
    // A change entry with only "text" and no range replaces the whole document, so the server's
    // copy always equals open_[path].
    void change(const std::string& path, const std::string& text) {
        open_[path] = text;
        client_->notify("textDocument/didChange", {{"textDocument", {{"uri", uri_of(path)}, {"version", ++version_}}},
                                                   {"contentChanges", {{{"text", text}}}}});
    }
    // Written to disk as the editor does, then told; the watcher's event
    // for an open document follows and changes nothing.
    void save(const std::string& path) {
        // The disk gets the editor's text before the notifications, so check and the server see
        // the same file.
        tree_.file(path, open_[path]);
        client_->notify("textDocument/didSave", {{"textDocument", {{"uri", uri_of(path)}}}});
        // Type 2 is the LSP "Changed" file event.
        client_->notify("workspace/didChangeWatchedFiles", {{"changes", {{{"uri", uri_of(path)}, {"type", 2}}}}});
    }
    // Closed without saving: the edits are gone.
    void close(const std::string& path) {
        // Erased before the notification, so from here checked() reads the disk's text for this
        // path.
        open_.erase(path);
        client_->notify("textDocument/didClose", {{"textDocument", {{"uri", uri_of(path)}}}});
    }
    // existed is taken before the write: the event is type 1 ("Created") for a new file and type 2
    // ("Changed") for one that was there.
    void write_on_disk(const std::string& path, const std::string& text) {
        const bool existed = on_disk(path);
        tree_.file(path, text);
        client_->notify("workspace/didChangeWatchedFiles",
                        {{"changes", {{{"uri", uri_of(path)}, {"type", existed ? 2 : 1}}}}});
    }
    void delete_on_disk(const std::string& path) {
        // Sent as type 3 ("Deleted"). An open document keeps its entry in open_, so the client's
        // view still contains the editor's text.
        std::filesystem::remove(tree_.path(path));
        client_->notify("workspace/didChangeWatchedFiles", {{"changes", {{{"uri", uri_of(path)}, {"type", 3}}}}});
    }

    // What `check` reports over the client's view: the disk with the open
    // documents' texts in place.
    Report checked() const {
        // A fresh scratch copy, so running `check` never touches the tree the server is watching.
        tavrik::testing::ScratchFolder view;
        for (const auto& item : std::filesystem::recursive_directory_iterator(tree_.root())) {
            if (!item.is_regular_file()) continue;
            const std::string relative = std::filesystem::relative(item.path(), tree_.root()).string();
            view.file(relative, testing::read_whole_file(item.path()));
        }
        // Open texts overwrite the disk copies and add files for open paths that do not exist on
        // disk.
        for (const auto& [path, text] : open_) view.file(path, text);
        return testing::check_report(view.root(), {"--exit-zero"});
    }

    // The server's pulled diagnostics of every file of the disk or the
    // editor, and of `extra` paths, by path; files without any are left out.
    Report served(const std::vector<std::string>& extra) {
        // Asks for the union of the extra paths, every .py file on disk and every open document.
        // Only .py files are asked for, while checked() copies every regular file.
        std::set<std::string> paths(extra.begin(), extra.end());
        for (const auto& item : std::filesystem::recursive_directory_iterator(tree_.root())) {
            if (item.path().extension() == ".py") {
                paths.insert(std::filesystem::relative(item.path(), tree_.root()).string());
            }
        }
        for (const auto& [path, text] : open_) paths.insert(path);
        Report out;
        // One pull per path, in the set's sorted order. A path whose items are empty never gets a
        // key, which matches `check` leaving out clean files.
        for (const std::string& path : paths) {
            const Json report =
                client_->result("textDocument/diagnostic", {{"textDocument", {{"uri", uri_of(path)}}}});
            // A failed pull is recorded as its own entry, so it shows up as a difference instead
            // of as a clean file.
            if (!report.is_object()) {
                out[path].insert("no answer");
                continue;
            }
            for (const Json& d : report["items"]) out[path].insert(testing::report_entry(d));
        }
        return out;
    }

    // Waits for the second passes the session's steps started, then
    // compares; a pass that began before the last step is followed by one
    // more, so a difference waits for the next refresh before it counts.
    void expect_agreement(std::size_t& refreshes_seen, const std::vector<std::string>& extra = {}) {
        // Taken once: the client's view does not change while waiting.
        const Report expected = checked();
        Report pulled;
        // At most eight refreshes are tried. If a wait fails, the loop stops and the last pull is
        // compared, which is empty if nothing was pulled yet.
        for (int attempt = 0; attempt < 8; ++attempt) {
            if (!client_->wait_for_count(kRefresh, refreshes_seen + 1)) break;
            // The count is written back through the reference, so the caller's next comparison
            // waits for a refresh newer than this one. If seen was 3 and two arrived, it becomes
            // 5, and the next wait needs a 6th.
            refreshes_seen = client_->count(kRefresh);
            pulled = served(extra);
            if (pulled == expected) return;
        }
        EXPECT_EQ(describe(pulled), describe(expected));
    }

    LspClient& client() { return *client_; }

private:
    // One line per file and entry, in the map's and set's sorted order, so a failed EXPECT_EQ
    // prints a readable line-by-line difference.
    static std::string describe(const Report& report) {
        std::string out;
        for (const auto& [file, lines] : report) {
            for (const std::string& line : lines) out += file + " " + line + "\n";
        }
        return out;
    }

    tavrik::testing::ScratchFolder tree_;
    std::unique_ptr<LspClient> client_;
    // Path to the text the editor holds; it is the only record of unsaved edits.
    std::map<std::string, std::string> open_;
    // A single counter for all documents.
    int version_ = 0;
};

// One step of a scripted session.
struct Step {
    // Settle waits for a second pass that follows the steps before it.
    enum Kind { OpenBeforeScan, Open, Change, Save, Close, Write, Delete, Settle } kind;
    // Relative to the project root.
    std::string path;
    // Read only by Change and Write.
    std::string text = {};
};

// OpenBeforeScan does the same as Open; the difference lies only in when the test plays it, before
// start_scan.
void play(Session& session, const Step& step) {
    switch (step.kind) {
        case Step::OpenBeforeScan:
        case Step::Open: session.open(step.path); break;
        case Step::Change: session.change(step.path, step.text); break;
        case Step::Save: session.save(step.path); break;
        case Step::Close: session.close(step.path); break;
        case Step::Write: session.write_on_disk(step.path, step.text); break;
        case Step::Delete: session.delete_on_disk(step.path); break;
        case Step::Settle: {
            // Counted at this point, so Settle needs one refresh beyond those already seen. EXPECT
            // rather than ASSERT lets the case continue to its comparison if the refresh never
            // comes.
            const std::size_t seen = session.client().count(kRefresh);
            EXPECT_TRUE(session.client().wait_for_count(kRefresh, seen + 1));
            break;
        }
    }
}

// Each case gets a fresh Session and a fresh server, so no case sees another's edits.
TEST(BasesDifferential, ModelsFollowTheirBasesWhateverPathTheChangeCameBy) {
    TAVRIK_REQUIRE_BINARY();
    const std::string mixins = "app/mixins.py";
    const std::string other = "app/other_mixins.py";
    const std::string base = "app/db/base.py";
    const std::string types = "app/db/types.py";
    const std::string users = "app/models/users.py";
    const std::string posts = "app/models/posts.py";
    // These library paths lie under .venv, node_modules and __pycache__. Cases ask for them
    // through `extra`.
    const std::string venv = ".venv/lib/python3.11/site-packages/libpkg/models.py";
    const std::string node = "node_modules/pkg/models.py";
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::string> extra = {};  // paths asked for besides the project's
    };
    // Settle steps inside a case let the pass started by the edits before them finish before the
    // next step, so a later close or change follows a finished pass.
    const std::vector<Case> cases = {
        {"a mixin's column removed in the editor",
         {{Step::Open, mixins}, {Step::Change, mixins, kMixinsWithoutColumn}}},
        {"a mixin's class removed in the editor, then saved",
         {{Step::Open, mixins}, {Step::Change, mixins, kMixinsWithoutClass}, {Step::Save, mixins}}},
        {"a mixin edited and closed unsaved",
         {{Step::Open, mixins}, {Step::Change, mixins, kMixinsWithoutColumn}, {Step::Close, mixins}}},
        {"the key's base edited in the editor",
         {{Step::Open, base}, {Step::Change, base, kBaseKeyedWithoutKey}}},
        // The key comes from an alias of a third file: its edits reach the
        // base that reads it, and through it the models.
        {"the key's alias edited in the editor, then saved",
         {{Step::Open, types}, {Step::Change, types, kTypesWithoutKey}, {Step::Save, types}}},
        {"the key's alias edited and closed unsaved",
         {{Step::Open, types}, {Step::Change, types, kTypesWithoutKey}, {Step::Settle, types}, {Step::Close, types}}},
        {"the key's alias rewritten on disk", {{Step::Write, types, kTypesWithoutKey}}},
        {"the key's alias file deleted on disk", {{Step::Delete, types}}},
        {"the base file deleted on disk", {{Step::Delete, base}}},
        {"the base file deleted and written back", {{Step::Delete, base}, {Step::Write, base, kBase}}},
        {"a base class gone from its file on disk", {{Step::Write, base, kBaseWithoutKeyed}}},
        {"a mixin moved to another file on disk, its importer before its new file",
         {{Step::Write, mixins, kMixinsWithoutClass},
          {Step::Write, users, kUsersStampedElsewhere},
          {Step::Write, other, kOtherMixinsWithStamped}}},
        {"a mixin moved between open documents, its importer before its new file",
         {{Step::Open, other},
          {Step::Open, mixins},
          {Step::Open, users},
          {Step::Change, mixins, kMixinsWithoutClass},
          {Step::Change, users, kUsersStampedElsewhere},
          {Step::Settle, users},
          {Step::Change, other, kOtherMixinsWithStamped}}},
        {"a model's bases changed in the editor, then closed unsaved",
         {{Step::Open, posts}, {Step::Change, posts, kPostsUnkeyed}, {Step::Open, users},
          {Step::Change, users, kUsersUnstamped}, {Step::Close, posts}}},
        {"documents opened before the scan stored the workspace",
         {{Step::OpenBeforeScan, users}, {Step::OpenBeforeScan, posts}}},
        {"a document opened before the scan, then its base edited",
         {{Step::OpenBeforeScan, posts}, {Step::Open, base}, {Step::Change, base, kBaseWithoutKeyed}}},
        {"a library's models created under a hidden folder", {{Step::Write, venv, kLibraryModels}}, {venv}},
        {"a library's models opened and closed under node_modules",
         {{Step::Write, node, kLibraryModels}, {Step::Open, node}, {Step::Close, node}},
         {node}},
        {"a library file closed after the scan read nothing of it",
         {{Step::Write, "__pycache__/models.py", kLibraryModels},
          {Step::Open, "__pycache__/models.py"},
          {Step::Close, "__pycache__/models.py"}},
         {"__pycache__/models.py"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session session;
        // The index is shared: the pre-scan loop leaves it at the first step to play after
        // start_scan.
        std::size_t step = 0;
        while (step < c.steps.size() && c.steps[step].kind == Step::OpenBeforeScan) play(session, c.steps[step++]);
        session.start_scan();
        // The scan's own second pass settles a session with no later step.
        std::size_t refreshes = 0;
        // When steps remain, they start only after the scan's first refresh. When every step was a
        // pre-scan open, refreshes stays 0, and expect_agreement's first wait is for that refresh.
        if (step < c.steps.size()) {
            ASSERT_TRUE(session.client().wait_for_count(kRefresh, 1));
            refreshes = session.client().count(kRefresh);
        }
        for (; step < c.steps.size(); ++step) play(session, c.steps[step]);
        session.expect_agreement(refreshes, c.extra);
    }
}

// Random sessions over the same project: documents opened before the scan,
// then bases, mixins and models edited, saved, closed unsaved, rewritten,
// deleted and written back on disk, the server compared with `check` every
// few steps.
TEST(BasesDifferential, RandomSessionsOverBasesAndMixinsMatchCheck) {
    TAVRIK_REQUIRE_BINARY();
    // types.py and the library paths have no variants, so random sessions never touch them.
    const std::map<std::string, std::vector<std::string>> variants = {
        {"app/db/base.py", {kBase, kBaseWithoutKeyed, kBaseKeyedWithoutKey}},
        {"app/mixins.py", {kMixins, kMixinsWithoutColumn, kMixinsWithoutClass}},
        {"app/other_mixins.py", {kOtherMixins, kOtherMixinsWithStamped}},
        {"app/models/users.py", {kUsers, kUsersStampedElsewhere, kUsersUnstamped}},
        {"app/models/posts.py", {kPosts, kPostsUnkeyed}},
    };
    std::vector<std::string> paths;
    for (const auto& [path, texts] : variants) paths.push_back(path);
    // Fixed seeds make every random session repeat exactly, so a failure can be replayed.
    for (const uint32_t seed : {11u, 29u, 47u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        // Uniform over [0, n-1]; every size passed here is nonzero.
        const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
        const auto variant = [&](const std::string& path) {
            const std::vector<std::string>& texts = variants.at(path);
            return texts[pick(texts.size())];
        };
        Session session;
        // Zero to two pre-scan opens; a repeated pick is skipped, so no document is opened twice.
        for (std::size_t n = pick(3); n > 0; --n) {
            const std::string& path = paths[pick(paths.size())];
            if (!session.is_open(path)) session.open(path);
        }
        session.start_scan();
        ASSERT_TRUE(session.client().wait_for_count(kRefresh, 1));
        std::size_t refreshes = session.client().count(kRefresh);
        for (int step = 1; step <= 30; ++step) {
            const std::string& path = paths[pick(paths.size())];
            // For an open document, rolls 0–4 change it, 5–6 save it and 7–9 close it. For a
            // closed one, 0–3 open it, 4–7 write a variant, and 8–9 delete it only if it exists on
            // disk, else write. So opening a deleted file gives an empty document.
            const std::size_t roll = pick(10);
            if (session.is_open(path)) {
                if (roll < 5) {
                    session.change(path, variant(path));
                } else if (roll < 7) {
                    session.save(path);
                } else {
                    session.close(path);
                }
            } else if (roll < 4) {
                session.open(path);
            } else if (roll < 8 || !session.on_disk(path)) {
                session.write_on_disk(path, variant(path));
            } else {
                session.delete_on_disk(path);
            }
            // Compares at steps 6, 12, 18, 24 and 30, five times per seed.
            if (step % 6 == 0) session.expect_agreement(refreshes);
        }
    }
}

}  // namespace
}  // namespace tavrik::server
