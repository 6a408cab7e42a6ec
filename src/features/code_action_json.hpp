// Protocol JSON of the code-action records, for the server layer. The
// converters copy positions as they are; `map_*_ranges` moves every position
// of a record into another unit (byte columns <-> the negotiated encoding).
// What the server sends is written as `nlohmann::ordered_json`, members in
// the protocol's order.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "features/code_action.hpp"

namespace tavrik::features {

// Maps one range of the document `uri` into another position unit.
using RangeMap = std::function<Range(const std::string& uri, const Range& range)>;

nlohmann::ordered_json range_to_json(const Range& range);
std::optional<Range> range_from_json(const nlohmann::json& value);

// `tags` is written only when not empty.
nlohmann::ordered_json diagnostic_to_json(const Diagnostic& diagnostic);

// A diagnostic as a client sends it: `range` and `message` required, the rest
// optional; a code that is a number or missing is kept as not text.
std::optional<ContextDiagnostic> context_diagnostic_from_json(const nlohmann::json& value);

// textDocument/codeAction parameters; none when the shape is wrong.
std::optional<CodeActionParams> code_action_params_from_json(const nlohmann::json& params);

nlohmann::ordered_json text_edit_to_json(const TextEdit& edit);
nlohmann::ordered_json workspace_edit_to_json(const WorkspaceEdit& edit);
std::optional<WorkspaceEdit> workspace_edit_from_json(const nlohmann::json& value);

// Optional members are written only when present; `data` keeps the order of
// its members as it holds them.
nlohmann::ordered_json code_action_to_ordered_json(const CodeAction& action);
// The same with the members of every object sorted by name.
nlohmann::json code_action_to_json(const CodeAction& action);

// A code action as codeAction/resolve receives it; none without a title.
std::optional<CodeAction> code_action_from_json(const nlohmann::json& value);

// The request range and every context diagnostic's range, as ranges of the
// request's document.
void map_code_action_params_ranges(CodeActionParams& params, const RangeMap& map);

// The attached diagnostics as ranges of `document_uri`, each edit as a range
// of the document it changes.
void map_code_action_ranges(CodeAction& action, const std::string& document_uri, const RangeMap& map);

void map_workspace_edit_ranges(WorkspaceEdit& edit, const RangeMap& map);

}  // namespace tavrik::features
