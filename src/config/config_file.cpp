#include "config/config_file.hpp"

#include <algorithm>
#include <cstddef>
#include <vector>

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

// The TOML library recurses once per level of the tables and values it
// builds, so a text nested deep enough overflows the stack, whatever the
// library's own limit on nested values (which dotted keys do not reach).
// Real configuration files use a handful of levels.
constexpr std::size_t kMaxNesting = 128;

// Where a TOML text first nests deeper than kMaxNesting levels, found without
// parsing it: the byte offset of the dot, bracket or key that opens the level
// beyond, or none. Each part of a table header or of a dotted key is a level,
// and each array or inline table of a value one more; an array-of-tables
// header adds one for the array. Strings of every kind and comments are
// skipped whole. Broken text is scanned as well as it goes: the library
// reports its errors.
class NestingScan {
public:
    explicit NestingScan(std::string_view text) : text_(text) {}

    std::optional<std::size_t> first_excess() {
        while (at_ < text_.size()) {
            if (!step()) return at_;
        }
        return std::nullopt;
    }

private:
    // A container opened inside a value: an array (closed by ']') or an
    // inline table ('}') at `level`; `key_level` is the level of the inline
    // table's key being assigned.
    struct Open {
        char closer;
        std::size_t level;
        std::size_t key_level;
    };
    enum class Mode { KeyStart, Key, Value };

    // One step from `at_`; false, with `at_` at the place, once a level
    // passes the limit.
    bool step() {
        const char c = text_[at_];
        if (c == '"' || c == '\'') {
            if (mode_ == Mode::KeyStart && !begin_key()) return false;
            skip_string();
            return true;
        }
        if (c == '#') {
            skip_comment();
            return true;
        }
        switch (mode_) {
            case Mode::KeyStart: return key_start(c);
            case Mode::Key: return in_key(c);
            case Mode::Value: return in_value(c);
        }
        return true;
    }

    bool key_start(char c) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',') {
            ++at_;
            return true;
        }
        if (open_.empty() && c == '[') return table_header();
        if (!open_.empty() && c == '}') {
            close();
            return true;
        }
        return begin_key();
    }

    // The first part of a key, at the level of what holds it plus one.
    bool begin_key() {
        level_ = (open_.empty() ? table_level_ : open_.back().level) + 1;
        mode_ = Mode::Key;
        return level_ <= kMaxNesting;
    }

    bool in_key(char c) {
        if (c == '.') {
            if (++level_ > kMaxNesting) return false;
        } else if (c == '=') {
            (open_.empty() ? key_level_ : open_.back().key_level) = level_;
            mode_ = Mode::Value;
        } else if (c == '\n' && open_.empty()) {
            mode_ = Mode::KeyStart;
        } else if (c == '}' && !open_.empty()) {
            close();
            return true;
        }
        ++at_;
        return true;
    }

    bool in_value(char c) {
        if (c == '[' || c == '{') {
            const std::size_t level = value_level() + 1;
            if (level > kMaxNesting) return false;
            open_.push_back(Open{c == '[' ? ']' : '}', level, level});
            if (c == '{') mode_ = Mode::KeyStart;
        } else if (c == ']' || c == '}') {
            close();
            return true;
        } else if (c == ',' && !open_.empty() && open_.back().closer == '}') {
            mode_ = Mode::KeyStart;
        } else if (c == '\n' && open_.empty()) {
            mode_ = Mode::KeyStart;
        }
        ++at_;
        return true;
    }

    // The level a value written here lies at: the key it is assigned to, or
    // the array holding it.
    std::size_t value_level() const {
        if (open_.empty()) return key_level_;
        return open_.back().closer == ']' ? open_.back().level : open_.back().key_level;
    }

    // At ']' or '}': the innermost container ends, and what follows is the
    // rest of the value that held it.
    void close() {
        if (!open_.empty()) open_.pop_back();
        mode_ = Mode::Value;
        ++at_;
    }

    // At '[' of a line: `[a.b]` or `[[a.b]]`, then the rest of the line.
    bool table_header() {
        ++at_;
        level_ = 1;
        if (at_ < text_.size() && text_[at_] == '[') {
            ++at_;
            ++level_;
        }
        while (at_ < text_.size() && text_[at_] != ']' && text_[at_] != '\n') {
            const char c = text_[at_];
            if (c == '"' || c == '\'') {
                skip_string();
                continue;
            }
            if (c == '.' && ++level_ > kMaxNesting) return false;
            ++at_;
        }
        if (level_ > kMaxNesting) return false;
        table_level_ = level_;
        while (at_ < text_.size() && text_[at_] != '\n' && text_[at_] != '#') ++at_;
        return true;
    }

    // From a quote past the string it opens: basic strings end at an
    // unescaped quote, literal strings at the next quote, both at the line's
    // end when unterminated; multi-line strings at three quotes, of which up
    // to two more may follow as content.
    void skip_string() {
        const char quote = text_[at_];
        const bool escapes = quote == '"';
        const std::string_view triple = escapes ? std::string_view("\"\"\"") : std::string_view("'''");
        if (text_.substr(at_, 3) == triple) {
            at_ += 3;
            while (at_ < text_.size()) {
                if (escapes && text_[at_] == '\\') {
                    at_ += 2;
                } else if (text_.substr(at_, 3) == triple) {
                    at_ += 3;
                    for (int extra = 0; extra < 2 && at_ < text_.size() && text_[at_] == quote; ++extra) ++at_;
                    return;
                } else {
                    ++at_;
                }
            }
            at_ = text_.size();
            return;
        }
        ++at_;
        while (at_ < text_.size() && text_[at_] != '\n') {
            if (escapes && text_[at_] == '\\') {
                at_ += 2;
            } else if (text_[at_++] == quote) {
                return;
            }
        }
        at_ = std::min(at_, text_.size());
    }

    void skip_comment() {
        const std::size_t end = text_.find('\n', at_);
        at_ = end == std::string_view::npos ? text_.size() : end;
    }

    std::string_view text_;
    std::size_t at_ = 0;
    Mode mode_ = Mode::KeyStart;
    std::vector<Open> open_;
    std::size_t table_level_ = 0;  // of the current table header
    std::size_t key_level_ = 0;    // of the top-level key being assigned
    std::size_t level_ = 0;        // of the key or header part being read
};

// The refusal of a text nested too deep, placed the way the library places
// its errors (line and column from 1).
std::optional<std::string> nesting_error(std::string_view text) {
    const std::optional<std::size_t> at = NestingScan(text).first_excess();
    if (!at) return std::nullopt;
    const std::string_view before = text.substr(0, *at);
    const std::size_t line = static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n')) + 1;
    const std::size_t line_start = before.rfind('\n');
    const std::size_t column = *at - (line_start == std::string_view::npos ? 0 : line_start + 1) + 1;
    return fmt::format("nested deeper than {} levels at line {}, column {}", kMaxNesting, line, column);
}

}  // namespace

FileReading read_pyproject_toml(std::string_view text) {
    if (std::optional<std::string> error = nesting_error(text)) {
        return {std::nullopt, fmt::format("pyproject.toml TOML parse error: {}", *error)};
    }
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
    if (std::optional<std::string> error = nesting_error(text)) {
        return {std::nullopt, fmt::format("tavrik.toml parse error: {}", *error)};
    }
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
