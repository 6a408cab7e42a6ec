/*
 * Reads each named document's text from the index once, at its first lookup, and indexes its lines
 * then; later lookups of the same URI return pointers into that same heap-held Document, so they
 * stay valid for this object's lifetime.
 */
#include "server/document_lines.hpp"

#include <utility>

namespace tavrik::server {

DocumentLines::Document::Document(std::optional<std::string> stored) : text(std::move(stored)) {
    // Built from the member after the move, so the line index views the Document's own copy of the
    // text.
    if (text) lines.emplace(*text);
}

DocumentLines::DocumentLines(const WorkspaceIndex& index, util::PositionEncoding encoding)
    : index_(index), encoding_(encoding) {}

DocumentLines::Document& DocumentLines::document(const std::string& uri) {
    auto found = documents_.find(uri);
    if (found == documents_.end()) {
        // A snapshot: edits stored in the index afterwards are not seen here.
        found = documents_.emplace(uri, std::make_unique<Document>(index_.file_texts.get(uri))).first;
    }
    return *found->second;
}

const util::LineIndex* DocumentLines::lines(const std::string& uri) {
    const std::optional<util::LineIndex>& lines = document(uri).lines;
    return lines ? &*lines : nullptr;
}

const std::string* DocumentLines::text(const std::string& uri) {
    const std::optional<std::string>& text = document(uri).text;
    return text ? &*text : nullptr;
}

std::string DocumentLines::client_uri(const std::string& key) const {
    // With no spelling recorded for `key`, the key itself is returned.
    return index_.client_uris.get(key).value_or(key);
}

}  // namespace tavrik::server
