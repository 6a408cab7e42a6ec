// What the server sends, written as protocol JSON: each byte-column position
// of a feature's answer becomes a ClientPosition or ClientRange here, against
// the stored text of its document, just before it is written. The writers of
// positions and ranges take client units only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "features/code_action.hpp"
#include "features/navigation.hpp"
#include "index/index.hpp"
#include "server/document_lines.hpp"
#include "server/connection.hpp"
#include "util/diagnostic.hpp"
#include "util/positions.hpp"
#include "util/ranges.hpp"

namespace tavrik::server::to_proto {

// Byte columns of the document `uri` as the client counts them; their
// numbers unchanged when the index holds no text for it.
ClientPosition client_position(DocumentLines& lines, const std::string& uri, const Position& bytes);
ClientRange client_range(DocumentLines& lines, const std::string& uri, const Range& bytes);

Json position(const ClientPosition& position);
Json range(const ClientRange& range);

// The byte range of the document `uri`, converted and written.
Json range(DocumentLines& lines, const std::string& uri, const Range& bytes);

Json location(DocumentLines& lines, const features::Location& location);

// One document's diagnostics, their ranges converted against `text`, the
// text they were found in (unchanged without one). `tags` is written only
// when not empty.
Json diagnostics(const std::optional<std::string>& text, const std::vector<Diagnostic>& diagnostics,
                 util::PositionEncoding encoding);
// The same against the document's stored text at the time of the call.
Json diagnostics(const WorkspaceIndex& index, const std::string& uri, const std::vector<Diagnostic>& diagnostics,
                 util::PositionEncoding encoding);

// Each edit converted against the document it changes.
Json workspace_edit(DocumentLines& lines, const features::WorkspaceEdit& edit);

// An object with `action_id`, `uri`, `model_name` and, when present,
// `rel_name` and `model_position` ({"line", "column"}, a byte column), its
// members sorted by name.
nlohmann::json action_data(const features::ActionData& data);

// Optional members are written only when present; the attached diagnostics
// are ranges of `document_uri`, each edit of the document it changes; `data`
// as action_data writes it.
Json code_action(DocumentLines& lines, const std::string& document_uri, const features::CodeAction& action);

}  // namespace tavrik::server::to_proto
