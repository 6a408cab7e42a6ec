// What every rule module shares: the diagnostic constructor and template
// filling; the cross-file model lookups are in index/model_lookups.hpp.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "index/index.hpp"
#include "util/diagnostic.hpp"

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

}  // namespace tavrik::rules
