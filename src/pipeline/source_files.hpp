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
// following links), cannot be read, or is not valid UTF-8. FIFOs, sockets and
// devices are never opened for a blocking read.
std::optional<std::string> read_python_source(const std::filesystem::path& path);

using util::is_valid_utf8;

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
