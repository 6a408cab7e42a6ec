/*
 * Turns JSON from the client into the server's own records: the action data a code action carries,
 * the parameters of a code-action request with its context diagnostics, and positions, ranges,
 * document keys and content changes. The public readers `position`, `range`, `document_key` and
 * `content_changes` use `at` and `get`, so a missing or wrongly typed member throws a JSON
 * exception. `code_action_params` and `code_action` return none instead, and `action_data` returns
 * an error text. Client positions become byte columns through `DocumentLines`, which supplies the
 * document's line index and the encoding. Action data comes either as an array of up to four
 * elements or as an object keyed by member name.
 */
#include "server/from_proto.hpp"

#include <cstdint>
#include <limits>
#include <string_view>
#include <utility>
#include <variant>

#include "util/paths.hpp"

namespace tavrik::server::from_proto {

using nlohmann::json;

namespace {

// --- Action data -----------------------------------------------------------------

constexpr std::string_view kRecordName = "struct ActionData";

// How a JSON value is named in a reading failure.
std::string describe_value(const json& value) {
    // Strings are shown through `dump`, so they keep their quotes and escapes; booleans and
    // numbers are wrapped in backticks, for example "integer `7`".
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

// For the value 5 and the expectation "a string", this gives "invalid type: integer `5`, expected
// a string".
ActionDataError invalid_type(const json& value, std::string_view expected) {
    return {"invalid type: " + describe_value(value) + ", expected " + std::string(expected)};
}

// The string a required member holds, or why it does not.
std::variant<std::string, ActionDataError> read_text(const json& value) {
    // Any value that is not a string is an error here, null included, so a required member cannot
    // be null.
    if (!value.is_string()) return invalid_type(value, "a string");
    return value.get<std::string>();
}

// Null for none, a string otherwise.
std::variant<std::optional<std::string>, ActionDataError> read_optional_text(const json& value) {
    // Null reads as no text, while any other value that is not a string is an error.
    if (value.is_null()) return std::optional<std::string>{};
    if (!value.is_string()) return invalid_type(value, "a string");
    return std::optional<std::string>(value.get<std::string>());
}

// Null for none, an object of two unsigned 32-bit numbers otherwise.
std::variant<std::optional<Position>, ActionDataError> read_optional_position(const json& value) {
    if (value.is_null()) return std::optional<Position>{};
    // A member counts only when it is present, stored as an unsigned integer and at most
    // UINT32_MAX. A negative number is not stored as unsigned by the JSON library, so it fails.
    auto number = [&](const char* member) -> std::optional<uint32_t> {
        const auto it = value.find(member);
        if (it == value.end() || !it->is_number_unsigned()) return std::nullopt;
        const auto n = it->get<uint64_t>();
        if (n > UINT32_MAX) return std::nullopt;
        return static_cast<uint32_t>(n);
    };
    // A non-object, or an object missing either member or holding a bad one, falls through to the
    // error. Extra members are ignored.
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

// The array form is positional: action_id, uri and model_name are required strings in that order,
// and rel_name is optional. It has no model position, and the uri is kept as given rather than
// passed through `util::document_key`. For ["a","b"], the check on the third element gives
// "invalid length 2, expected struct ActionData with 4 elements".
ActionDataResult action_data_from_array(const json& array) {
    if (!array.is_array()) return invalid_type(array, kRecordName);
    const std::size_t length = array.size();
    const std::string expecting = std::string(kRecordName) + " with 4 elements";
    features::ActionData data;
    std::string* required[] = {&data.action_id, &data.uri, &data.model_name};
    for (std::size_t i = 0; i < 3; ++i) {
        if (i >= length) return ActionDataError{"invalid length " + std::to_string(i) + ", expected " + expecting};
        auto text = read_text(array[i]);
        if (auto* error = std::get_if<ActionDataError>(&text)) return *error;
        *required[i] = std::move(std::get<std::string>(text));
    }
    // The fourth element is read before the length check below. In a five-element array whose
    // fourth element is a number, the type error is therefore reported, not the length.
    if (length >= 4) {
        auto rel = read_optional_text(array[3]);
        if (auto* error = std::get_if<ActionDataError>(&rel)) return *error;
        data.rel_name = std::move(std::get<std::optional<std::string>>(rel));
    }
    // Five or more elements are refused even when every element read correctly; a length of 5
    // gives "invalid length 5, expected fewer elements in array".
    if (length > 4) {
        return ActionDataError{"invalid length " + std::to_string(length) + ", expected fewer elements in array"};
    }
    return data;
}

// Members with unknown names are skipped, and the first member that fails to read ends the whole
// read with its error. Only this form reads model_position.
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
        // Only ActionId, Uri and ModelName can reach this point, because Other, ModelPosition and
        // RelName were handled above.
        std::optional<std::string>& slot =
            field == ActionDataField::ActionId ? action_id : field == ActionDataField::Uri ? uri : model_name;
        slot = std::move(std::get<std::string>(text));
    }
    // The checks run in this order, so an object that lacks both action_id and uri reports
    // action_id.
    if (!action_id) return ActionDataError{"missing field `action_id`"};
    if (!uri) return ActionDataError{"missing field `uri`"};
    if (!model_name) return ActionDataError{"missing field `model_name`"};
    // The uri is normalised through `util::document_key`. rel_name and model_position stay empty
    // when they are absent or null.
    return features::ActionData{std::move(*action_id), util::document_key(*uri), std::move(*model_name),
                                std::move(rel_name), model_position};
}

// --- Code actions ----------------------------------------------------------------


// Optional members of the code-action records: a member of the wrong type
// reads as absent.
std::optional<uint32_t> read_u32(const Json& object, const char* name) {
    // Both signed and unsigned integer storage are accepted. Floats, negative numbers and values
    // above 4294967295 read as absent; for example, -1 and 4294967296 give none.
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

std::optional<std::string> read_string(const Json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// The position is none unless both line and character read as 32-bit unsigned numbers.
std::optional<ClientPosition> read_position(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    auto line = read_u32(value, "line");
    auto character = read_u32(value, "character");
    if (!line || !character) return std::nullopt;
    return ClientPosition{*line, *character};
}

std::optional<ClientRange> read_range(const Json& value) {
    // A range needs both the start and the end member, and each must be a readable position.
    if (!value.is_object() || !value.contains("start") || !value.contains("end")) return std::nullopt;
    auto start = read_position(value["start"]);
    auto end = read_position(value["end"]);
    if (!start || !end) return std::nullopt;
    return ClientRange{*start, *end};
}

// Only the range and the message are required. The range is converted to byte columns against the
// lines stored for `uri`.
std::optional<features::ContextDiagnostic> context_diagnostic(const Json& value, DocumentLines& lines,
                                                              const std::string& uri) {
    if (!value.is_object() || !value.contains("range")) return std::nullopt;
    auto range = read_range(value["range"]);
    auto message = read_string(value, "message");
    if (!range || !message) return std::nullopt;
    features::ContextDiagnostic out;
    out.diagnostic.range = byte_range(lines, uri, *range);
    out.diagnostic.message = std::move(*message);
    // Only severities 1 to 4 are kept; any other number leaves the diagnostic's default severity.
    if (auto severity = read_u32(value, "severity"); severity && *severity >= 1 && *severity <= 4) {
        out.diagnostic.severity = static_cast<Severity>(*severity);
    }
    // The code is read only as a string. A numeric or absent code leaves `code` untouched and
    // marks `code_is_text` false.
    if (auto code = read_string(value, "code")) {
        out.diagnostic.code = std::move(*code);
    } else {
        out.code_is_text = false;
    }
    out.diagnostic.source = read_string(value, "source").value_or("");
    // Tags that are not integers are skipped, and a `tags` member that is not an array adds none.
    if (auto tags = value.find("tags"); tags != value.end() && tags->is_array()) {
        for (const Json& tag : *tags) {
            if (tag.is_number_integer()) out.diagnostic.tags.push_back(tag.get<int>());
        }
    }
    return out;
}

}  // namespace

// The read throws when either member is missing or is not a number.
ClientPosition position(const Json& value) {
    return {value.at("line").get<uint32_t>(), value.at("character").get<uint32_t>()};
}

ClientRange range(const Json& value) { return {position(value.at("start")), position(value.at("end"))}; }

// The read throws when `textDocument` or its `uri` is missing, or when the uri is not a string.
std::string document_key(const Json& params) {
    return util::document_key(params.at("textDocument").at("uri").get<std::string>());
}

// Changes are kept in the order they were sent, and each one requires `text`. A range member that
// is absent or null leaves `c.range` empty.
std::vector<util::ContentChange> content_changes(const Json& params) {
    std::vector<util::ContentChange> changes;
    for (const Json& change : params.at("contentChanges")) {
        util::ContentChange c;
        c.text = change.at("text").get<std::string>();
        if (auto it = change.find("range"); it != change.end() && !it->is_null()) c.range = range(*it);
        changes.push_back(std::move(c));
    }
    return changes;
}

// Without a line index for the uri, the character count is used unchanged as the byte column; the
// line number is never converted.
Position byte_position(DocumentLines& lines, const std::string& uri, const ClientPosition& client) {
    const util::LineIndex* index = lines.lines(uri);
    if (!index) return {client.line, client.character};
    return {client.line, util::position_to_byte_column(*index, client.line, client.character, lines.encoding())};
}

Range byte_range(DocumentLines& lines, const std::string& uri, const ClientRange& client) {
    return {byte_position(lines, uri, client.start), byte_position(lines, uri, client.end)};
}

// The result is none when `textDocument` is not an object, the uri is not a string, or the range
// is missing or unreadable. A single unreadable context diagnostic also makes the whole result
// none. A missing or wrongly typed `context` or `diagnostics` member just gives an empty list.
std::optional<features::CodeActionParams> code_action_params(const Json& params, DocumentLines& lines) {
    if (!params.is_object()) return std::nullopt;
    auto document = params.find("textDocument");
    auto request_range = params.find("range");
    if (document == params.end() || !document->is_object() || request_range == params.end()) return std::nullopt;
    auto uri = read_string(*document, "uri");
    auto client_range = read_range(*request_range);
    if (!uri || !client_range) return std::nullopt;
    // The uri is normalised first, so that the range conversion looks up lines under the same key.
    features::CodeActionParams out{util::document_key(*uri), {}, {}};
    out.range = byte_range(lines, out.uri, *client_range);
    if (auto context = params.find("context"); context != params.end() && context->is_object()) {
        if (auto list = context->find("diagnostics"); list != context->end() && list->is_array()) {
            for (const Json& item : *list) {
                auto diagnostic = context_diagnostic(item, lines, out.uri);
                if (!diagnostic) return std::nullopt;
                out.diagnostics.push_back(std::move(*diagnostic));
            }
        }
    }
    return out;
}

// Only the title is required. kind is optional, isPreferred is taken only when it is a boolean,
// and data that fails to read is dropped, leaving the action without data.
std::optional<features::CodeAction> code_action(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    auto title = read_string(value, "title");
    if (!title) return std::nullopt;
    features::CodeAction out;
    out.title = std::move(*title);
    out.kind = read_string(value, "kind");
    if (auto preferred = value.find("isPreferred"); preferred != value.end() && preferred->is_boolean()) {
        out.is_preferred = preferred->get<bool>();
    }
    if (auto data = value.find("data"); data != value.end()) {
        ActionDataResult read = action_data(json(*data));
        if (auto* usable = std::get_if<features::ActionData>(&read)) out.data = std::move(*usable);
    }
    return out;
}

// Values that are neither arrays nor objects are refused under the record's name; null, for
// example, gives "invalid type: null, expected struct ActionData".
ActionDataResult action_data(const json& value) {
    if (value.is_array()) return action_data_from_array(value);
    if (value.is_object()) return action_data_from_object(value);
    return invalid_type(value, kRecordName);
}

}  // namespace tavrik::server::from_proto
