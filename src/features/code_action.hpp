// Code actions: the four fixes offered to the editor and run by `check --fix`.
// Offers carry only an `ActionData`; the edit is computed at resolution.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "index/index.hpp"
#include "parsing/syntax_tree.hpp"
#include "util/diagnostic.hpp"
#include "util/lines.hpp"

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
    std::optional<ActionData> data;  // what its resolution reads
    std::optional<WorkspaceEdit> edit;

    bool operator==(const CodeAction&) const = default;
};

// --- Offers --------------------------------------------------------------------

// UserAccount -> user_account, XMLNode -> x_m_l_node: "_" before every
// uppercase character but the first, then the lower-case form.
std::string snake_case_model_name(std::string_view name);

// The partners that `model`'s relationships to `target` are given, by
// relationship name: for a relationship R of the model, the relationship C
// of the target that points back at the model (never R itself) and
//  - whose back_populates names R, when no other relationship of the model
//    names C; or else
//  - that is the only relationship of the target pointing back at the model
//    left without a partner, when R is the only one of the model's left so
//    (both are left when they do not name each other), C names no other
//    relationship of the model, and nothing else of the model names C.
// So one relationship is never given to two. A back_populates that is not
// a plain literal counts as naming anything. Nothing when either class name
// is ambiguous or the target is not a model.
std::map<std::string, std::string> back_populates_partners(const ModelInfo& model, const std::string& target,
                                                           const WorkspaceIndex& index);

// The partner of `rel` of `model` (back_populates_partners), none when it
// has none.
std::optional<std::string> find_back_populates_counterpart(const ModelInfo& model, const RelationshipInfo& rel,
                                                           const WorkspaceIndex& index);

// The same for the model named `model_name` and its relationship
// `rel_name`; none when either is not indexed.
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
    // The start of every line of text(), found once.
    const util::LineIndex& lines() const;

    // back_populates_partners of the document's model `model` (one of
    // models()) that a fix may pair (may_pair), worked out once per model
    // and target.
    const std::map<std::string, std::string>& partners(std::size_t model, const std::string& target) const;

    // Where a fix may apply: a model's class name, or one of its
    // relationships' back_populates or cascade values.
    enum class Spot : uint8_t { ClassName, BackPopulates, Cascade };
    struct Place {
        std::size_t model = 0;         // index into models()
        const RelationshipInfo* rel = nullptr;  // none for a class name
    };
    // The places of kind `spot` that share a line with `lines`, in model
    // order and, within a model, in the order of its relationships.
    std::vector<Place> places_on_lines(Spot spot, const Range& lines) const;

    // The document `uri` as fixes read it: this one, or another loaded once;
    // none when the index holds no text or no model list for it.
    const FixDocument* document_of(const std::string& uri) const;

private:
    struct Spots;

    const WorkspaceIndex* index_;
    std::string uri_;
    std::string text_;
    std::vector<ModelInfo> models_;
    mutable std::optional<SyntaxTree> tree_;
    mutable std::map<std::pair<std::size_t, std::string>, std::map<std::string, std::string>> partners_;
    mutable std::shared_ptr<const Spots> spots_;
    mutable std::shared_ptr<const util::LineIndex> lines_;
    mutable std::map<std::string, std::shared_ptr<const FixDocument>> others_;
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
