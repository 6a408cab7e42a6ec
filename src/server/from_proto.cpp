#include "server/from_proto.hpp"

#include <cstdint>
#include <limits>
#include <utility>

namespace tavrik::server::from_proto {

namespace {

// Optional members of the code-action records: a member of the wrong type
// reads as absent.
std::optional<uint32_t> read_u32(const Json& object, const char* name) {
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

std::optional<ClientPosition> read_position(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    auto line = read_u32(value, "line");
    auto character = read_u32(value, "character");
    if (!line || !character) return std::nullopt;
    return ClientPosition{*line, *character};
}

std::optional<ClientRange> read_range(const Json& value) {
    if (!value.is_object() || !value.contains("start") || !value.contains("end")) return std::nullopt;
    auto start = read_position(value["start"]);
    auto end = read_position(value["end"]);
    if (!start || !end) return std::nullopt;
    return ClientRange{*start, *end};
}

std::optional<features::ContextDiagnostic> context_diagnostic(const Json& value, DocumentLines& lines,
                                                              const std::string& uri) {
    if (!value.is_object() || !value.contains("range")) return std::nullopt;
    auto range = read_range(value["range"]);
    auto message = read_string(value, "message");
    if (!range || !message) return std::nullopt;
    features::ContextDiagnostic out;
    out.diagnostic.range = byte_range(lines, uri, *range);
    out.diagnostic.message = std::move(*message);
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
        for (const Json& tag : *tags) {
            if (tag.is_number_integer()) out.diagnostic.tags.push_back(tag.get<int>());
        }
    }
    return out;
}

}  // namespace

ClientPosition position(const Json& value) {
    return {value.at("line").get<uint32_t>(), value.at("character").get<uint32_t>()};
}

ClientRange range(const Json& value) { return {position(value.at("start")), position(value.at("end"))}; }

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

Position byte_position(const std::optional<std::string>& text, const ClientPosition& client,
                       util::PositionEncoding encoding) {
    if (!text) return {client.line, client.character};
    return {client.line, util::position_to_byte_column(*text, client.line, client.character, encoding)};
}

Range byte_range(DocumentLines& lines, const std::string& uri, const ClientRange& client) {
    const util::LineIndex* index = lines.lines(uri);
    const auto convert = [&](const ClientPosition& p) {
        if (!index) return Position{p.line, p.character};
        return Position{p.line, util::position_to_byte_column(*index, p.line, p.character, lines.encoding())};
    };
    return {convert(client.start), convert(client.end)};
}

std::optional<features::CodeActionParams> code_action_params(const Json& params, DocumentLines& lines) {
    if (!params.is_object()) return std::nullopt;
    auto document = params.find("textDocument");
    auto request_range = params.find("range");
    if (document == params.end() || !document->is_object() || request_range == params.end()) return std::nullopt;
    auto uri = read_string(*document, "uri");
    auto client_range = read_range(*request_range);
    if (!uri || !client_range) return std::nullopt;
    features::CodeActionParams out{std::move(*uri), {}, {}};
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
    if (auto data = value.find("data"); data != value.end()) out.data = nlohmann::json(*data);
    return out;
}

}  // namespace tavrik::server::from_proto
