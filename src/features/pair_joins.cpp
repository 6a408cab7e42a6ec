// The join each side of a back_populates pair runs over, read from the
// foreign keys the two models declare.
#include "features/pair_joins.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace tavrik::features {

namespace {

enum class Join : uint8_t {
    NoKey,      // no foreign key between the two models is known
    OwnKey,     // over a foreign key of the relationship's own model
    TargetKey,  // over a foreign key of the target pointing back
    Secondary,  // over a `secondary=` table
    Unknown,    // over a join tavrik cannot read
};

struct JoinOf {
    Join join = Join::NoKey;
    // The key columns as "Model.attribute", or the secondary table as written.
    std::set<std::string> columns;
};

// The columns of `from` whose foreign key names `to`, by class or table name.
std::set<std::string> key_columns(const ModelInfo& from, const ModelInfo& to) {
    std::set<std::string> out;
    for (const auto& [key, column] : from.columns) {
        if (!column.args.foreign_key) continue;
        const std::string& table = column.args.foreign_key->table;
        if (table == to.name || (to.tablename && table == *to.tablename)) out.insert(from.name + "." + column.name);
    }
    return out;
}

// Names as written, as "Model.attribute": a bare one is the model's own.
void add_qualified(const ModelInfo& model, const std::vector<std::string>& names, std::set<std::string>& out) {
    for (const std::string& name : names) out.insert(name.find('.') == std::string::npos ? model.name + "." + name : name);
}

// The columns `foreign_keys=` names, as "Model.attribute"; none when its
// value could not be read.
std::optional<std::set<std::string>> named_key_columns(const ModelInfo& model, const RelationshipInfo& rel) {
    std::set<std::string> out;
    for (const ForeignKeyRef& ref : rel.foreign_keys) out.insert(ref.model + "." + ref.attribute);
    add_qualified(model, rel.foreign_key_names, out);
    if (out.empty()) return std::nullopt;
    return out;
}

// A model pointing at itself over `keys`: one-to-many without remote_side=,
// many-to-one when remote_side= names its primary key, one-to-many again
// when it names the keys themselves.
JoinOf self_join(const ModelInfo& model, const RelationshipInfo& rel, std::set<std::string> keys) {
    if (!rel.remote_side_given) return {Join::TargetKey, std::move(keys)};
    std::set<std::string> remote;
    add_qualified(model, rel.remote_side_names, remote);
    if (remote.empty()) return {Join::Unknown, {}};
    std::set<std::string> primary;
    for (const auto& [name, column] : model.columns) {
        if (column.args.primary_key) primary.insert(model.name + "." + column.name);
    }
    if (remote == primary) return {Join::OwnKey, std::move(keys)};
    if (remote == keys) return {Join::TargetKey, std::move(keys)};
    return {Join::Unknown, {}};
}

JoinOf join_of(const ModelInfo& model, const RelationshipInfo& rel, const ModelInfo& target) {
    if (rel.secondary) return {Join::Secondary, {*rel.secondary}};
    if (rel.join_given) return {Join::Unknown, {}};
    const bool self = model.name == target.name;
    std::set<std::string> own = key_columns(model, target);
    std::set<std::string> theirs = self ? std::set<std::string>{} : key_columns(target, model);
    if (rel.foreign_keys_given) {
        const std::optional<std::set<std::string>> named = named_key_columns(model, rel);
        if (!named) return {Join::Unknown, {}};
        for (const std::string& column : *named) {
            if (!own.count(column) && !theirs.count(column)) return {Join::Unknown, {}};
        }
        std::erase_if(own, [&](const std::string& c) { return !named->count(c); });
        std::erase_if(theirs, [&](const std::string& c) { return !named->count(c); });
    }
    if (self) return own.empty() ? JoinOf{Join::NoKey, {}} : self_join(model, rel, std::move(own));
    // Keys both ways leave SQLAlchemy to pick one: it refuses.
    if (!own.empty() && !theirs.empty()) return {Join::Unknown, {}};
    if (!own.empty()) return {Join::OwnKey, std::move(own)};
    if (!theirs.empty()) return {Join::TargetKey, std::move(theirs)};
    return {Join::NoKey, {}};
}

}  // namespace

bool may_pair(const ModelInfo& model, const RelationshipInfo& rel, const ModelInfo& target,
              const RelationshipInfo& counterpart) {
    // A backref makes a partner of its own; back_populates beside it is refused.
    if (rel.backref || counterpart.backref) return false;
    const JoinOf mine = join_of(model, rel, target);
    const JoinOf theirs = join_of(target, counterpart, model);
    if (mine.join == Join::Secondary || theirs.join == Join::Secondary) {
        return mine.join == theirs.join && mine.columns == theirs.columns;
    }
    if (mine.join == Join::Unknown || theirs.join == Join::Unknown) return false;
    if (mine.join == Join::NoKey || theirs.join == Join::NoKey) return true;
    // Two sides over their own keys are both many-to-one, two over the
    // other's both one-to-many: SQLAlchemy refuses a pair of one direction.
    return mine.join != theirs.join && mine.columns == theirs.columns;
}

}  // namespace tavrik::features
