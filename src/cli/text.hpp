// UTF-8 checks for the command line and the reports: argument values and
// report texts must be valid UTF-8, and bytes that are not are replaced.
#pragma once

#include "util/utf8.hpp"

namespace tavrik::cli {

using util::is_valid_utf8;
using util::to_valid_utf8;

}  // namespace tavrik::cli
