// Code actions: the four fixes offered to the editor and run by `check --fix`.
// Offers carry only an `ActionData`; the edit is computed at resolution.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "index/index.hpp"
#include "parsing/syntax_tree.hpp"
#include "util/diagnostic.hpp"

namespace tavrik::features {

// Action identifiers, as the action data carries them to resolution.
inline constexpr std::string_view kAddTablenameAction = "CA-03";       // TVRK-W101
inline constexpr std::string_view kFixBackPopulatesAction = "CA-04";   // TVRK-W402, TVRK-W403
inline constexpr std::string_view kAddBackPopulatesAction = "CA-06";   // refactoring, no diagnostic
inline constexpr std::string_view kRewriteCascadeAction = "CA-09";     // TVRK-W409

inline constexpr std::string_view kQuickFixKind = "quickfix";
inline constexpr std::string_view kRefactorKind = "refactor";

// What an offered action carries to its resolution.
struct ActionData {
    std::string action_id;
    std::string uri;  // the document URI exactly as the request named it
    std::string model_name;
    std::optional<std::string> rel_name;  // the back_populates and cascade actions
    // Where the model's class name starts (byte column), which tells two
    // classes of one name apart; without it the first class of the name.
    std::optional<Position> model_position = std::nullopt;

    bool operator==(const ActionData&) const = default;
};

// Why an `ActionData` could not be read; the text names the record
// "struct ActionData" where the shape as a whole is wrong.
struct ActionDataError {
    std::string message;

    bool operator==(const ActionDataError&) const = default;
};

using ActionDataResult = std::variant<ActionData, ActionDataError>;

// A diagnostic as the client sends it back in a code-action request. Its code
// may have been a number or missing, which no fix answers.
struct ContextDiagnostic {
    Diagnostic diagnostic;
    bool code_is_text = true;

    bool operator==(const ContextDiagnostic&) const = default;
};

// The parts of a code-action request the offers read. Positions are byte
// columns; the server converts them on arrival.
struct CodeActionParams {
    std::string uri;
    Range range;
    std::vector<ContextDiagnostic> diagnostics;
};

struct TextEdit {
    Range range;  // byte columns of the document's stored text
    std::string new_text;

    bool operator==(const TextEdit&) const = default;
};

struct WorkspaceEdit {
    std::map<std::string, std::vector<TextEdit>> changes;  // by document URI

    bool operator==(const WorkspaceEdit&) const = default;
};

struct CodeAction {
    std::string title;
    std::optional<std::string> kind;
    std::optional<std::vector<Diagnostic>> diagnostics;
    std::optional<bool> is_preferred;  // offered as true or left out, never false
    std::optional<nlohmann::json> data;  // the wire form of the action's ActionData
    std::optional<WorkspaceEdit> edit;

    bool operator==(const CodeAction&) const = default;
};

// --- Action data -------------------------------------------------------------

// An object with `action_id`, `uri`, `model_name` and, when present,
// `rel_name` and `model_position` ({"line", "column"}).
nlohmann::json serialize_action_data(const ActionData& data);

// Reads the object form or the array form (three or four elements in field
// order, without a position); anything else fails.
ActionDataResult deserialize_action_data(const nlohmann::json& value);

// --- Offers --------------------------------------------------------------------

// UserAccount -> user_account, XMLNode -> x_m_l_node: "_" before every
// uppercase character but the first, then the lower-case form.
std::string snake_case_model_name(std::string_view name);

// The relationship of `rel`'s target model that pairs with `rel` of `model`:
// among the target's relationships that point back at the model (never
// `rel` itself), the first whose back_populates names `rel`, else the only
// one; either only when no other relationship of the model already names it.
// None when there is no such relationship, or several and none names `rel`.
std::optional<std::string> find_back_populates_counterpart(const ModelInfo& model, const RelationshipInfo& rel,
                                                           const WorkspaceIndex& index);

// The same for the model named `model_name` (the first class of that name)
// and its relationship `rel_name`; none when either is not indexed.
std::optional<std::string> find_back_populates_counterpart(const std::string& model_name,
                                                           const std::string& rel_name,
                                                           const WorkspaceIndex& index);

CodeAction build_code_action(std::string title, std::string_view kind, bool preferred,
                             const std::optional<Diagnostic>& diagnostic, const ActionData& data);

// One document as its fixes read it: copies of its stored text and of its
// models, and its syntax tree, parsed the first time a fix needs it.
class FixDocument {
public:
    FixDocument(const WorkspaceIndex& index, std::string uri, std::string text, std::vector<ModelInfo> models)
        : index_(&index), uri_(std::move(uri)), text_(std::move(text)), models_(std::move(models)) {}

    const std::string& uri() const { return uri_; }
    const std::string& text() const { return text_; }
    const std::vector<ModelInfo>& models() const { return models_; }
    const SyntaxTree& tree() const;

private:
    const WorkspaceIndex* index_;
    std::string uri_;
    std::string text_;
    std::vector<ModelInfo> models_;
    mutable std::optional<SyntaxTree> tree_;
};

// None when the index holds no text or no model list for `uri`.
std::optional<FixDocument> load_fix_document(const WorkspaceIndex& index, const std::string& uri);

// The quick fixes that answer `diagnostic` of the document, resolved: one per
// model (TVRK-W101) or relationship (TVRK-W402, TVRK-W403: its back_populates
// literal; TVRK-W409: its cascade) whose range shares a line with the
// diagnostic, kept only when its edit changes the text. This alone decides
// what is fixable: `check` counts, labels and applies these, and the editor
// is offered them.
std::vector<CodeAction> quick_fixes_for(const FixDocument& document, const Diagnostic& diagnostic,
                                        const WorkspaceIndex& index);

// Every action the request's diagnostics and range call for, without edits.
std::vector<CodeAction> list_code_actions(const WorkspaceIndex& index, const CodeActionParams& params);

// --- Resolution ----------------------------------------------------------------

// The action with `edit` set to the fix computed from the index now, or the
// action unchanged when the fix cannot be computed.
CodeAction resolve_code_action(const WorkspaceIndex& index, CodeAction action);

}  // namespace tavrik::features
