// UTF-8 checks for the command line and the reports: argument values and
// report texts must be valid UTF-8, and bytes that are not are replaced.
#pragma once

#include <string>
#include <string_view>

namespace tavrik::cli {

bool is_valid_utf8(std::string_view bytes);

// Every ill-formed sequence becomes U+FFFD; valid text comes back unchanged.
std::string to_valid_utf8(std::string_view bytes);

}  // namespace tavrik::cli
