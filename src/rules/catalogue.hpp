// What every rule module shares: the diagnostic constructor and template
// filling; the cross-file model lookups are in index/model_lookups.hpp.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "util/diagnostic.hpp"

namespace tavrik::rules {

Diagnostic make_diagnostic(std::string code, int severity, std::string message, const NodeRange& range);

// Fills each "{}" of `tmpl` with the next argument, left to right; inserted
// text is never scanned again.
std::string fill_template(std::string_view tmpl, std::initializer_list<std::string_view> args);

}  // namespace tavrik::rules
