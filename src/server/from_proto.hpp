// What the client sends, read from protocol JSON: positions arrive as
// ClientPosition and ClientRange and become byte columns of the stored text
// here, before any feature reads them.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "features/code_action.hpp"
#include "server/document_lines.hpp"
#include "server/connection.hpp"
#include "util/positions.hpp"
#include "util/ranges.hpp"

namespace tavrik::server::from_proto {

// Decoding of required members throws nlohmann's exceptions, which the
// connection answers as invalid parameters.
ClientPosition position(const Json& value);
ClientRange range(const Json& value);

// The key of the document a notification or request names
// (`textDocument.uri`), whatever the client's spelling of its URI.
std::string document_key(const Json& params);

// The `contentChanges` of a didChange notification, their ranges as the
// client counts (util::apply_content_changes reads them against the text
// each change applies to).
std::vector<util::ContentChange> content_changes(const Json& params);

// A client position of the document `uri` as (line, byte column) of its
// stored text; its numbers unchanged when the index holds no text for it.
Position byte_position(DocumentLines& lines, const std::string& uri, const ClientPosition& client);

// A client range of the document `uri` as byte columns of its stored text;
// its numbers unchanged when the index holds no text for it.
Range byte_range(DocumentLines& lines, const std::string& uri, const ClientRange& client);

// textDocument/codeAction parameters, the request range and every context
// diagnostic's range as byte columns of the request's document; none when
// the shape is wrong. A context diagnostic needs `range` and `message`; a
// code that is a number or missing is kept as not text.
std::optional<features::CodeActionParams> code_action_params(const Json& params, DocumentLines& lines);

// A code action as codeAction/resolve receives it: its title, kind,
// preference and data, the data left out when it cannot be read; none
// without a title. Its diagnostics and edit are not read: the answer is the
// action as sent, given an edit exactly when the fix can be computed now.
std::optional<features::CodeAction> code_action(const Json& value);

// Why an action's data could not be read; the text names the record
// "struct ActionData" where the shape as a whole is wrong.
struct ActionDataError {
    std::string message;

    bool operator==(const ActionDataError&) const = default;
};

using ActionDataResult = std::variant<features::ActionData, ActionDataError>;

// The `data` of an offered action as it comes back: the object form or the
// array form (three or four elements in field order, without a position);
// anything else fails. Read with its members sorted, as nlohmann keeps them.
ActionDataResult action_data(const nlohmann::json& value);

}  // namespace tavrik::server::from_proto
