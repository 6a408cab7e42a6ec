// The stored texts that the server's boundary converts positions against:
// those of the documents one request or its answer names, each read from the
// index and its lines indexed once, at its first use, so that no range costs
// a copy of the text or a scan from its top. from_proto and to_proto convert
// with it; nothing else does.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "index/index.hpp"
#include "util/lines.hpp"
#include "util/positions.hpp"

namespace tavrik::server {

class DocumentLines {
public:
    DocumentLines(const WorkspaceIndex& index, util::PositionEncoding encoding);

    // The encoding the client and the server agreed on.
    util::PositionEncoding encoding() const { return encoding_; }

    // The lines of `uri`'s stored text as first read; none when the index
    // held no text for it, whose positions then pass unchanged.
    const util::LineIndex* lines(const std::string& uri);
    // `uri`'s stored text as first read; none when the index held no text.
    const std::string* text(const std::string& uri);
    // The URI an answer names the document `key` by: as the client spelled
    // it when it opened the document, else as tavrik spells it.
    std::string client_uri(const std::string& key) const;

private:
    struct Document;
    Document& document(const std::string& uri);
    struct Document {
        explicit Document(std::optional<std::string> stored);
        std::optional<std::string> text;
        std::optional<util::LineIndex> lines;  // views `text`, so a document never moves
    };

    const WorkspaceIndex& index_;
    util::PositionEncoding encoding_;
    std::map<std::string, std::unique_ptr<Document>> documents_;
};

}  // namespace tavrik::server
