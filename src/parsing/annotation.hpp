// Text rules that turn an attribute's annotation into a `PyType` without a
// type checker (`interpret_annotation` and friends live in extractor.hpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tavrik::parsing {

// The inner text of the first of the two wrappers that encloses the whole
// text (`Optional[...]`), not trimmed; none when neither fits.
std::optional<std::string_view> strip_generic_wrapper(std::string_view text,
                                                      std::pair<std::string_view, std::string_view> names);

// The text inside a `Mapped[...]` (or `x.Mapped[...]`) wrapper, else the text
// unchanged. A view into `text`.
std::string_view unwrap_mapped_annotation(std::string_view text);

}  // namespace tavrik::parsing
