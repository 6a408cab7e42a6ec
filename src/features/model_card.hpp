// The model summary card: one model condensed into a Markdown title and a
// small table (table name, columns with key badges, relationships, docstring).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "index/index.hpp"

namespace tavrik::features {

// The card of `model`. The index only tells which relationship targets are
// known models; nothing else of it is read.
std::string render_model_summary(const ModelInfo& model, const WorkspaceIndex& index);

// The first `limit` parts, `separator` between each two; the cards' lists.
std::string join_list(const std::vector<std::string>& parts, std::string_view separator, std::size_t limit);

}  // namespace tavrik::features
