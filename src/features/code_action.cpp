// Code actions: offers from the index, resolution into one text edit, and the
// wire form of the data carried between the two.
#include "features/code_action.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

#include <tree_sitter/api.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <uriparser/Uri.h>

#include "index/model_lookups.hpp"
#include "parsing/python.hpp"
#include "parsing/string_literal.hpp"
#include "rules/rule_table.hpp"
#include "util/lines.hpp"

namespace tavrik::features {

using nlohmann::json;

// --- Action data -----------------------------------------------------------------

namespace {

constexpr std::string_view kRecordName = "struct ActionData";

// How a JSON value is named in a reading failure.
std::string describe_value(const json& value) {
    switch (value.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::boolean:
            return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
            return "integer `" + value.dump() + "`";
        case json::value_t::number_float:
            return "floating point `" + value.dump() + "`";
        case json::value_t::string:
            return "string " + value.dump();
        case json::value_t::array:
            return "sequence";
        case json::value_t::object:
            return "map";
        default:
            return "value";
    }
}

ActionDataError invalid_type(const json& value, std::string_view expected) {
    return {"invalid type: " + describe_value(value) + ", expected " + std::string(expected)};
}

// The string a required member holds, or why it does not.
std::variant<std::string, ActionDataError> read_text(const json& value) {
    if (!value.is_string()) return invalid_type(value, "a string");
    return value.get<std::string>();
}

// Null for none, a string otherwise.
std::variant<std::optional<std::string>, ActionDataError> read_optional_text(const json& value) {
    if (value.is_null()) return std::optional<std::string>{};
    if (!value.is_string()) return invalid_type(value, "a string");
    return std::optional<std::string>(value.get<std::string>());
}

// Null for none, an object of two unsigned 32-bit numbers otherwise.
std::variant<std::optional<Position>, ActionDataError> read_optional_position(const json& value) {
    if (value.is_null()) return std::optional<Position>{};
    auto number = [&](const char* member) -> std::optional<uint32_t> {
        const auto it = value.find(member);
        if (it == value.end() || !it->is_number_unsigned()) return std::nullopt;
        const auto n = it->get<uint64_t>();
        if (n > UINT32_MAX) return std::nullopt;
        return static_cast<uint32_t>(n);
    };
    if (value.is_object()) {
        const std::optional<uint32_t> line = number("line");
        const std::optional<uint32_t> column = number("column");
        if (line && column) return std::optional<Position>(Position{*line, *column});
    }
    return invalid_type(value, "a position");
}

enum class ActionDataField { ActionId, Uri, ModelName, RelName, ModelPosition, Other };

ActionDataField identify_action_data_field(std::string_view member_name) {
    if (member_name == "action_id") return ActionDataField::ActionId;
    if (member_name == "uri") return ActionDataField::Uri;
    if (member_name == "model_name") return ActionDataField::ModelName;
    if (member_name == "rel_name") return ActionDataField::RelName;
    if (member_name == "model_position") return ActionDataField::ModelPosition;
    return ActionDataField::Other;
}

ActionDataResult action_data_from_array(const json& array) {
    if (!array.is_array()) return invalid_type(array, kRecordName);
    const std::size_t length = array.size();
    const std::string expecting = std::string(kRecordName) + " with 4 elements";
    ActionData data;
    std::string* required[] = {&data.action_id, &data.uri, &data.model_name};
    for (std::size_t i = 0; i < 3; ++i) {
        if (i >= length) return ActionDataError{"invalid length " + std::to_string(i) + ", expected " + expecting};
        auto text = read_text(array[i]);
        if (auto* error = std::get_if<ActionDataError>(&text)) return *error;
        *required[i] = std::move(std::get<std::string>(text));
    }
    if (length >= 4) {
        auto rel = read_optional_text(array[3]);
        if (auto* error = std::get_if<ActionDataError>(&rel)) return *error;
        data.rel_name = std::move(std::get<std::optional<std::string>>(rel));
    }
    if (length > 4) {
        return ActionDataError{"invalid length " + std::to_string(length) + ", expected fewer elements in array"};
    }
    return data;
}

ActionDataResult action_data_from_object(const json& object) {
    if (!object.is_object()) return invalid_type(object, kRecordName);
    std::optional<std::string> action_id, uri, model_name, rel_name;
    std::optional<Position> model_position;
    for (const auto& [name, value] : object.items()) {
        const ActionDataField field = identify_action_data_field(name);
        if (field == ActionDataField::Other) continue;
        if (field == ActionDataField::ModelPosition) {
            auto position = read_optional_position(value);
            if (auto* error = std::get_if<ActionDataError>(&position)) return *error;
            model_position = std::get<std::optional<Position>>(position);
            continue;
        }
        if (field == ActionDataField::RelName) {
            auto rel = read_optional_text(value);
            if (auto* error = std::get_if<ActionDataError>(&rel)) return *error;
            rel_name = std::move(std::get<std::optional<std::string>>(rel));
            continue;
        }
        auto text = read_text(value);
        if (auto* error = std::get_if<ActionDataError>(&text)) return *error;
        std::optional<std::string>& slot =
            field == ActionDataField::ActionId ? action_id : field == ActionDataField::Uri ? uri : model_name;
        slot = std::move(std::get<std::string>(text));
    }
    if (!action_id) return ActionDataError{"missing field `action_id`"};
    if (!uri) return ActionDataError{"missing field `uri`"};
    if (!model_name) return ActionDataError{"missing field `model_name`"};
    return ActionData{std::move(*action_id), std::move(*uri), std::move(*model_name), std::move(rel_name),
                      model_position};
}

}  // namespace

json serialize_action_data(const ActionData& data) {
    // nlohmann's objects keep their members sorted by name.
    json out = json::object();
    out["action_id"] = data.action_id;
    out["uri"] = data.uri;
    out["model_name"] = data.model_name;
    if (data.rel_name) out["rel_name"] = *data.rel_name;
    if (data.model_position) {
        out["model_position"] = {{"line", data.model_position->line}, {"column", data.model_position->character}};
    }
    return out;
}

ActionDataResult deserialize_action_data(const json& value) {
    if (value.is_array()) return action_data_from_array(value);
    if (value.is_object()) return action_data_from_object(value);
    return invalid_type(value, kRecordName);
}

// --- Offers ------------------------------------------------------------------------

std::string snake_case_model_name(std::string_view name) {
    std::string out;
    out.reserve(name.size() + 4);
    const auto* bytes = reinterpret_cast<const uint8_t*>(name.data());
    const int32_t length = static_cast<int32_t>(std::min<std::size_t>(name.size(), INT32_MAX));
    int32_t i = 0;
    bool first = true;
    while (i < length) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) {
            // Not UTF-8: the bytes pass through as they are.
            out.append(name.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
            first = false;
            continue;
        }
        const bool upper = c < 0xC0 ? (c >= 'A' && c <= 'Z') : u_isUUppercase(c);
        if (upper && !first) out.push_back('_');
        // The simple mapping is the first character of the full one.
        const UChar32 lower = u_tolower(c);
        char buffer[U8_MAX_LENGTH];
        int32_t written = 0;
        UBool error = false;
        U8_APPEND(reinterpret_cast<uint8_t*>(buffer), written, U8_MAX_LENGTH, lower, error);
        if (error) {
            out.append(name.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        } else {
            out.append(buffer, static_cast<std::size_t>(written));
        }
        first = false;
    }
    return out;
}


namespace {

// Lines only, both ends inclusive.
bool lines_overlap(const Range& a, const Range& b) {
    return a.end.line >= b.start.line && b.end.line >= a.start.line;
}

bool lines_overlap(const NodeRange& a, const Range& b) { return lines_overlap(Range::from(a), b); }

std::string default_table_name(const std::string& model_name) { return snake_case_model_name(model_name) + "s"; }

}  // namespace

std::optional<std::string> find_back_populates_counterpart(const ModelInfo& model, const RelationshipInfo& rel,
                                                           const WorkspaceIndex& index) {
    struct Candidate {
        std::string name;
        std::optional<std::string> back_populates;
    };
    // A self-referential relationship finds itself among its target's: it is
    // never its own counterpart.
    const bool self = rel.target == model.name;
    std::vector<Candidate> candidates;
    with_model_record(index, rel.target, [&](const ModelInfo& target) {
        for (const auto& [name, other] : target.relationships) {
            if (other.target != model.name || (self && other.name == rel.name)) continue;
            candidates.push_back({other.name, other.back_populates});
        }
    });
    // One that another relationship of the model already names is taken:
    // pointing this one at it too would leave two claims on it.
    auto free = [&](const Candidate& c) {
        for (const auto& [name, mine] : model.relationships) {
            if (name != rel.name && mine.target == rel.target && mine.back_populates == c.name) return false;
        }
        return true;
    };
    for (const Candidate& c : candidates) {
        if (c.back_populates == rel.name && free(c)) return c.name;
    }
    if (candidates.size() == 1 && free(candidates.front())) return candidates.front().name;
    return std::nullopt;
}

std::optional<std::string> find_back_populates_counterpart(const std::string& model_name,
                                                           const std::string& rel_name,
                                                           const WorkspaceIndex& index) {
    const std::optional<ModelInfo> model = lookup_model_record(index, model_name);
    if (!model) return std::nullopt;
    auto it = model->relationships.find(rel_name);
    if (it == model->relationships.end()) return std::nullopt;
    return find_back_populates_counterpart(*model, it->second, index);
}

CodeAction build_code_action(std::string title, std::string_view kind, bool preferred,
                             const std::optional<Diagnostic>& diagnostic, const ActionData& data) {
    CodeAction action;
    action.title = std::move(title);
    action.kind = std::string(kind);
    if (diagnostic) action.diagnostics = std::vector<Diagnostic>{*diagnostic};
    if (preferred) action.is_preferred = true;
    action.data = serialize_action_data(data);
    return action;
}

// --- Fix edits -------------------------------------------------------------------------

const SyntaxTree& FixDocument::tree() const {
    // The document's own tree when the index keeps one for this text.
    if (!tree_) tree_ = document_tree(*index_, uri_, text_);
    return *tree_;
}

std::optional<FixDocument> load_fix_document(const WorkspaceIndex& index, const std::string& uri) {
    std::optional<std::string> text = index.file_texts.get(uri);
    if (!text) return std::nullopt;
    std::optional<std::vector<ModelInfo>> models = index.file_models.get(uri);
    if (!models) return std::nullopt;
    return FixDocument(index, uri, std::move(*text), std::move(*models));
}

namespace {

// A name goes between two double quotes as it is; one that would end the
// literal early or need escapes gets no edit.
bool fits_in_string_literal(std::string_view name) {
    return name.find_first_of("\"'\\\r\n") == std::string_view::npos;
}

// The byte offset where row `row` starts: just after its preceding line
// break, or the text's length when the text has fewer lines.
std::size_t line_start_offset(std::string_view text, uint32_t row) {
    return util::line_start(text, row).value_or(text.size());
}

// The text of row `row` without its line break.
std::string_view line_text(std::string_view text, uint32_t row) {
    const std::optional<util::TextLine> line = util::text_line(text, row);
    return line ? line->text : std::string_view{};
}

// The literal at `range` rewritten to hold `value`, with its prefix and
// quote; none when the value cannot be written there as it is.
std::optional<TextEdit> replace_literal(std::string_view text, const NodeRange& range, std::string_view value) {
    const std::size_t start = util::clamped_offset(text, range.start_row, range.start_column);
    const std::size_t end = std::max(start, util::clamped_offset(text, range.end_row, range.end_column));
    std::optional<std::string> literal = parsing::restyled_string_literal(text.substr(start, end - start), value);
    if (!literal) return std::nullopt;
    return TextEdit{Range::from(range), std::move(*literal)};
}

// Whether applying the edit leaves a text other than `text`.
bool changes_text(std::string_view text, const TextEdit& edit) {
    const std::size_t start = util::clamped_offset(text, edit.range.start.line, edit.range.start.character);
    const std::size_t end =
        std::max(start, util::clamped_offset(text, edit.range.end.line, edit.range.end.character));
    return text.substr(start, end - start) != edit.new_text;
}

TSPoint start_point(const NodeRange& r) { return {r.start_row, r.start_column}; }
TSPoint end_point(const NodeRange& r) { return {r.end_row, r.end_column}; }

// The node of `kind` whose range is exactly `range`, found from the smallest
// node spanning it upwards.
std::optional<TSNode> node_with_range(const SyntaxTree& tree, const NodeRange& range, std::string_view kind) {
    TSNode node = ts_node_descendant_for_point_range(tree.root(), start_point(range), end_point(range));
    for (; !ts_node_is_null(node); node = ts_node_parent(node)) {
        if (parsing::has_kind(node, kind) && parsing::node_range(node) == range) return node;
        const NodeRange r = parsing::node_range(node);
        const bool wider = r.start_row < range.start_row ||
                           (r.start_row == range.start_row && r.start_column < range.start_column) ||
                           r.end_row > range.end_row || (r.end_row == range.end_row && r.end_column > range.end_column);
        if (wider) break;
    }
    return std::nullopt;
}

bool is_indentation(std::string_view prefix) {
    return !prefix.empty() && prefix.find_first_not_of(" \t\f") == std::string_view::npos;
}

// Adding `__tablename__`: the new line goes right below the class header
// (the row of its colon), indented as the body's first statement is, and ends
// as the header line does. A body on the header's own row, or a header line
// that goes on past its colon, leaves no sound place: no edit.
std::optional<TextEdit> add_tablename_edit(const FixDocument& document, const ModelInfo& model) {
    const std::string_view text = document.text();
    const SyntaxTree& tree = document.tree();
    if (!tree) return std::nullopt;
    TSNode name = ts_node_descendant_for_point_range(tree.root(), start_point(model.name_range),
                                                     end_point(model.name_range));
    if (ts_node_is_null(name) || parsing::node_range(name) != model.name_range) return std::nullopt;
    const TSNode class_node = ts_node_parent(name);
    if (ts_node_is_null(class_node) || !parsing::has_kind(class_node, "class_definition")) return std::nullopt;
    const std::optional<TSNode> class_name = parsing::child_by_field(class_node, "name");
    const std::optional<TSNode> body = parsing::child_by_field(class_node, "body");
    if (!class_name || !ts_node_eq(*class_name, name) || !body) return std::nullopt;

    // The header's colon: the last ":" token before the body.
    std::optional<TSNode> colon;
    const uint32_t child_count = ts_node_child_count(class_node);
    for (uint32_t i = 0; i < child_count; ++i) {
        TSNode child = ts_node_child(class_node, i);
        if (ts_node_start_byte(child) >= ts_node_start_byte(*body)) break;
        if (!ts_node_is_named(child) && parsing::has_kind(child, ":") && !ts_node_is_missing(child)) colon = child;
    }
    if (!colon) return std::nullopt;
    const TSPoint colon_end = ts_node_end_point(*colon);

    std::optional<TSNode> first_statement;
    parsing::for_each_named_child(*body, [&](TSNode child) {
        if (!first_statement && !parsing::has_kind(child, "comment")) first_statement = child;
    });
    if (!first_statement) return std::nullopt;
    const TSPoint statement_start = ts_node_start_point(*first_statement);
    if (statement_start.row <= colon_end.row) return std::nullopt;

    const std::string_view header_line = line_text(text, colon_end.row);
    if (colon_end.column > header_line.size()) return std::nullopt;
    const std::string_view after_colon = parsing::trim_white_space(header_line.substr(colon_end.column));
    if (!after_colon.empty() && after_colon.front() != '#') return std::nullopt;

    const std::string_view statement_line = line_text(text, statement_start.row);
    if (statement_start.column > statement_line.size()) return std::nullopt;
    const std::string_view indentation = statement_line.substr(0, statement_start.column);
    if (!is_indentation(indentation)) return std::nullopt;

    const std::optional<util::LineBreak> header_end =
        util::next_line_break(text, line_start_offset(text, colon_end.row));
    if (!header_end) return std::nullopt;

    std::string line(indentation);
    line += "__tablename__ = \"" + default_table_name(model.name) + "\"";
    line += text.substr(header_end->offset, header_end->length);
    const Position at{colon_end.row + 1, 0};
    return TextEdit{{at, at}, std::move(line)};
}

// Adding back_populates: the keyword goes in front of the call's closing
// parenthesis, after a comma when the call has arguments. A call that ends in
// a trailing comma gets the keyword right after that comma and keeps its own
// style.
std::optional<TextEdit> add_back_populates_edit(const FixDocument& document, const RelationshipInfo& rel,
                                                const std::string& counterpart) {
    // A `**` argument may pass the keyword already, and a second one makes
    // the call fail when the module is imported.
    if (may_pass_back_populates(rel)) return std::nullopt;
    const std::string_view text = document.text();
    const SyntaxTree& tree = document.tree();
    if (!tree) return std::nullopt;
    const std::optional<TSNode> statement = node_with_range(tree, rel.range, "assignment");
    if (!statement) return std::nullopt;
    const std::optional<TSNode> call = parsing::child_by_field(*statement, "right");
    if (!call || !parsing::has_kind(*call, "call")) return std::nullopt;
    const std::optional<TSNode> arguments = parsing::child_by_field(*call, "arguments");
    // A lone generator argument cannot take another argument beside it.
    if (!arguments || !parsing::has_kind(*arguments, "argument_list")) return std::nullopt;

    const uint32_t count = ts_node_child_count(*arguments);
    if (count == 0) return std::nullopt;
    const TSNode closing = ts_node_child(*arguments, count - 1);
    if (!parsing::has_kind(closing, ")") || ts_node_is_missing(closing)) return std::nullopt;

    bool has_arguments = false;
    std::optional<TSNode> trailing_comma;
    for (uint32_t i = 0; i + 1 < count; ++i) {
        const TSNode child = ts_node_child(*arguments, i);
        if (ts_node_is_extra(child)) continue;
        const std::string_view kind = parsing::node_kind(child);
        if (kind == "(") continue;
        trailing_comma = kind == "," ? std::optional(child) : std::nullopt;
        if (!ts_node_is_named(child)) continue;
        has_arguments = true;
        if (kind == "keyword_argument") {
            // A second back_populates= would be a syntax error.
            const std::optional<TSNode> keyword = parsing::child_by_field(child, "name");
            if (keyword && parsing::node_text(*keyword, text) == "back_populates") return std::nullopt;
        }
    }

    const std::string keyword = "back_populates=\"" + counterpart + "\"";
    if (has_arguments && trailing_comma) {
        const TSPoint point = ts_node_end_point(*trailing_comma);
        const Position at{point.row, point.column};
        return TextEdit{{at, at}, " " + keyword + ","};
    }
    const TSPoint point = ts_node_start_point(closing);
    const Position at{point.row, point.column};
    return TextEdit{{at, at}, has_arguments ? ", " + keyword : keyword};
}

// The model the action is for: of the models named `model_name`, the one
// whose class name starts at `position`, or the first without a position.
const ModelInfo* find_model(const FixDocument& document, const std::string& model_name,
                            const std::optional<Position>& position) {
    for (const ModelInfo& m : document.models()) {
        if (m.name != model_name) continue;
        if (!position || Position{m.name_range.start_row, m.name_range.start_column} == *position) return &m;
    }
    return nullptr;
}

const RelationshipInfo* find_relationship(const ModelInfo& model, const std::string& rel_name) {
    auto it = model.relationships.find(rel_name);
    return it == model.relationships.end() ? nullptr : &it->second;
}

// A fix edit and, for the back_populates fixes, the counterpart it writes.
struct FixEdit {
    TextEdit edit;
    std::string counterpart;
};

// The edit of action `action_id` for `model` (and its relationship
// `rel_name`), computed from the index now; none when it cannot be computed
// or would leave the text as it is.
std::optional<FixEdit> compute_fix_edit(const FixDocument& document, std::string_view action_id,
                                        const ModelInfo& model, const std::string& rel_name,
                                        const WorkspaceIndex& index) {
    std::optional<FixEdit> fix;
    if (action_id == kAddTablenameAction) {
        if (auto edit = add_tablename_edit(document, model)) fix = FixEdit{std::move(*edit), {}};
    } else if (const RelationshipInfo* rel = find_relationship(model, rel_name)) {
        if (action_id == kRewriteCascadeAction) {
            if (rel->cascade_range) {
                if (auto edit = replace_literal(document.text(), *rel->cascade_range, "all, delete-orphan")) {
                    fix = FixEdit{std::move(*edit), {}};
                }
            }
        } else if (action_id == kFixBackPopulatesAction || action_id == kAddBackPopulatesAction) {
            std::optional<std::string> counterpart = find_back_populates_counterpart(model, *rel, index);
            if (!counterpart || !fits_in_string_literal(*counterpart)) return std::nullopt;
            std::optional<TextEdit> edit;
            if (action_id == kAddBackPopulatesAction) {
                edit = add_back_populates_edit(document, *rel, *counterpart);
            } else if (rel->back_populates_range) {
                edit = replace_literal(document.text(), *rel->back_populates_range, *counterpart);
            }
            if (edit) fix = FixEdit{std::move(*edit), std::move(*counterpart)};
        }
    }
    if (!fix || !changes_text(document.text(), fix->edit)) return std::nullopt;
    return fix;
}

WorkspaceEdit single_edit(const std::string& uri, TextEdit edit) {
    WorkspaceEdit out;
    out.changes[uri].push_back(std::move(edit));
    return out;
}

ActionData data_for(const FixDocument& document, std::string_view action_id, const ModelInfo& model,
                    std::optional<std::string> rel_name) {
    return ActionData{std::string(action_id), document.uri(), model.name, std::move(rel_name),
                      Position{model.name_range.start_row, model.name_range.start_column}};
}

}  // namespace

std::vector<CodeAction> quick_fixes_for(const FixDocument& document, const Diagnostic& diagnostic,
                                        const WorkspaceIndex& index) {
    std::vector<CodeAction> actions;
    const rules::Rule* rule = rules::find_rule(diagnostic.code);
    const rules::QuickFix quick_fix = rule ? rule->quick_fix : rules::QuickFix::None;
    if (quick_fix == rules::QuickFix::None) return actions;
    auto add = [&](std::string title, bool preferred, std::string_view action_id, const ModelInfo& model,
                   std::optional<std::string> rel_name, FixEdit fix) {
        CodeAction action = build_code_action(std::move(title), kQuickFixKind, preferred, diagnostic,
                                              data_for(document, action_id, model, std::move(rel_name)));
        action.edit = single_edit(document.uri(), std::move(fix.edit));
        actions.push_back(std::move(action));
    };
    for (const ModelInfo& model : document.models()) {
        switch (quick_fix) {
            case rules::QuickFix::AddTablename: {
                if (!lines_overlap(model.name_range, diagnostic.range)) continue;
                auto fix = compute_fix_edit(document, kAddTablenameAction, model, {}, index);
                if (!fix) continue;
                add("Add `__tablename__ = \"" + default_table_name(model.name) + "\"`", false, kAddTablenameAction,
                    model, std::nullopt, std::move(*fix));
                break;
            }
            case rules::QuickFix::FixBackPopulates:
                for (const auto& [key, rel] : model.relationships) {
                    if (!rel.back_populates_range || !lines_overlap(*rel.back_populates_range, diagnostic.range)) {
                        continue;
                    }
                    auto fix = compute_fix_edit(document, kFixBackPopulatesAction, model, rel.name, index);
                    if (!fix) continue;
                    std::string title = "Fix `back_populates` to `" + fix->counterpart + "`";
                    add(std::move(title), true, kFixBackPopulatesAction, model, rel.name, std::move(*fix));
                }
                break;
            case rules::QuickFix::RewriteCascade:
                for (const auto& [key, rel] : model.relationships) {
                    if (!rel.cascade_range || !lines_overlap(*rel.cascade_range, diagnostic.range)) continue;
                    auto fix = compute_fix_edit(document, kRewriteCascadeAction, model, rel.name, index);
                    if (!fix) continue;
                    add("Rewrite cascade to `all, delete-orphan`", false, kRewriteCascadeAction, model, rel.name,
                        std::move(*fix));
                }
                break;
            case rules::QuickFix::None:
                break;
        }
    }
    return actions;
}

std::vector<CodeAction> list_code_actions(const WorkspaceIndex& index, const CodeActionParams& params) {
    std::vector<CodeAction> actions;
    const std::optional<FixDocument> document = load_fix_document(index, params.uri);
    if (!document) return actions;

    for (const ContextDiagnostic& context : params.diagnostics) {
        if (!context.code_is_text || context.diagnostic.code.size() != 9 || document->models().empty()) continue;
        // Offers carry no edit: the resolution computes it afresh.
        for (CodeAction& action : quick_fixes_for(*document, context.diagnostic, index)) {
            action.edit.reset();
            actions.push_back(std::move(action));
        }
    }

    for (const ModelInfo& model : document->models()) {
        for (const auto& [key, rel] : model.relationships) {
            if (may_pass_back_populates(rel) || !lines_overlap(rel.range, params.range)) continue;
            auto counterpart = find_back_populates_counterpart(model, rel, index);
            if (!counterpart) continue;
            actions.push_back(build_code_action("Add `back_populates=\"" + *counterpart + "\"`", kRefactorKind, true,
                                                std::nullopt,
                                                data_for(*document, kAddBackPopulatesAction, model, rel.name)));
        }
    }
    return actions;
}

// --- Resolution ----------------------------------------------------------------------

namespace {

// The URI must parse as an absolute URI (with a scheme).
bool is_parsable_uri(const std::string& text) {
    UriUriA parsed;
    const char* error_pos = nullptr;
    if (uriParseSingleUriA(&parsed, text.c_str(), &error_pos) != URI_SUCCESS) return false;
    const bool has_scheme = parsed.scheme.first != nullptr && parsed.scheme.afterLast != parsed.scheme.first;
    uriFreeUriMembersA(&parsed);
    return has_scheme && text.find('\0') == std::string::npos;
}

std::optional<WorkspaceEdit> resolve_edit(const std::string& uri, std::string_view action_id,
                                          const std::string& model_name, const std::string& rel_name,
                                          const std::optional<Position>& model_position,
                                          const WorkspaceIndex& index) {
    const std::optional<FixDocument> document = load_fix_document(index, uri);
    if (!document) return std::nullopt;
    const ModelInfo* model = find_model(*document, model_name, model_position);
    if (!model) return std::nullopt;
    std::optional<FixEdit> fix = compute_fix_edit(*document, action_id, *model, rel_name, index);
    if (!fix) return std::nullopt;
    return single_edit(uri, std::move(fix->edit));
}

}  // namespace

CodeAction resolve_code_action(const WorkspaceIndex& index, CodeAction action) {
    if (!action.data) return action;
    const ActionDataResult read = deserialize_action_data(json(*action.data));
    const ActionData* data = std::get_if<ActionData>(&read);
    if (!data || !is_parsable_uri(data->uri)) return action;
    const bool known = data->action_id == kAddTablenameAction || data->action_id == kFixBackPopulatesAction ||
                       data->action_id == kAddBackPopulatesAction || data->action_id == kRewriteCascadeAction;
    if (!known) return action;
    std::optional<WorkspaceEdit> edit = resolve_edit(data->uri, data->action_id, data->model_name,
                                                     data->rel_name.value_or(""), data->model_position, index);
    if (!edit) return action;
    action.edit = std::move(*edit);
    return action;
}

}  // namespace tavrik::features
