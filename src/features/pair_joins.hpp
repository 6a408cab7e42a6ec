// Whether two relationships may be made a back_populates pair by a fix:
// SQLAlchemy pairs only two that run over one join in opposite directions.
#pragma once

#include "parsing/records.hpp"

namespace tavrik::features {

// Whether `rel` of `model` and `counterpart` of `target` (the model `rel`
// points at) may name each other by back_populates and still configure as
// SQLAlchemy configured them before. Neither may use `backref=`, and the two
// must run over one join in opposite directions: both over the same
// `secondary=` table, or one over a foreign key of its own model and the
// other over that same key from the far side. A pair whose join cannot be
// read (a `primaryjoin=`, a `foreign_keys=` or `remote_side=` of unknown
// value, keys both ways) may not be made; a pair over no key tavrik sees
// may, as before. Reads no index: safe under a lookup's guard.
bool may_pair(const ModelInfo& model, const RelationshipInfo& rel, const ModelInfo& target,
              const RelationshipInfo& counterpart);

}  // namespace tavrik::features
