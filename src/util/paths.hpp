// File paths as the analysis compares them, component by component, and
// their file URIs, the names documents go by in the index and the protocol.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavrik::util {

// What path_components does with a "." that stands first in a relative path.
enum class LeadingDot : uint8_t {
    Keep,  // "." and "./x" stay relative to the current folder: {"."} and {".", "x"}
    Drop,  // every "." goes: {} and {"x"}
};

// The components of `path` without those that carry no meaning for a
// comparison: the empty ones that repeated and trailing separators leave and
// the "." ones, except a leading "." when `leading_dot` keeps it. ".." and
// symbolic links stay as written; a leading "/" is a component of its own.
std::vector<std::string> path_components(const std::filesystem::path& path, LeadingDot leading_dot);

// The file URI of a path: absolute paths are taken as they are, relative ones
// are made canonical (none when that fails). Bytes outside the unreserved set
// and "/" are percent-encoded.
std::optional<std::string> path_to_file_uri(const std::filesystem::path& path);

// The path a file URI names, escapes decoded; none for anything else.
std::optional<std::filesystem::path> file_uri_to_path(const std::string& uri);

// The key a document goes by in the index and in the server: a file URI
// spelled as path_to_file_uri spells the path it names, so every spelling of
// one file (escapes in either case, a character escaped or written as it is)
// is one key. Anything else, a URI that names no path included, is its own
// key.
std::string document_key(const std::string& uri);

}  // namespace tavrik::util
