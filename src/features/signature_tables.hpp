// The fixed signatures that signature help shows for the Alembic operations,
// `mapped_column`, `relationship` and `ForeignKey`.
#pragma once

#include <array>
#include <span>
#include <string_view>

namespace tavrik::features {

struct StaticParameter {
    std::string_view label;
    std::string_view documentation;
};

struct StaticSignature {
    std::string_view label;
    std::span<const StaticParameter> parameters;
};

extern const std::array<StaticSignature, 14> ALEMBIC_SIGNATURES;
extern const StaticSignature MAPPED_COLUMN_SIGNATURE;
extern const StaticSignature RELATIONSHIP_SIGNATURE;
extern const StaticSignature FOREIGN_KEY_SIGNATURE;

}  // namespace tavrik::features
