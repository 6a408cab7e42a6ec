// What every rule module shares: the diagnostic constructor, template
// filling, and the cross-file lookups over the index.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "index/index.hpp"
#include "rules/diagnostic.hpp"

namespace tavrik::rules {

// The severities the rules give `make_diagnostic`.
namespace severity {
inline constexpr int kError = static_cast<int>(Severity::Error);
inline constexpr int kWarning = static_cast<int>(Severity::Warning);
inline constexpr int kHint = static_cast<int>(Severity::Hint);
}  // namespace severity

Diagnostic make_diagnostic(std::string code, int severity, std::string message, const NodeRange& range);

// Fills each "{}" of `tmpl` with the next argument, left to right; inserted
// text is never scanned again.
std::string fill_template(std::string_view tmpl, std::initializer_list<std::string_view> args);

std::optional<ModelInfo> lookup_model_record(const WorkspaceIndex& index, const std::string& class_name);
std::optional<std::string> model_table_name(const WorkspaceIndex& index, const std::string& class_name);
std::optional<std::string> fk_target_class(const WorkspaceIndex& index, const std::string& table);

}  // namespace tavrik::rules
