// Protocol JSON of the code-action records.
#include "features/code_action_json.hpp"

#include <cstdint>
#include <limits>

namespace tavrik::features {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// Yields a value only for an integer member within 0..4294967295. A parsed non-negative integer is
// stored as unsigned and a negative one as signed, so each branch checks its own bound. For
// example, -1 and 4294967296 are both rejected, as are floats, strings and a missing member.
std::optional<uint32_t> read_u32(const json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end() || !it->is_number_integer()) return std::nullopt;
    if (it->is_number_unsigned()) {
        const auto value = it->get<uint64_t>();
        if (value > std::numeric_limits<uint32_t>::max()) return std::nullopt;
        return static_cast<uint32_t>(value);
    }
    const auto value = it->get<int64_t>();
    if (value < 0 || value > static_cast<int64_t>(std::numeric_limits<uint32_t>::max())) return std::nullopt;
    return static_cast<uint32_t>(value);
}

// Both line and character must pass read_u32, so a position with a negative or fractional column
// is rejected whole rather than clamped.
std::optional<Position> position_from_json(const json& value) {
    if (!value.is_object()) return std::nullopt;
    auto line = read_u32(value, "line");
    auto character = read_u32(value, "character");
    if (!line || !character) return std::nullopt;
    return Position{*line, *character};
}

ordered_json position_to_json(const Position& p) { return {{"line", p.line}, {"character", p.character}}; }

std::optional<std::string> read_string(const json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

ordered_json range_to_json(const Range& range) {
    return {{"start", position_to_json(range.start)}, {"end", position_to_json(range.end)}};
}

// The members are checked with contains first because operator[] on a const JSON object must only
// be used for a member that exists; a missing start or end returns none instead.
std::optional<Range> range_from_json(const json& value) {
    if (!value.is_object() || !value.contains("start") || !value.contains("end")) return std::nullopt;
    auto start = position_from_json(value["start"]);
    auto end = position_from_json(value["end"]);
    if (!start || !end) return std::nullopt;
    return Range{*start, *end};
}

// Members follow the protocol's order: range, severity, code, source, message. Severity is written
// as the integer value of the enum.
ordered_json diagnostic_to_json(const Diagnostic& diagnostic) {
    ordered_json out = {{"range", range_to_json(diagnostic.range)},
                {"severity", static_cast<int>(diagnostic.severity)},
                {"code", diagnostic.code},
                {"source", diagnostic.source},
                {"message", diagnostic.message}};
    if (!diagnostic.tags.empty()) out["tags"] = diagnostic.tags;
    return out;
}

// Only range and message can make the parse fail. A severity outside 1..4 or a missing one leaves
// the Diagnostic's default severity. A code that is not a string is recorded by clearing
// code_is_text and leaving code at its default. Non-integer tags are skipped one by one.
std::optional<ContextDiagnostic> context_diagnostic_from_json(const json& value) {
    if (!value.is_object() || !value.contains("range")) return std::nullopt;
    auto range = range_from_json(value["range"]);
    auto message = read_string(value, "message");
    if (!range || !message) return std::nullopt;
    ContextDiagnostic out;
    out.diagnostic.range = *range;
    out.diagnostic.message = std::move(*message);
    // The 1..4 bound keeps the cast within the Severity values that the protocol defines. For
    // example, severity 7 is ignored rather than cast.
    if (auto severity = read_u32(value, "severity"); severity && *severity >= 1 && *severity <= 4) {
        out.diagnostic.severity = static_cast<Severity>(*severity);
    }
    if (auto code = read_string(value, "code")) {
        out.diagnostic.code = std::move(*code);
    } else {
        out.code_is_text = false;
    }
    out.diagnostic.source = read_string(value, "source").value_or("");
    if (auto tags = value.find("tags"); tags != value.end() && tags->is_array()) {
        for (const json& tag : *tags) {
            if (tag.is_number_integer()) out.diagnostic.tags.push_back(tag.get<int>());
        }
    }
    return out;
}

// A missing or non-object context, or a non-array diagnostics member, gives an empty diagnostic
// list. A single malformed context diagnostic rejects the whole request, so one bad entry cannot
// silently drop a fix.
std::optional<CodeActionParams> code_action_params_from_json(const json& params) {
    if (!params.is_object()) return std::nullopt;
    auto document = params.find("textDocument");
    auto range = params.find("range");
    if (document == params.end() || !document->is_object() || range == params.end()) return std::nullopt;
    auto uri = read_string(*document, "uri");
    auto parsed_range = range_from_json(*range);
    if (!uri || !parsed_range) return std::nullopt;
    CodeActionParams out{std::move(*uri), *parsed_range, {}};
    if (auto context = params.find("context"); context != params.end() && context->is_object()) {
        if (auto list = context->find("diagnostics"); list != context->end() && list->is_array()) {
            for (const json& item : *list) {
                auto diagnostic = context_diagnostic_from_json(item);
                if (!diagnostic) return std::nullopt;
                out.diagnostics.push_back(std::move(*diagnostic));
            }
        }
    }
    return out;
}

ordered_json text_edit_to_json(const TextEdit& edit) {
    return {{"range", range_to_json(edit.range)}, {"newText", edit.new_text}};
}

// The URIs come out in std::map order, which is sorted. Every URI key is written even when its
// edit list is empty.
ordered_json workspace_edit_to_json(const WorkspaceEdit& edit) {
    ordered_json changes = ordered_json::object();
    for (const auto& [uri, edits] : edit.changes) {
        ordered_json list = ordered_json::array();
        for (const TextEdit& e : edits) list.push_back(text_edit_to_json(e));
        changes[uri] = std::move(list);
    }
    return {{"changes", std::move(changes)}};
}

// An object without changes gives an empty edit. A changes member of the wrong shape, or any
// malformed edit inside it, rejects the whole edit.
std::optional<WorkspaceEdit> workspace_edit_from_json(const json& value) {
    if (!value.is_object()) return std::nullopt;
    WorkspaceEdit out;
    auto changes = value.find("changes");
    if (changes == value.end()) return out;
    if (!changes->is_object()) return std::nullopt;
    for (const auto& [uri, list] : changes->items()) {
        if (!list.is_array()) return std::nullopt;
        // The entry for this URI is created before its items are read, so a URI with an empty
        // array still appears in the result.
        std::vector<TextEdit>& edits = out.changes[uri];
        for (const json& item : list) {
            if (!item.is_object() || !item.contains("range")) return std::nullopt;
            auto range = range_from_json(item["range"]);
            auto text = read_string(item, "newText");
            if (!range || !text) return std::nullopt;
            edits.push_back(TextEdit{*range, std::move(*text)});
        }
    }
    return out;
}

// Members are written in the order title, kind, diagnostics, edit, isPreferred, data. Absent
// optionals are left out instead of being written as null.
ordered_json code_action_to_ordered_json(const CodeAction& action) {
    ordered_json out = {{"title", action.title}};
    if (action.kind) out["kind"] = *action.kind;
    if (action.diagnostics) {
        ordered_json list = ordered_json::array();
        for (const Diagnostic& d : *action.diagnostics) list.push_back(diagnostic_to_json(d));
        out["diagnostics"] = std::move(list);
    }
    if (action.edit) out["edit"] = workspace_edit_to_json(*action.edit);
    if (action.is_preferred) out["isPreferred"] = *action.is_preferred;
    if (action.data) out["data"] = ordered_json::parse(action.data->dump());
    return out;
}

// Converting to plain json sorts the members of every object by name, so this output differs from
// the ordered form only in member order.
json code_action_to_json(const CodeAction& action) { return json(code_action_to_ordered_json(action)); }

// Unlike the request parser, this drops malformed attached diagnostics one by one and ignores a
// non-array list. A non-boolean isPreferred is ignored. data is taken in whatever shape it
// arrives.
std::optional<CodeAction> code_action_from_json(const json& value) {
    if (!value.is_object()) return std::nullopt;
    auto title = read_string(value, "title");
    if (!title) return std::nullopt;
    CodeAction out;
    out.title = std::move(*title);
    out.kind = read_string(value, "kind");
    if (auto list = value.find("diagnostics"); list != value.end() && list->is_array()) {
        std::vector<Diagnostic> diagnostics;
        for (const json& item : *list) {
            if (auto d = context_diagnostic_from_json(item)) diagnostics.push_back(std::move(d->diagnostic));
        }
        out.diagnostics = std::move(diagnostics);
    }
    if (auto preferred = value.find("isPreferred"); preferred != value.end() && preferred->is_boolean()) {
        out.is_preferred = preferred->get<bool>();
    }
    if (auto data = value.find("data"); data != value.end()) out.data = *data;
    // A malformed edit assigns an empty optional, so the action ends up without an edit instead of
    // failing.
    if (auto edit = value.find("edit"); edit != value.end()) out.edit = workspace_edit_from_json(*edit);
    return out;
}

// Context diagnostics carry no URI of their own, so every range is mapped against the request's
// document.
void map_code_action_params_ranges(CodeActionParams& params, const RangeMap& map) {
    params.range = map(params.uri, params.range);
    for (ContextDiagnostic& d : params.diagnostics) d.diagnostic.range = map(params.uri, d.diagnostic.range);
}

// Each edit is mapped against the URI it changes, which may be a different document from the one
// the action was requested for.
void map_workspace_edit_ranges(WorkspaceEdit& edit, const RangeMap& map) {
    for (auto& [uri, edits] : edit.changes) {
        for (TextEdit& e : edits) e.range = map(uri, e.range);
    }
}

// Attached diagnostics are mapped with document_uri, while edits use their own keys through
// map_workspace_edit_ranges.
void map_code_action_ranges(CodeAction& action, const std::string& document_uri, const RangeMap& map) {
    if (action.diagnostics) {
        for (Diagnostic& d : *action.diagnostics) d.range = map(document_uri, d.range);
    }
    if (action.edit) map_workspace_edit_ranges(*action.edit, map);
}

}  // namespace tavrik::features
