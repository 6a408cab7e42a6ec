// Annotation text to `PyType`: optional and list wrappers, `| None` unions,
// `Annotated[...]`, forward references, SQL type names and call forms.
#include "parsing/annotation.hpp"

#include <string>
#include <vector>

#include "parsing/extractor.hpp"
#include "parsing/python.hpp"
#include "util/text.hpp"

namespace tavrik::parsing {

namespace {

constexpr std::pair<std::string_view, std::string_view> optional_wrappers{"Optional", "Opt"};
constexpr std::pair<std::string_view, std::string_view> list_wrappers{"List", "list"};

// Optional layers plus `Annotated` unwraps allowed for one annotation. Real
// annotations nest a handful of levels; the bound keeps absurd inputs from
// building types too deep to destroy or print, and from rescanning a huge
// text once per level.
constexpr int max_type_nesting = 32;

bool is_sql_type_name(std::string_view name) {
    static constexpr std::string_view names[] = {
        "Text",    "Date",    "Time",     "JSON",     "UUID",       "Float",       "ARRAY",       "String",
        "Integer", "Boolean", "Numeric",  "DateTime", "Interval",   "BigInteger",  "LargeBinary", "SmallInteger"};
    for (std::string_view n : names) {
        if (n == name) return true;
    }
    return false;
}

// The text up to the first "," outside parentheses and brackets.
std::string_view first_top_level_element(std::string_view text) {
    size_t depth = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '(' || c == '[') {
            ++depth;
        } else if (c == ')' || c == ']') {
            if (depth > 0) --depth;
        } else if (c == ',' && depth == 0) {
            return text.substr(0, i);
        }
    }
    return text;
}

// `t | None` and `t | None]` at the end of the text: the text before them.
std::optional<std::string_view> before_none_union_suffix(std::string_view t) {
    static constexpr std::string_view suffixes[] = {" | None]", " | None"};
    for (std::string_view suffix : suffixes) {
        const size_t at = t.rfind(suffix);
        if (at == std::string_view::npos) continue;
        const std::string_view after = t.substr(at + suffix.size());
        if (after.empty() || after == "]") return t.substr(0, at);
    }
    return std::nullopt;
}

PyType interpret_call_form(std::string_view t, size_t open) {
    std::string name(t.substr(0, open));
    const size_t close = t.rfind(')');
    const std::string_view inside =
        (close != std::string_view::npos && close > open) ? t.substr(open + 1, close - open - 1) : t.substr(open + 1);
    std::vector<std::string> args;
    if (!util::trim_white_space(inside).empty()) {
        size_t start = 0;
        while (true) {
            const size_t comma = inside.find(',', start);
            const std::string_view argument =
                inside.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
            args.emplace_back(util::trim_white_space(argument));
            if (comma == std::string_view::npos) break;
            start = comma + 1;
        }
    }
    return PyType::sql(std::move(name), std::move(args));
}

// A forward reference: the text is one string in matching quotes.
bool is_quoted(std::string_view t) {
    return !t.empty() && (t.front() == '"' || t.front() == '\'') && t.back() == t.front();
}

// Everything after the wrapper and union rules: forward references, built-in
// names, call forms and SQL type names.
PyType interpret_plain(std::string_view t, const ImportContext& context) {
    if (is_quoted(t)) {
        return PyType::quoted(std::string(strip_outer_quotes(t)));
    }
    if (t == "int") return PyType::simple(PyType::Kind::Int);
    if (t == "str") return PyType::simple(PyType::Kind::Str);
    if (t == "float") return PyType::simple(PyType::Kind::Float);
    if (t == "bool") return PyType::simple(PyType::Kind::Bool);
    if (t == "datetime" || t == "datetime.datetime") return PyType::simple(PyType::Kind::DateTime);
    if (const size_t open = t.find('('); open != std::string_view::npos) return interpret_call_form(t, open);
    if (is_sql_type_name(t)) return PyType::sql(std::string(t));
    auto qualified = resolve_qualified_name(context, t);
    if (!qualified) return PyType::other(std::string(t));
    const size_t dot = qualified->rfind('.');
    const std::string_view last =
        dot == std::string::npos ? std::string_view(*qualified) : std::string_view(*qualified).substr(dot + 1);
    if (is_sql_type_name(last)) return PyType::sql(std::string(last));
    return PyType::other(std::string(t));
}

}  // namespace

std::optional<std::string_view> strip_generic_wrapper(std::string_view text,
                                                      std::pair<std::string_view, std::string_view> names) {
    for (std::string_view name : {names.first, names.second}) {
        if (text.size() > name.size() + 1 && text.starts_with(name) && text[name.size()] == '[' &&
            text.back() == ']') {
            const size_t inner_start = name.size() + 1;
            return text.substr(inner_start, text.size() - 1 - inner_start);
        }
    }
    return std::nullopt;
}

std::string_view unwrap_mapped_annotation(std::string_view text) {
    const size_t open = text.find('[');
    if (open == std::string_view::npos) return text;
    const std::string_view head = util::trim_white_space(text.substr(0, open));
    if (head == "Mapped" || (head.size() > 6 && head.ends_with(".Mapped"))) {
        const size_t close = text.rfind(']');
        if (close == std::string_view::npos || close < open) return text.substr(open + 1);
        return text.substr(open + 1, close - open - 1);
    }
    return text;
}

namespace {

// The annotation text still to interpret, with the Optional layers already
// taken off it (wrapped around the result at the end) and how deep the
// unwrapping has gone.
struct AnnotationWalk {
    std::string_view text;
    int optional_layers = 0;
    int nesting = 0;
    // The class name of a list or a forward reference written in quotes,
    // without them: a view into the annotation's text.
    std::optional<std::string_view> quoted_name;

    void enter_optional(std::string_view inner) {
        ++optional_layers;
        ++nesting;
        text = util::trim_white_space(inner);
    }
};

// The first element of `Annotated[...]`, or none for any other text.
std::optional<std::string_view> annotated_element(std::string_view t, const ImportContext& context) {
    const size_t open = t.find('[');
    if (open == std::string_view::npos || t.back() != ']') return std::nullopt;
    if (!is_typing_annotated(util::trim_white_space(t.substr(0, open)), context)) return std::nullopt;
    const std::string_view inside = t.substr(open + 1, t.size() - open - 2);
    return util::trim_white_space(first_top_level_element(inside));
}

// Applies the first rule that fits the text: either the type, or nothing
// when the rule took a layer off and the walk goes on.
std::optional<PyType> interpret_step(AnnotationWalk& walk, const ImportContext& context) {
    const std::string_view t = walk.text;
    if (walk.nesting >= max_type_nesting) return PyType::other(std::string(t));
    if (auto inner = strip_generic_wrapper(t, optional_wrappers)) {
        walk.enter_optional(*inner);
        return std::nullopt;
    }
    if (auto before = before_none_union_suffix(t)) {
        walk.enter_optional(*before);
        return std::nullopt;
    }
    if (t.size() >= 7 && t.starts_with("None | ")) {
        walk.enter_optional(t.substr(7));
        return std::nullopt;
    }
    if (auto element = strip_generic_wrapper(t, list_wrappers)) {
        const std::string_view name = util::trim_white_space(*element);
        if (is_quoted(name)) walk.quoted_name = strip_outer_quotes(name);
        return PyType::list(std::string(strip_outer_quotes(name)));
    }
    if (auto element = annotated_element(t, context)) {
        if (++walk.nesting >= max_type_nesting) return PyType::other(std::string(t));
        walk.text = *element;
        return std::nullopt;
    }
    if (is_quoted(t)) walk.quoted_name = strip_outer_quotes(t);
    return interpret_plain(t, context);
}

// The type the walk arrives at, its Optional layers wrapped around it.
PyType interpret_walk(AnnotationWalk& walk, const ImportContext& context) {
    std::optional<PyType> result;
    while (!result) result = interpret_step(walk, context);
    PyType type = std::move(*result);
    for (int i = 0; i < walk.optional_layers; ++i) type = PyType::optional(std::move(type));
    return type;
}

}  // namespace

PyType interpret_annotation(std::string_view text, const ImportContext& context) {
    AnnotationWalk walk;
    walk.text = util::trim_white_space(text);
    return interpret_walk(walk, context);
}

PyType interpret_mapped_annotation(std::string_view text, const ImportContext& context) {
    return interpret_annotation(util::trim_white_space(unwrap_mapped_annotation(text)), context);
}

std::optional<std::string> annotation_target_name(const PyType& type) {
    const PyType* current = &type;
    while (current->kind == PyType::Kind::Optional) {
        if (!current->inner) return std::nullopt;
        current = current->inner.get();
    }
    switch (current->kind) {
        case PyType::Kind::List:
        case PyType::Kind::Quoted:
        case PyType::Kind::Other:
            return current->text;
        default:
            return std::nullopt;
    }
}

std::optional<std::string_view> quoted_annotation_target(std::string_view text, const ImportContext& context) {
    AnnotationWalk walk;
    walk.text = util::trim_white_space(unwrap_mapped_annotation(text));
    const std::optional<std::string> name = annotation_target_name(interpret_walk(walk, context));
    if (!name || name->empty() || !walk.quoted_name || *walk.quoted_name != *name) return std::nullopt;
    return walk.quoted_name;
}

}  // namespace tavrik::parsing
