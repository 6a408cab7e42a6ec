/*
 * Checks the pipeline's Python-source helpers against fixed cases: strict UTF-8 checking, the
 * markers that flag model and migration files, the base names read from top-level class headers,
 * reading a file whole, finding and applying a declared coding comment, converting text back into
 * that coding, and finding the folder that holds a migration env.py. Most tests are tables of
 * cases run in a loop, each under SCOPED_TRACE so a failure names its case. The file tests build
 * real trees in a ScratchFolder, with links, a pipe, a socket, a folder and a path longer than
 * PATH_MAX.
 */
#include "pipeline/source_files.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>
#include <vector>

#include "index/index.hpp"
#include "../support/scratch_folder.hpp"
#include "util/paths.hpp"

namespace tavrik::pipeline {
namespace {

using testing::ScratchFolder;

// Covers each well-formed length from one to four bytes. It also covers the edges strict UTF-8
// rejects: overlong forms, a surrogate, a code point past the maximum, a lead byte above F4, a
// sequence cut off at the end, and ASCII in a continuation slot.
TEST(IsValidUtf8, AcceptsStrictUtf8Only) {
    const std::string ascii_run(9, 'a');  // one full eight-byte step, then the tail
    struct Case {
        const char* name;
        std::string bytes;
        bool valid;
    } cases[] = {
        {"empty", "", true},
        {"ascii with NUL", std::string("a\0b", 3), true},
        {"two-byte", "caf\xc3\xa9", true},
        {"three-byte", "\xe2\x80\x94", true},
        {"four-byte", "\xf0\x9f\x98\x80", true},
        {"highest code point", "\xf4\x8f\xbf\xbf", true},
        {"bad byte after an ascii run", ascii_run + "\xff", false},
        {"bad byte inside an ascii run", "abcd\x80" "efghijk", false},
        {"lone continuation", "\x80", false},
        {"overlong two-byte", "\xc0\x80", false},
        {"overlong three-byte", "\xe0\x80\x80", false},
        {"overlong four-byte", "\xf0\x80\x80\x80", false},
        {"surrogate", "\xed\xa0\x80", false},
        {"above U+10FFFF", "\xf4\x90\x80\x80", false},
        {"F5 lead", "\xf5\x80\x80\x80", false},
        {"truncated at the end", "ok\xe2\x80", false},
        {"ascii where a continuation belongs", "\xe2\x80" "a", false},
        {"latin-1 text", "caf\xe9", false},
    };
    for (const Case& c : cases) {
        // Every case fails on the same line inside the loop, so the trace is what tells which case
        // broke.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
    }
}

// The markers are case-sensitive substring tests, so a match inside a comment or a string still
// counts. db.Model is the exception: it counts only as a base in a class header at column zero,
// even when the header spans lines with a comment inside. It does not count when nested in another
// base's subscript, indented, or merely assigned.
TEST(Markers, AreCaseSensitiveSubstringsAnywhere) {
    struct Case {
        const char* text;
        bool model;
        bool migration;
    } cases[] = {
        {"from sqlalchemy.orm import Mapped", true, false},
        {"import sqlalchemy as sa", true, false},
        {"# from sqlalchemy in a comment only", true, false},
        {"x = 'Mapped[int]'", true, false},
        {"y = mapped_column", true, false},
        {"class B(DeclarativeBase): pass", true, false},
        {"From SQLAlchemy import nothing", false, false},
        {"from alembic import op", false, true},
        {"import alembic", false, true},
        {"import sqlalchemy\nfrom alembic import op", true, true},
        // Merge revisions often import nothing at all.
        {"revision = 'e0d5'\ndown_revision = ('a', 'b')", false, true},
        {"Down_Revision = None", false, false},
        {"import os", false, false},
        {"Mapped [int]", false, false},
        // Flask-SQLAlchemy's model class in a top-level class header.
        {"db = SQLAlchemy()\nclass User(db.Model):\n    pass", true, false},
        {"class User(\n    db.Model,  # the app's\n):\n    pass", true, false},
        {"class User(Base[db.Model]): pass", false, false},
        {"    class User(db.Model): pass", false, false},
        {"x = db.Model", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Each text is checked against both predicates, so every case also pins which marker it
        // must not trip.
        EXPECT_EQ(has_model_marker(c.text), c.model);
        EXPECT_EQ(has_migration_marker(c.text), c.migration);
    }
}

// Only classes at column zero are read, and a decorator above the header is allowed. A dotted or
// subscripted base gives its last plain name. Keyword arguments such as metaclass= give nothing,
// and a call as a base gives no name. flask_model is set when a base is db.Model.
TEST(ClassHeaderBases, NamesTheSuperclassesOfTopLevelClasses) {
    struct Case {
        const char* text;
        std::vector<std::string> names;
        bool flask_model;
    } cases[] = {
        {"from app.models import Challenges\nclass Dynamic(Challenges):\n    pass\n", {"Challenges"}, false},
        {"class A(mixins.Stamped, models.Base[int], metaclass=Meta): pass", {"Stamped", "Base"}, false},
        {"class A(\n    Left,  # the first (one)\n    Right,\n):\n    pass", {"Left", "Right"}, false},
        {"@decorated\nclass A(db.Model): pass", {"Model"}, true},
        {"def f():\n    class Inner(Challenges): pass", {}, false},
        {"class Plain:\n    pass\nclass Called(make_base()): pass", {}, false},
        {"x = 'class A(B)'", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const ClassHeaderBases found = class_header_bases(c.text);
        EXPECT_EQ(found.names, c.names);
        EXPECT_EQ(found.flask_model, c.flask_model);
    }
}

// Regular files come back byte for byte, including an empty file and an embedded NUL. A symlink is
// read through to its target, a path past PATH_MAX is still read, and a file with a coding comment
// comes back as UTF-8.
TEST(ReadPythonSource, ReadsRegularFilesWhole) {
    ScratchFolder tree;
    // Much larger than the other cases and ending in non-ASCII UTF-8, so a cut-off or altered read
    // would show.
    std::string big(100000, 'x');
    big += "\n# caf\xc3\xa9\n";
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {{"empty.py", ""}, {"nul.py", std::string("a\0b", 3)}, {"big.py", big}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto text = read_python_source(tree.file(c.name, c.bytes));
        // ASSERT_TRUE ends the whole test on failure, so an empty result is never dereferenced.
        ASSERT_TRUE(text);
        EXPECT_EQ(*text, c.bytes);
    }
    // Reading through the symlink must give exactly the bytes of big.py.
    tree.link("via_link.py", "big.py");
    EXPECT_EQ(read_python_source(tree.path("via_link.py")), big);
    // Below more folders than a path the system takes in one call.
    const std::filesystem::path deep = tree.deep_file("deep", std::string(200, 'd'), 25, "models.py", "x = 1\n");
    // This guards the premise: a path that fit within PATH_MAX would not test the deep case at
    // all.
    ASSERT_GT(deep.native().size(), std::size_t{PATH_MAX});
    EXPECT_EQ(read_python_source(deep), "x = 1\n");
    // In the encoding it declares, as UTF-8.
    tree.file("latin.py", "# -*- coding: latin-1 -*-\nname = 'caf\xe9'\n");
    // The single latin-1 byte is returned as its two-byte UTF-8 form, and the coding line itself
    // stays in the text.
    EXPECT_EQ(read_python_source(tree.path("latin.py")), "# -*- coding: latin-1 -*-\nname = 'caf\xc3\xa9'\n");
}

// Each name is refused for a different reason: undeclared non-UTF-8 bytes, a pipe, a socket, a
// folder, a dangling link and a missing path.
TEST(ReadPythonSource, RefusesWhatIsNoReadableUtf8File) {
    ScratchFolder tree;
    tree.file("latin1.py", "import sqlalchemy  # caf\xe9\n");
    tree.fifo("pipe.py");  // nobody writes: opening it for a blocking read would hang
    tree.socket("sock.py");
    tree.dir("folder.py");
    tree.link("broken.py", "missing.py");
    const char* names[] = {"latin1.py", "pipe.py", "sock.py", "folder.py", "broken.py", "absent.py"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(read_python_source(tree.path(name)));
    }
    // /dev/null is a character device, not a regular file, so it is refused even though reading it
    // would give empty text.
    EXPECT_FALSE(read_python_source("/dev/null"));
}

// This follows Python's rule. Only the first two lines may declare an encoding, and the second
// only when the first is blank or a comment. The hash may follow only blanks, tabs or form feeds.
// The first coding directly followed by : or = and a name supplies the encoding, and LF or CR ends
// a line.
TEST(DeclaredSourceEncoding, IsTheCodingCommentOfTheFirstTwoLinesAsPythonReadsIt) {
    const std::optional<std::string> none;
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> encoding;
    } cases[] = {
        {"emacs form", "# -*- coding: latin-1 -*-\nx = 1\n", "latin-1"},
        {"vim form below a shebang", "#!/usr/bin/env python\n# vim: set fileencoding=cp1252 :\n", "cp1252"},
        {"below a blank first line", "\n# coding=koi8-r\n", "koi8-r"},
        {"blanks and a form feed before the hash", " \t\f#coding:euc_jp\n", "euc_jp"},
        {"after a byte-order mark", "\xEF\xBB\xBF# coding: utf-8\n", "utf-8"},
        {"the first coding followed by a name", "# coding is: coding: iso-8859-15\n", "iso-8859-15"},
        {"carriage-return line ends", "#!python\r# coding: latin-1\r", "latin-1"},
        {"below a line of code", "x = 1\n# coding: latin-1\n", none},
        {"on the third line", "#\n#\n# coding: latin-1\n", none},
        {"after code on its line", "x = 1  # coding: latin-1\n", none},
        {"no name after the colon", "# coding: \n", none},
        {"in a string", "s = '# coding: latin-1'\n", none},
        {"nothing declared", "import sqlalchemy\n", none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(declared_source_encoding(c.text), c.encoding);
    }
}

// On success the string is rewritten in place as UTF-8 and no failure is returned; on failure the
// bytes stay untouched. NotUtf8 covers text with no declaration or a UTF-8 one.
// NotInDeclaredEncoding covers bytes the declared encoding rejects, and a byte-order mark paired
// with another encoding. UnknownEncoding covers names ICU lacks and encodings like utf-16 that
// would read the ASCII coding line differently.
TEST(DecodePythonSource, ReadsTheDeclaredEncodingOrSaysWhyItCannot) {
    // An empty failure means the decode succeeded, hence the name.
    const std::optional<DecodeFailure> decoded;
    struct Case {
        const char* name;
        std::string bytes;
        std::string text;  // what the bytes become when they are decoded
        std::optional<DecodeFailure> failure;
    } cases[] = {
        {"latin-1", "# -*- coding: latin-1 -*-\ns = 'caf\xe9'\n", "# -*- coding: latin-1 -*-\ns = 'caf\xc3\xa9'\n",
         decoded},
        {"cp1252", "# coding: cp1252\ns = '\x80'\n", "# coding: cp1252\ns = '\xe2\x82\xac'\n", decoded},
        {"koi8-r", "# coding: koi8-r\ns = '\xc1'\n", "# coding: koi8-r\ns = '\xd0\xb0'\n", decoded},
        {"UTF-8 declared", "# coding: utf-8\ns = 'caf\xc3\xa9'\n", "# coding: utf-8\ns = 'caf\xc3\xa9'\n", decoded},
        {"nothing declared", "s = 'caf\xc3\xa9'\n", "s = 'caf\xc3\xa9'\n", decoded},
        {"UTF-8 declared, not UTF-8", "# coding: utf8\ns = 'caf\xe9'\n", "", DecodeFailure::NotUtf8},
        {"nothing declared, not UTF-8", "s = 'caf\xe9'\n", "", DecodeFailure::NotUtf8},
        {"not valid in the encoding declared", "# coding: ascii\ns = 'caf\xe9'\n", "",
         DecodeFailure::NotInDeclaredEncoding},
        {"a byte-order mark with another encoding", "\xEF\xBB\xBF# coding: latin-1\nx = 1\n", "",
         DecodeFailure::NotInDeclaredEncoding},
        {"an encoding ICU does not know", "# coding: klingon\nx = 1\n", "", DecodeFailure::UnknownEncoding},
        {"an encoding in which ASCII reads otherwise", "# coding: utf-16\nx = 1\n", "",
         DecodeFailure::UnknownEncoding},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy, because decoding rewrites its argument.
        std::string text = c.bytes;
        EXPECT_EQ(decode_python_source(text), c.failure);
        // After a failure the input must be left exactly as given; after success it must equal the
        // expected UTF-8.
        EXPECT_EQ(text, c.failure ? c.bytes : c.text);
    }
}

// This is the reverse of decoding. Text with a declared encoding is converted back to it,
// undeclared text stays UTF-8, and a character the encoding cannot hold gives no result at all.
TEST(EncodePythonSource, GivesTheBytesOfTheDeclaredEncodingOrNone) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> bytes;
    } cases[] = {
        {"latin-1", "# coding: latin-1\ns = 'caf\xc3\xa9'\n", "# coding: latin-1\ns = 'caf\xe9'\n"},
        {"UTF-8", "s = 'caf\xc3\xa9'\n", "s = 'caf\xc3\xa9'\n"},
        {"a character latin-1 cannot hold", "# coding: latin-1\ns = '\xce\xa9'\n", std::nullopt},
        {"a character ASCII cannot hold", "# coding: ascii\ns = 'caf\xc3\xa9'\n", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encode_python_source(c.text), c.bytes);
    }
}

// The search starts in the script's own folder and climbs, taking the first folder whose env.py is
// a regular file or a link to one. A folder named env.py is passed over, and a script not yet on
// disk still resolves from its path. When no folder qualifies, the result is empty.
TEST(FindMigrationEnvironment, IsTheNearestFolderAboveWithAnEnvPy) {
    ScratchFolder tree;
    tree.file("core/env.py", "from alembic import context\n");
    tree.file("core/versions/a1.py", "");
    tree.file("core/beside.py", "");
    tree.file("outer/env.py", "");
    tree.file("outer/inner/env.py", "");
    tree.file("outer/inner/versions/b1.py", "");
    tree.file("outer/other/versions/c1.py", "");
    tree.dir("folder/env.py");  // a folder of that name runs nothing
    tree.file("folder/versions/d1.py", "");
    tree.file("linked/real_env.py", "");
    tree.link("linked/env.py", "real_env.py");
    tree.file("linked/versions/e1.py", "");
    tree.file("loose/versions/f1.py", "");
    // Expected environments are file URIs built the same way as the inputs, so the comparison is
    // between URIs, not raw paths.
    const auto uri = [&tree](const char* relative) { return util::path_to_file_uri(tree.path(relative)).value(); };
    struct Case {
        const char* script;
        std::string environment;
    } cases[] = {
        {"core/versions/a1.py", uri("core")},
        {"core/beside.py", uri("core")},
        {"outer/inner/versions/b1.py", uri("outer/inner")},
        {"outer/other/versions/c1.py", uri("outer")},
        {"folder/versions/d1.py", ""},
        {"linked/versions/e1.py", uri("linked")},
        {"loose/versions/f1.py", ""},
        {"core/versions/not_yet_saved.py", uri("core")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(find_migration_environment(uri(c.script)), c.environment);
    }
    // A URI outside the file scheme has no folder to search, so the result is empty.
    EXPECT_EQ(find_migration_environment("untitled:Untitled-1"), "");
}

}  // namespace
}  // namespace tavrik::pipeline
