// String literals read as Python reads them.
#include "parsing/string_literal.hpp"

#include <cstdint>

#include "parsing/python.hpp"
#include "util/utf8.hpp"

namespace tavrik::parsing {

namespace {

// The prefixes of a text literal whose value is written out in full: none,
// the no-op u and the raw r. Every other prefix makes bytes (b), an f-string
// (f) or a template (t), alone or combined.
bool is_text_prefix(std::string_view prefix) {
    return prefix.empty() || prefix == "u" || prefix == "U" || prefix == "r" || prefix == "R";
}

bool is_raw(std::string_view prefix) { return prefix == "r" || prefix == "R"; }

bool is_quote(char c) { return c == '"' || c == '\''; }

// The quote that opens `text` (one or three characters), or empty.
std::string_view opening_quote(std::string_view text) {
    if (text.starts_with("\"\"\"")) return "\"\"\"";
    if (text.starts_with("'''")) return "'''";
    if (!text.empty() && is_quote(text.front())) return text.substr(0, 1);
    return {};
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

uint32_t hex_value(char c) {
    if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<uint32_t>(c - 'a' + 10);
    return static_cast<uint32_t>(c - 'A' + 10);
}

// Reads `digits` hexadecimal digits at `at` into a code point.
std::optional<uint32_t> read_hex(std::string_view text, std::size_t at, std::size_t digits) {
    if (at + digits > text.size()) return std::nullopt;
    uint32_t value = 0;
    for (std::size_t i = at; i < at + digits; ++i) {
        if (!is_hex_digit(text[i])) return std::nullopt;
        value = value * 16 + hex_value(text[i]);
    }
    return value;
}

// The content between the quotes with its line breaks as Python reads the
// source: CR LF and a lone CR are one line feed.
std::string with_line_feeds(std::string_view content) {
    std::string out;
    out.reserve(content.size());
    for (std::size_t i = 0; i < content.size(); ++i) {
        if (content[i] == '\r') {
            out.push_back('\n');
            if (i + 1 < content.size() && content[i + 1] == '\n') ++i;
        } else {
            out.push_back(content[i]);
        }
    }
    return out;
}

// Whether `content` lies between its quotes as one token: no closing quote
// that no backslash protects, and, between single quotes, no line break
// that none continues.
bool is_whole_content(std::string_view content, std::string_view quote) {
    for (std::size_t i = 0; i < content.size(); ++i) {
        if (content[i] == '\\') {
            ++i;
        } else if (content.substr(i).starts_with(quote)) {
            return false;
        } else if (quote.size() == 1 && content[i] == '\n') {
            return false;
        }
    }
    return true;
}

// The escape sequences of a literal that is not raw, decoded.
std::optional<std::string> decode_escapes(std::string_view content) {
    std::string out;
    out.reserve(content.size());
    for (std::size_t i = 0; i < content.size(); ++i) {
        if (content[i] != '\\') {
            out.push_back(content[i]);
            continue;
        }
        if (i + 1 >= content.size()) return std::nullopt;
        const char c = content[++i];
        switch (c) {
            case '\n': break;  // a continued line
            case '\\': out.push_back('\\'); break;
            case '\'': out.push_back('\''); break;
            case '"': out.push_back('"'); break;
            case 'a': out.push_back('\a'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'v': out.push_back('\v'); break;
            case 'x':
            case 'u':
            case 'U': {
                const std::size_t digits = c == 'x' ? 2 : c == 'u' ? 4 : 8;
                const std::optional<uint32_t> cp = read_hex(content, i + 1, digits);
                if (!cp || !util::append_utf8(out, *cp)) return std::nullopt;
                i += digits;
                break;
            }
            case 'N': return std::nullopt;  // a character named by the Unicode database
            default:
                if (c >= '0' && c <= '7') {
                    uint32_t cp = 0;
                    std::size_t n = 0;
                    for (; n < 3 && i + n < content.size() && content[i + n] >= '0' && content[i + n] <= '7'; ++n) {
                        cp = cp * 8 + static_cast<uint32_t>(content[i + n] - '0');
                    }
                    util::append_utf8(out, cp);
                    i += n - 1;
                } else {
                    // An unknown escape keeps its backslash.
                    out.push_back('\\');
                    out.push_back(c);
                }
        }
    }
    return out;
}

TSNode without_parentheses(TSNode node) {
    while (has_kind(node, "parenthesized_expression")) {
        std::optional<TSNode> inner;
        bool single = true;
        for_each_named_child(node, [&](TSNode child) {
            if (has_kind(child, "comment")) return;
            if (inner) single = false;
            inner = child;
        });
        if (!inner || !single) break;
        node = *inner;
    }
    return node;
}

std::optional<std::string> string_node_value(TSNode node, std::string_view source) {
    if (ts_node_has_error(node)) return std::nullopt;
    bool interpolated = false;
    for_each_named_child(node, [&](TSNode part) { interpolated = interpolated || has_kind(part, "interpolation"); });
    if (interpolated) return std::nullopt;
    return string_token_value(node_text(node, source));
}

}  // namespace

std::optional<std::string> string_token_value(std::string_view token) {
    const std::size_t opening = token.find_first_of("\"'");
    if (opening == std::string_view::npos) return std::nullopt;
    const std::string_view prefix = token.substr(0, opening);
    if (!is_text_prefix(prefix)) return std::nullopt;
    const std::string_view quoted = token.substr(opening);
    const std::string_view quote = opening_quote(quoted);
    if (quoted.size() < 2 * quote.size() || !quoted.ends_with(quote)) return std::nullopt;
    const std::string content = with_line_feeds(quoted.substr(quote.size(), quoted.size() - 2 * quote.size()));
    if (!is_whole_content(content, quote)) return std::nullopt;
    // A backslash just before the closing quote would have escaped it.
    std::size_t backslashes = 0;
    while (backslashes < content.size() && content[content.size() - 1 - backslashes] == '\\') ++backslashes;
    if (backslashes % 2 == 1) return std::nullopt;
    if (is_raw(prefix)) return content;
    return decode_escapes(content);
}

std::optional<std::string> string_literal_value(TSNode node, std::string_view source) {
    node = without_parentheses(node);
    if (has_kind(node, "string")) return string_node_value(node, source);
    if (!has_kind(node, "concatenated_string") || ts_node_has_error(node)) return std::nullopt;
    std::string value;
    bool known = true;
    for_each_named_child(node, [&](TSNode part) {
        if (!known || has_kind(part, "comment")) return;
        std::optional<std::string> piece = has_kind(part, "string") ? string_node_value(part, source) : std::nullopt;
        if (piece) {
            value += *piece;
        } else {
            known = false;
        }
    });
    if (!known) return std::nullopt;
    return value;
}

std::optional<std::string> restyled_string_literal(std::string_view old, std::string_view value) {
    while (!old.empty() && (old.front() == '(' || old.front() == ' ' || old.front() == '\t' || old.front() == '\n' ||
                            old.front() == '\r')) {
        old.remove_prefix(1);
    }
    std::string_view prefix;
    char quote = '"';
    const std::size_t opening = old.find_first_of("\"'");
    if (opening != std::string_view::npos && is_text_prefix(old.substr(0, opening))) {
        prefix = old.substr(0, opening);
        quote = old[opening];
    }
    if (value.find_first_of(std::string{quote, '\\', '\n', '\r'}) != std::string_view::npos) return std::nullopt;
    std::string out(prefix);
    out.reserve(prefix.size() + value.size() + 2);
    out.push_back(quote);
    out.append(value);
    out.push_back(quote);
    return out;
}

}  // namespace tavrik::parsing
