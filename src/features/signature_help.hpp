// Signature help: the signature of the call open on the cursor line, from the
// fixed tables or put together from a model's mapped columns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "features/signature_tables.hpp"
#include "index/index.hpp"

namespace tavrik::features {

struct ParameterInformation {
    std::string label;
    std::string documentation;

    bool operator==(const ParameterInformation&) const = default;
};

struct SignatureInformation {
    std::string label;
    std::optional<std::string> documentation;  // plain text
    std::vector<ParameterInformation> parameters;
    uint32_t active_parameter = 0;

    bool operator==(const SignatureInformation&) const = default;
};

// Exactly one signature; `active_parameter` repeats the signature's own.
struct SignatureHelp {
    SignatureInformation signature;
    uint32_t active_signature = 0;
    uint32_t active_parameter = 0;

    bool operator==(const SignatureHelp&) const = default;
};

// The help for the cursor at (`line`, `character`), or none. Only the cursor
// line of `text` is read; `character` is a byte column of that UTF-8 line.
// `uri` is not used.
std::optional<SignatureHelp> compute_signature_help(const WorkspaceIndex& index, std::string_view uri,
                                                    std::string_view text, uint32_t line, uint32_t character);

// A fixed signature with the active parameter `argument_index`, kept within
// the parameter list.
SignatureHelp make_signature_help(const StaticSignature& signature, uint32_t argument_index);

// The keyword of the argument being typed ("lazy" in `relationship("A", lazy=`)
// after the open parenthesis at byte `open_paren` of `line_prefix`, or none.
std::optional<std::string> keyword_being_typed(std::string_view line_prefix, std::size_t open_paren);

// The position of the first parameter whose label starts with `keyword`.
std::optional<uint32_t> find_parameter_by_keyword(std::span<const StaticParameter> parameters,
                                                  std::string_view keyword);

// The constructor signature of model `model_name` from its mapped columns in
// declaration order, or none when no such model is indexed.
std::optional<SignatureHelp> model_constructor_signature(const WorkspaceIndex& index, const std::string& model_name,
                                                         std::string_view line_prefix, std::size_t open_paren,
                                                         uint32_t argument_index);

}  // namespace tavrik::features
