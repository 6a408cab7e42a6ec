// Reading Python sources from disk and telling which ones the analysis wants:
// the model and migration markers that the workspace scans test.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/utf8.hpp"

namespace tavrik {
struct WorkspaceIndex;
}

namespace tavrik::pipeline {

// The whole file as text, or nothing when it is not a regular file (after
// following links), cannot be read, or cannot be decoded
// (decode_python_source). FIFOs, sockets and devices are never opened for a
// blocking read.
std::optional<std::string> read_python_source(const std::filesystem::path& path);

using util::is_valid_utf8;

// The encoding a source declares as Python reads it: a comment on the first
// line, or on the second when the first holds only white space or a
// comment, that names it after "coding:" or "coding=" (`# -*- coding:
// latin-1 -*-`). None without such a comment.
std::optional<std::string> declared_source_encoding(std::string_view bytes);

// Why a source's bytes give no text.
enum class DecodeFailure {
    NotUtf8,                // no other encoding declared, and not valid UTF-8
    NotInDeclaredEncoding,  // not valid in the encoding it declares
    UnknownEncoding,        // declares one ICU does not know, or one that is no superset of ASCII
};

// Turns a source's bytes into its text in UTF-8, in place: read in the
// encoding the source declares, else as UTF-8 (Python's default). Positions
// in the text count bytes of the UTF-8 text, whatever encoding the file is
// in. On failure the bytes stay as they were and the reason comes back.
std::optional<DecodeFailure> decode_python_source(std::string& bytes);

// The bytes that hold decoded `text` in the encoding it declares: the text
// itself when that is UTF-8, none when the encoding cannot hold a character
// of it.
std::optional<std::string> encode_python_source(std::string text);

// Plain case-sensitive substring tests over the whole text, comments and
// strings included; a text without a model marker holds one still when a
// top-level class header names `<name>.Model` (Flask-SQLAlchemy's model
// class), whatever the file imports.
bool has_model_marker(std::string_view text);
bool has_migration_marker(std::string_view text);

// What the top-level class headers of a text name as superclasses, read off
// the text without a parse: the last dotted part of each entry, subscripts
// and keywords left out.
struct ClassHeaderBases {
    bool flask_model = false;  // an entry is `<name>.Model`
    std::vector<std::string> names;
};
ClassHeaderBases class_header_bases(std::string_view text);

// Whether a text is read for its models: it holds a model marker, or a
// top-level class header names a class some document of `index` defines
// (a model subclassed in a file that imports only the project's modules).
bool is_model_source(std::string_view text, const WorkspaceIndex& index);

// The Alembic environment of the migration script at `uri`: the URI of the
// nearest folder above the file that holds an env.py (following links), or
// empty when no folder up to the root does, so that the scripts outside any
// environment form one. Looks at the disk; a URI that names no file has no
// environment.
std::string find_migration_environment(const std::string& uri);

// An alias is an assignment whose value names typing.Annotated, and every
// spelling of that name (import, attribute, wildcard) writes the word
// itself: a text without it defines no alias.
bool may_define_aliases(std::string_view text);

}  // namespace tavrik::pipeline
