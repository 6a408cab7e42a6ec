#include "features/symbols.hpp"

#include <algorithm>
#include <utility>

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace tavrik::features {

namespace {

// ICU measures strings in 32-bit lengths; longer texts are lower-cased in
// pieces cut between UTF-8 sequences.
constexpr size_t kPieceBytes = size_t{1} << 30;

size_t piece_end(std::string_view text, size_t start) {
    size_t end = start + std::min(kPieceBytes, text.size() - start);
    while (end < text.size() && end > start && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return end > start ? end : start + std::min(kPieceBytes, text.size() - start);
}

}  // namespace

std::string lower_case(std::string_view text) {
    std::string out;
    for (size_t start = 0; start < text.size();) {
        const size_t end = piece_end(text, start);
        const icu::StringPiece piece(text.data() + start, static_cast<int32_t>(end - start));
        icu::UnicodeString::fromUTF8(piece).toLower(icu::Locale::getRoot()).toUTF8String(out);
        start = end;
    }
    return out;
}

namespace {

bool contains(const std::string& haystack, const std::string& needle) {
    return haystack.find(needle) != std::string::npos;
}

SymbolInformation migration_symbol(const std::string& uri, const MigrationInfo& migration) {
    SymbolInformation symbol;
    symbol.name = *migration.revision;
    if (migration.message && !migration.message->empty()) {
        symbol.name += " \u00b7 ";
        symbol.name += *migration.message;
    }
    symbol.location = make_location(uri, migration.revision_range.value_or(NodeRange{}));
    if (migration.down_revision.kind == DownRevision::Kind::One && !migration.down_revision.revisions.empty()) {
        symbol.container_name = migration.down_revision.revisions.front();
    }
    return symbol;
}

}  // namespace

std::vector<SymbolInformation> search_migration_symbols(const WorkspaceIndex& index, std::string_view query) {
    const std::string needle = lower_case(query);
    std::vector<SymbolInformation> out;
    index.file_migrations.for_each([&](const std::string& uri, const MigrationInfo& migration) {
        if (!migration.revision) return;
        const bool matches = needle.empty() || contains(lower_case(*migration.revision), needle) ||
                             (migration.message && contains(lower_case(*migration.message), needle));
        if (matches) out.push_back(migration_symbol(uri, migration));
    });
    return out;
}

}  // namespace tavrik::features
