#include "pipeline/source_files.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>

#include "alembic/extractor.hpp"
#include "index/index.hpp"
#include "util/files.hpp"
#include "util/paths.hpp"
#include "util/text.hpp"

namespace tavrik::pipeline {

namespace {

bool is_ascii_digit_or_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The name a coding comment gives on `line`, searched as Python searches:
// blanks, "#", then the first "coding" that is followed by ":" or "=",
// blanks and at least one character of a name.
std::optional<std::string> coding_on_line(std::string_view line) {
    const std::size_t hash = line.find_first_not_of(" \t\f");
    if (hash == std::string_view::npos || line[hash] != '#') return std::nullopt;
    for (std::size_t at = line.find("coding", hash); at != std::string_view::npos; at = line.find("coding", at + 1)) {
        std::size_t i = at + 6;
        if (i >= line.size() || (line[i] != ':' && line[i] != '=')) continue;
        ++i;
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        const std::size_t begin = i;
        while (i < line.size() && (is_ascii_digit_or_letter(line[i]) || line[i] == '-' || line[i] == '_' || line[i] == '.')) {
            ++i;
        }
        if (i > begin) return std::string(line.substr(begin, i - begin));
    }
    return std::nullopt;
}

// Python's own spellings of UTF-8 ("utf-8", "UTF_8", "utf-8-unix", "utf8").
bool names_utf8(std::string_view encoding) {
    const std::string name = util::ascii_lower_case(encoding.substr(0, 12));
    std::string bare;
    for (char c : name) {
        if (c != '-' && c != '_') bare += c;
    }
    return bare == "utf8" || name.starts_with("utf-8-") || name.starts_with("utf_8_");
}

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Python reads a declared encoding only where ASCII stays ASCII, so the
// comment that names it reads the same before and after the decoding.
bool keeps_ascii(std::string_view encoding) {
    std::string ascii;
    for (char c = 0x01; c < 0x7F; ++c) ascii += c;
    const util::Transcoded decoded = util::decode_to_utf8(ascii, encoding);
    return decoded.text == ascii;
}

}  // namespace

std::optional<std::string> read_python_source(const std::filesystem::path& path) {
    util::FileRead read = util::read_regular_file(path);
    if (!read.content || decode_python_source(*read.content)) return std::nullopt;
    return std::move(read.content);
}

namespace {

constexpr std::size_t kLongestHeader = 4096;  // bytes of superclass list read before giving up

bool is_name_byte(char c) {
    return c == '_' || c == '.' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           static_cast<unsigned char>(c) >= 0x80;
}

// One entry of a superclass list as written, into `out`: its name when it
// is a plain dotted name, optionally subscripted (`Mixin[T]`).
void add_header_entry(std::string_view entry, ClassHeaderBases& out) {
    entry = util::trim_white_space(entry.substr(0, entry.find('[')));
    if (entry.empty() || !std::all_of(entry.begin(), entry.end(), is_name_byte)) return;
    if (entry.ends_with(".Model")) out.flask_model = true;
    const std::size_t dot = entry.rfind('.');
    out.names.emplace_back(dot == std::string_view::npos ? entry : entry.substr(dot + 1));
}

// The superclass list opening at `open` ("("), entry by entry, up to its
// closing parenthesis; comments skipped, nested brackets kept in an entry.
void read_superclass_list(std::string_view text, std::size_t open, ClassHeaderBases& out) {
    int depth = 0;
    std::size_t start = open + 1;
    const std::size_t end = std::min(text.size(), open + kLongestHeader);
    for (std::size_t i = open + 1; i < end; ++i) {
        const char c = text[i];
        if (c == '#') {
            const std::size_t line_end = text.find('\n', i);
            if (line_end == std::string_view::npos) return;
            add_header_entry(text.substr(start, i - start), out);
            i = line_end;
            start = line_end + 1;
        } else if (c == '(' || c == '[') {
            ++depth;
        } else if ((c == ')' || c == ']') && depth > 0) {
            --depth;
        } else if ((c == ',' || c == ')') && depth == 0) {
            add_header_entry(text.substr(start, i - start), out);
            if (c == ')') return;
            start = i + 1;
        }
    }
}

}  // namespace

ClassHeaderBases class_header_bases(std::string_view text) {
    ClassHeaderBases out;
    for (std::size_t at = text.find("class "); at != std::string_view::npos; at = text.find("class ", at + 6)) {
        if (at != 0 && text[at - 1] != '\n') continue;  // top-level classes only
        std::size_t i = at + 6;
        while (i < text.size() && text[i] == ' ') ++i;
        while (i < text.size() && is_name_byte(text[i])) ++i;
        while (i < text.size() && text[i] == ' ') ++i;
        if (i < text.size() && text[i] == '(') read_superclass_list(text, i, out);
    }
    return out;
}

std::optional<std::string> declared_source_encoding(std::string_view bytes) {
    if (bytes.starts_with(kUtf8Bom)) bytes.remove_prefix(kUtf8Bom.size());
    for (int line = 0; line < 2 && !bytes.empty(); ++line) {
        const std::size_t end = std::min(bytes.find_first_of("\r\n"), bytes.size());
        const std::string_view text = bytes.substr(0, end);
        if (std::optional<std::string> coding = coding_on_line(text)) return coding;
        // The second line counts only below a first that holds no code.
        const std::size_t first = text.find_first_not_of(" \t\f");
        if (first != std::string_view::npos && text[first] != '#') return std::nullopt;
        bytes.remove_prefix(std::min(bytes.size(), end + (bytes.compare(end, 2, "\r\n") == 0 ? 2 : 1)));
    }
    return std::nullopt;
}

std::optional<DecodeFailure> decode_python_source(std::string& bytes) {
    const std::optional<std::string> encoding = declared_source_encoding(bytes);
    if (!encoding || names_utf8(*encoding)) {
        if (!is_valid_utf8(bytes)) return DecodeFailure::NotUtf8;
        return std::nullopt;
    }
    // Python refuses a byte-order mark with any encoding but UTF-8.
    if (bytes.starts_with(kUtf8Bom)) return DecodeFailure::NotInDeclaredEncoding;
    util::Transcoded decoded = util::decode_to_utf8(bytes, *encoding);
    if (!decoded.known_encoding || !keeps_ascii(*encoding)) return DecodeFailure::UnknownEncoding;
    if (!decoded.text) return DecodeFailure::NotInDeclaredEncoding;
    bytes = std::move(*decoded.text);
    return std::nullopt;
}

std::optional<std::string> encode_python_source(std::string text) {
    const std::optional<std::string> encoding = declared_source_encoding(text);
    if (!encoding || names_utf8(*encoding)) return text;
    return util::encode_from_utf8(text, *encoding).text;
}

bool has_model_marker(std::string_view text) {
    static constexpr std::array<std::string_view, 5> markers = {
        "from sqlalchemy", "import sqlalchemy", "Mapped[", "mapped_column", "DeclarativeBase"};
    for (std::string_view marker : markers) {
        if (text.find(marker) != std::string_view::npos) return true;
    }
    return text.find(".Model") != std::string_view::npos && class_header_bases(text).flask_model;
}

bool is_model_source(std::string_view text, const WorkspaceIndex& index) {
    if (has_model_marker(text)) return true;
    const ClassHeaderBases headers = class_header_bases(text);
    if (headers.names.empty()) return false;
    bool named = false;
    index.bases.read_classes([&](const parsing::ClassIndex& classes) {
        named = std::any_of(headers.names.begin(), headers.names.end(),
                            [&](const std::string& name) { return classes.defines(name); });
    });
    return named;
}

bool has_migration_marker(std::string_view text) {
    // A script that imports nothing still assigns `down_revision`; which
    // files are scripts after all is the extraction's to say.
    return alembic::mentions_alembic_import(text) || text.find("down_revision") != std::string_view::npos;
}

std::string find_migration_environment(const std::string& uri) {
    const std::optional<std::filesystem::path> script = util::file_uri_to_path(uri);
    if (!script) return {};
    for (std::filesystem::path folder = script->parent_path();; folder = folder.parent_path()) {
        struct stat info {};
        if (::stat((folder / "env.py").c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            return util::path_to_file_uri(folder).value_or(std::string());
        }
        if (folder == folder.parent_path()) return {};
    }
}

bool may_define_aliases(std::string_view text) { return text.find("Annotated") != std::string_view::npos; }

}  // namespace tavrik::pipeline
