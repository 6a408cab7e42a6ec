/*
 * Builds signature help for the call around the cursor from the current line up to the cursor. It
 * finds the innermost open parenthesis and the dotted callee before it, and takes the count of
 * depth-1 commas as the argument index. relationship, ForeignKey and mapped_column get fixed
 * signatures, an "op." callee gets the Alembic signature whose label starts with its name, and any
 * other name is looked up as a model. A model's signature is built from its mapped columns in
 * source order. A keyword being typed ("name=") moves the active parameter to the parameter it
 * names, where one matches.
 */
#include "features/signature_help.hpp"

#include <algorithm>
#include <utility>

#include "features/completion_sources.hpp"
#include "features/completion_text.hpp"
#include "index/model_lookups.hpp"
#include "parsing/extractor.hpp"
#include "parsing/python.hpp"
#include "util/text.hpp"

namespace tavrik::features {

namespace {

// Commas at parenthesis depth 1 from the open parenthesis to the cursor;
// brackets and braces do not nest here.
uint32_t count_arguments(std::string_view prefix, std::size_t open_paren) {
    uint32_t commas = 0;
    int64_t depth = 0;
    // Depth reaches 1 only at the call's own "(", so commas inside a nested call are skipped: in
    // "f(a, g(b, c), d" two commas count. A stray ")" may take depth below zero, hence the signed
    // type.
    for_each_code_byte(prefix, open_paren, [&](std::size_t, char c) {
        if (c == '(') {
            ++depth;
        } else if (c == ')') {
            --depth;
        } else if (c == ',' && depth == 1) {
            ++commas;
        }
    });
    return commas;
}

struct ConstructorColumn {
    std::string label;
    bool optional = false;
};

// "name: type", or "name: Optional[type] = …" for a column that may be left
// out. A type that is already Optional is not wrapped a second time.
std::vector<ConstructorColumn> format_constructor_parameter_labels(const std::vector<const ColumnInfo*>& columns) {
    std::vector<ConstructorColumn> out;
    out.reserve(columns.size());
    for (const ColumnInfo* column : columns) {
        const ColumnArgs& args = column->args;
        // A column with a server or Python default may be left out just like a nullable one. For
        // example, a nullable int column "age" gives "age: Optional[int] = …".
        const bool optional = args.nullable || args.default_value || args.server_default;
        const std::string type = parsing::format_python_type(column->py_type);
        std::string label = column->name + ": ";
        if (!optional) {
            label += type;
        } else if (column->py_type.kind == PyType::Kind::Optional) {
            label += type + " = …";
        } else {
            label += "Optional[" + type + "] = …";
        }
        out.push_back({std::move(label), optional});
    }
    return out;
}

std::vector<ParameterInformation> make_constructor_parameters(const std::vector<ConstructorColumn>& columns) {
    std::vector<ParameterInformation> out;
    out.reserve(columns.size());
    for (const ConstructorColumn& column : columns) {
        // The optional flag chosen above becomes the parameter's documentation word.
        out.push_back({column.label, column.optional ? "optional" : "required"});
    }
    return out;
}

}  // namespace

SignatureHelp make_signature_help(const StaticSignature& signature, uint32_t argument_index) {
    SignatureHelp help;
    help.signature.label = std::string(signature.label);
    for (const StaticParameter& parameter : signature.parameters) {
        help.signature.parameters.push_back({std::string(parameter.label), std::string(parameter.documentation)});
    }
    const auto count = static_cast<uint32_t>(signature.parameters.size());
    // The index is clamped to the last parameter, and zero parameters give 0. For example,
    // argument_index 7 over 5 parameters gives 4.
    const uint32_t active = count == 0 ? 0 : std::min(argument_index, count - 1);
    help.signature.active_parameter = active;
    help.active_parameter = active;
    return help;
}

// Takes the text after the last "(" or "," at or after open_paren, skips leading white space, and
// returns the identifier at its start only when an "=" follows it. "f(a, name=Fo" gives "name",
// "f(a, =x" gives none, and "f(x=g(" gives none because the last "(" belongs to g.
std::optional<std::string> keyword_being_typed(std::string_view line_prefix, std::size_t open_paren) {
    if (open_paren >= line_prefix.size()) return std::nullopt;
    const std::string_view from_paren = line_prefix.substr(open_paren);
    const std::size_t last = from_paren.find_last_of("(,");
    if (last == std::string_view::npos) return std::nullopt;
    std::string_view argument = from_paren.substr(last + 1);
    argument.remove_prefix(leading_run(argument, &is_white_space).size());
    const std::size_t equals = argument.find('=');
    if (equals == std::string_view::npos || equals == 0) return std::nullopt;
    const std::string_view keyword = leading_run(argument, &is_identifier_char);
    if (keyword.empty()) return std::nullopt;
    return std::string(keyword);
}

std::optional<uint32_t> find_parameter_by_keyword(std::span<const StaticParameter> parameters,
                                                  std::string_view keyword) {
    // The first label that starts with the keyword wins, so a keyword that is a prefix of an
    // earlier label selects that earlier parameter.
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        if (parameters[i].label.starts_with(keyword)) return static_cast<uint32_t>(i);
    }
    return std::nullopt;
}

std::optional<SignatureHelp> model_constructor_signature(const WorkspaceIndex& index, const std::string& model_name,
                                                         std::string_view line_prefix, std::size_t open_paren,
                                                         uint32_t argument_index) {
    const std::optional<ModelInfo> model = lookup_model_record(index, model_name);
    if (!model) return std::nullopt;

    // The pointers point into the local copy `model` and are used only while it lives.
    std::vector<const ColumnInfo*> columns;
    columns.reserve(model->columns.size());
    for (const auto& [name, column] : model->columns) columns.push_back(&column);
    // Orders the columns by the row, then the column, of each name in the source, so parameters
    // follow declaration order.
    std::stable_sort(columns.begin(), columns.end(), [](const ColumnInfo* a, const ColumnInfo* b) {
        const NodeRange& x = a->name_range;
        const NodeRange& y = b->name_range;
        return x.start_row != y.start_row ? x.start_row < y.start_row : x.start_column < y.start_column;
    });

    const std::vector<ConstructorColumn> labels = format_constructor_parameter_labels(columns);
    SignatureHelp help;
    help.signature.label = model_name + "(";
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (i > 0) help.signature.label += ", ";
        help.signature.label += labels[i].label;
    }
    help.signature.label += ")";
    help.signature.documentation = "Synthesized from " + model_name + "'s mapped columns.";
    help.signature.parameters = make_constructor_parameters(labels);

    // With a keyword, the active index is the position of the column named by it, in the sorted
    // order used for the label. Without one, the comma count is clamped to the last column.
    uint32_t active = 0;
    if (const std::optional<std::string> keyword = keyword_being_typed(line_prefix, open_paren)) {
        // An unknown keyword keeps the comma count, even past the last column.
        active = argument_index;
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (columns[i]->name == *keyword) {
                active = static_cast<uint32_t>(i);
                break;
            }
        }
    } else {
        const auto count = static_cast<uint32_t>(columns.size());
        active = count == 0 ? 0 : std::min(argument_index, count - 1);
    }
    help.signature.active_parameter = active;
    help.active_parameter = active;
    return help;
}

std::optional<SignatureHelp> compute_signature_help(const WorkspaceIndex& index, std::string_view /*uri*/,
                                                    std::string_view text, uint32_t line, uint32_t character) {
    const std::optional<TextLine> found = text_line(text, line);
    if (!found) return std::nullopt;
    // The prefix ends at the cursor, so only text typed before it decides the call and the
    // argument.
    const std::string_view prefix = cut_line_at(found->text, character);
    if (prefix.empty()) return std::nullopt;

    const std::optional<std::size_t> open_paren = innermost_open_paren(prefix);
    if (!open_paren) return std::nullopt;
    // For example, "x = orm.relationship(" gives the callee "orm.relationship" and the call name
    // "relationship".
    const std::string_view callee =
        trailing_run(util::trim_white_space(prefix.substr(0, *open_paren)), &is_callee_char);
    if (callee.empty()) return std::nullopt;
    std::string_view call_name = callee;
    if (const std::size_t dot = call_name.rfind('.'); dot != std::string_view::npos) call_name.remove_prefix(dot + 1);

    const uint32_t k = count_arguments(prefix, *open_paren);

    // Only relationship() honours a keyword argument. If no parameter label starts with the
    // keyword, the comma count stands.
    if (call_name == "relationship") {
        uint32_t active = k;
        if (const std::optional<std::string> keyword = keyword_being_typed(prefix, *open_paren)) {
            if (auto position = find_parameter_by_keyword(RELATIONSHIP_SIGNATURE.parameters, *keyword)) {
                active = *position;
            }
        }
        return make_signature_help(RELATIONSHIP_SIGNATURE, active);
    }
    if (call_name == "ForeignKey") return make_signature_help(FOREIGN_KEY_SIGNATURE, k);
    if (call_name == "mapped_column") return make_signature_help(MAPPED_COLUMN_SIGNATURE, k);

    // The whole callee plus "(" must start the label, so "op.add_column" does not match a longer
    // name sharing its start. An unmatched "op." call gets no help rather than a model lookup.
    if (callee.starts_with("op.")) {
        const std::string wanted = std::string(callee) + "(";
        for (const StaticSignature& signature : ALEMBIC_SIGNATURES) {
            if (signature.label.starts_with(wanted)) return make_signature_help(signature, k);
        }
        return std::nullopt;
    }
    // Only the last dotted part names the model, so "models.User(" looks up "User".
    return model_constructor_signature(index, std::string(call_name), prefix, *open_paren, k);
}

}  // namespace tavrik::features
