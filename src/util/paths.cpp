/*
 * Splits paths into comparable components and converts between paths and file URIs. document_key
 * chains the two conversions: the URI is validated and decoded by uriparser, then re-encoded by
 * path_to_file_uri. Because the encoder escapes every byte outside a fixed set with upper-case
 * hex, each path has exactly one URI spelling.
 */
#include "util/paths.hpp"

#include <uriparser/Uri.h>

namespace tavrik::util {

// Example: "./a//b/." gives {".", "a", "b"} with Keep and {"a", "b"} with Drop. The trailing "."
// is skipped because it is not first, and "/a" gives {"/", "a"}.
std::vector<std::string> path_components(const std::filesystem::path& path, LeadingDot leading_dot) {
    std::vector<std::string> parts;
    for (const std::filesystem::path& part : path) {
        const std::string& text = part.native();
        if (text.empty()) continue;
        if (text == "." && (leading_dot == LeadingDot::Drop || !parts.empty())) continue;
        parts.push_back(text);
    }
    return parts;
}

namespace {

bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

}  // namespace

std::optional<std::string> path_to_file_uri(const std::filesystem::path& path) {
    std::filesystem::path absolute = path;
    // Absolute means beginning with "/"; such a path is not resolved. A relative path goes through
    // canonical, which follows links and fails for a file that does not exist.
    if (path.native().empty() || path.native().front() != '/') {
        std::error_code ec;
        absolute = std::filesystem::canonical(path, ec);
        if (ec) return std::nullopt;
    }
    static const char* hex = "0123456789ABCDEF";
    std::string uri = "file://";
    for (unsigned char c : absolute.native()) {
        if (is_unreserved(c) || c == '/') {
            uri.push_back(static_cast<char>(c));
        } else {
            uri.push_back('%');
            uri.push_back(hex[c >> 4]);
            uri.push_back(hex[c & 0xF]);
        }
    }
    return uri;
}

std::optional<std::filesystem::path> file_uri_to_path(const std::string& uri) {
    if (uri.rfind("file:", 0) != 0) return std::nullopt;
    UriUriA parsed;
    const char* error_pos = nullptr;
    // The parse only validates the whole URI, so its members are freed at once.
    if (uriParseSingleUriA(&parsed, uri.c_str(), &error_pos) != URI_SUCCESS) return std::nullopt;
    uriFreeUriMembersA(&parsed);
    std::string buffer(uri.size() + 1, '\0');
    if (uriUriStringToUnixFilenameA(uri.c_str(), buffer.data()) != URI_SUCCESS) return std::nullopt;
    // The decoded name is written NUL-terminated, so the buffer is cut at the first NUL.
    buffer.resize(std::char_traits<char>::length(buffer.c_str()));
    if (buffer.empty() || buffer.front() != '/') return std::nullopt;
    return std::filesystem::path(buffer);
}

std::string document_key(const std::string& uri) {
    // An escaped NUL would end the decoded path early, naming another file.
    if (uri.find("%00") != std::string::npos) return uri;
    const std::optional<std::filesystem::path> path = file_uri_to_path(uri);
    if (!path) return uri;
    return path_to_file_uri(*path).value_or(uri);
}

}  // namespace tavrik::util
