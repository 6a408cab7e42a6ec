#include "config/config_file.hpp"

#include <fmt/format.h>

#include <toml++/toml.h>

namespace tavrik::config {

namespace {

// The first problem ends the mapping; it unwinds to the reader entry point
// and never leaves this file.
struct MappingFailure {
    std::string message;
    toml::source_position place;
};

std::string describe_value(const toml::node& node) {
    if (const auto* s = node.as_string()) return fmt::format("string {:?}", s->get());
    if (const auto* i = node.as_integer()) return fmt::format("integer `{}`", i->get());
    if (const auto* f = node.as_floating_point()) return fmt::format("floating point `{}`", f->get());
    if (const auto* b = node.as_boolean()) return fmt::format("boolean `{}`", b->get());
    if (node.is_array()) return "sequence";
    if (node.is_table()) return "map";
    return "date-time";
}

std::string for_key(std::string_view key) { return key.empty() ? "" : fmt::format(" for key `{}`", key); }

std::string join_key(std::string_view parent, std::string_view child) {
    return parent.empty() ? std::string(child) : fmt::format("{}.{}", parent, child);
}

[[noreturn]] void type_error(const toml::node& node, std::string_view expected, std::string_view key) {
    throw MappingFailure{fmt::format("invalid type: {}, expected {}{}", describe_value(node), expected, for_key(key)),
                         node.source().begin};
}

[[noreturn]] void length_error(const toml::array& array, std::string_view expected, std::string_view key) {
    throw MappingFailure{fmt::format("invalid length {}, expected {}{}", array.size(), expected, for_key(key)),
                         array.source().begin};
}

std::string to_text(const toml::node& node, std::string_view key) {
    const auto* s = node.as_string();
    if (s == nullptr) type_error(node, "a string", key);
    return s->get();
}

std::vector<std::string> to_text_list(const toml::node& node, std::string_view key) {
    const auto* array = node.as_array();
    if (array == nullptr) type_error(node, "a sequence", key);
    std::vector<std::string> out;
    out.reserve(array->size());
    for (const toml::node& element : *array) out.push_back(to_text(element, key));
    return out;
}

std::map<std::string, std::string> to_text_map(const toml::node& node, std::string_view key) {
    const auto* table = node.as_table();
    if (table == nullptr) type_error(node, "a map", key);
    std::map<std::string, std::string> out;
    for (const auto& [name, value] : *table) out.insert_or_assign(std::string(name.str()), to_text(value, key));
    return out;
}

DiagnosticsConfig to_diagnostics(const toml::node& node, std::string_view key) {
    DiagnosticsConfig out;
    if (const auto* table = node.as_table()) {
        if (const toml::node* v = table->get("select")) out.select = to_text_list(*v, join_key(key, "select"));
        if (const toml::node* v = table->get("ignore")) out.ignore = to_text_list(*v, join_key(key, "ignore"));
        if (const toml::node* v = table->get("severity")) out.severity = to_text_map(*v, join_key(key, "severity"));
        return out;
    }
    if (const auto* array = node.as_array()) {
        // Elements fill the fields in order; missing trailing ones keep their defaults.
        if (array->size() > 0) out.select = to_text_list(*array->get(0), join_key(key, "select"));
        if (array->size() > 1) out.ignore = to_text_list(*array->get(1), join_key(key, "ignore"));
        if (array->size() > 2) out.severity = to_text_map(*array->get(2), join_key(key, "severity"));
        if (array->size() > 3) length_error(*array, "fewer elements in array", key);
        return out;
    }
    type_error(node, "struct DiagnosticsConfig", key);
}

Config config_from_table(const toml::table& table, std::string_view key) {
    Config out;
    if (const toml::node* v = table.get("model_paths")) out.model_paths = to_text_list(*v, join_key(key, "model_paths"));
    if (const toml::node* v = table.get("alembic_path")) out.alembic_path = to_text(*v, join_key(key, "alembic_path"));
    if (const toml::node* v = table.get("target_dialect"))
        out.target_dialect = to_text(*v, join_key(key, "target_dialect"));
    if (const toml::node* v = table.get("diagnostics")) out.diagnostics = to_diagnostics(*v, join_key(key, "diagnostics"));
    if (const toml::node* v = table.get("log_level")) out.log_level = to_text(*v, join_key(key, "log_level"));
    if (const toml::node* v = table.get("log_file")) out.log_file = to_text(*v, join_key(key, "log_file"));
    return out;
}

// The positional form: `model_paths` and `diagnostics` may be missing at the
// end, the four optional texts may not, so in practice all six are needed.
Config config_from_array(const toml::array& array, std::string_view key) {
    constexpr std::string_view kSixElements = "struct Config with 6 elements";
    auto text_at = [&](std::size_t i, std::string_view field) -> std::string {
        if (i >= array.size()) length_error(array, kSixElements, key);
        return to_text(*array.get(i), join_key(key, field));
    };
    Config out;
    if (array.size() > 0) out.model_paths = to_text_list(*array.get(0), join_key(key, "model_paths"));
    out.alembic_path = text_at(1, "alembic_path");
    out.target_dialect = text_at(2, "target_dialect");
    if (array.size() > 3) out.diagnostics = to_diagnostics(*array.get(3), join_key(key, "diagnostics"));
    out.log_level = text_at(4, "log_level");
    out.log_file = text_at(5, "log_file");
    if (array.size() > 6) length_error(array, "fewer elements in array", key);
    return out;
}

Config to_config(const toml::node& node, std::string_view key) {
    if (const auto* table = node.as_table()) return config_from_table(*table, key);
    if (const auto* array = node.as_array()) return config_from_array(*array, key);
    type_error(node, "struct Config", key);
}

// The document reader names the place of a problem; the value reader of
// `pyproject.toml` gives the message alone.
std::string with_place(const MappingFailure& failure) {
    if (!failure.place) return failure.message;
    return fmt::format("{} at line {}, column {}", failure.message, failure.place.line, failure.place.column);
}

std::string parse_error_text(const toml::parse_error& error) {
    const toml::source_position& place = error.source().begin;
    return fmt::format("{} at line {}, column {}", error.description(), place.line, place.column);
}

}  // namespace

FileReading read_pyproject_toml(std::string_view text) {
    toml::table document;
    try {
        document = toml::parse(text);
    } catch (const toml::parse_error& error) {
        return {std::nullopt, fmt::format("pyproject.toml TOML parse error: {}", parse_error_text(error))};
    }
    const auto* tool = document.get_as<toml::table>("tool");
    if (tool == nullptr) return {};
    const toml::node* tavrik = tool->get("tavrik");
    if (tavrik == nullptr) return {};
    try {
        return {to_config(*tavrik, ""), std::nullopt};
    } catch (const MappingFailure& failure) {
        return {std::nullopt, fmt::format("pyproject.toml [tool.tavrik] parse error: {}", failure.message)};
    }
}

FileReading read_tavrik_toml(std::string_view text) {
    try {
        const toml::table document = toml::parse(text);
        return {config_from_table(document, ""), std::nullopt};
    } catch (const toml::parse_error& error) {
        return {std::nullopt, fmt::format("tavrik.toml parse error: {}", parse_error_text(error))};
    } catch (const MappingFailure& failure) {
        return {std::nullopt, fmt::format("tavrik.toml parse error: {}", with_place(failure))};
    }
}

}  // namespace tavrik::config
