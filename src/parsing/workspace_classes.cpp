// Finding a base class among the workspace's files, and what it gives the
// models of other files.
#include "parsing/workspace_classes.hpp"

#include <initializer_list>
#include <set>

namespace tavrik::parsing {

namespace {

// How well a document answers the module an import names.
enum class ModuleMatch { None, Package, File };

// `uri` without its last "/" and what follows.
std::string_view parent_of(std::string_view uri) {
    const std::size_t slash = uri.rfind('/');
    return slash == std::string_view::npos ? std::string_view{} : uri.substr(0, slash);
}

std::string dotted_to_path(std::string_view dotted) {
    std::string out(dotted);
    for (char& c : out) {
        if (c == '.') c = '/';
    }
    return out;
}

// The texts one after another.
std::string concat(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (std::string_view part : parts) out.append(part);
    return out;
}

// `uri` names the module file of `stem` (a path after a "/"): `stem.py` or
// the package's `stem/__init__.py`.
bool is_module_file(std::string_view uri, std::string_view stem) {
    return uri.ends_with(concat({stem, ".py"})) || uri.ends_with(concat({stem, "/__init__.py"}));
}

// The document `uri` against `module`, imported by the document `from_uri`.
// A relative module is taken from the importer's package; an absolute one
// is matched on its path's ending, and its first name as a folder of the
// path gives the package.
ModuleMatch match_module(std::string_view uri, std::string_view module, std::string_view from_uri) {
    if (module.empty()) return ModuleMatch::Package;
    if (module.front() == '.') {
        std::size_t dots = 0;
        while (dots < module.size() && module[dots] == '.') ++dots;
        std::string_view package = parent_of(from_uri);
        for (std::size_t i = 1; i < dots && !package.empty(); ++i) package = parent_of(package);
        if (package.empty()) return ModuleMatch::None;
        const std::string_view rest = module.substr(dots);
        const std::string stem = rest.empty() ? std::string(package) : concat({package, "/", dotted_to_path(rest)});
        if (uri == concat({stem, ".py"}) || uri == concat({stem, "/__init__.py"})) return ModuleMatch::File;
        return uri.starts_with(concat({package, "/"})) ? ModuleMatch::Package : ModuleMatch::None;
    }
    if (is_module_file(uri, concat({"/", dotted_to_path(module)}))) return ModuleMatch::File;
    const std::string_view first = module.substr(0, module.find('.'));
    if (uri.find(concat({"/", first, "/"})) != std::string_view::npos || uri.ends_with(concat({"/", first, ".py"}))) {
        return ModuleMatch::Package;
    }
    return ModuleMatch::None;
}

void relocate(ColumnInfo& column, const NodeRange& at) {
    column.declared_elsewhere = true;
    column.inherited = true;
    column.name_range = at;
    column.range = at;
    if (column.args.foreign_key) column.args.foreign_key->range = at;
}

// The optional ranges exist for the edits of the code actions; an attribute
// declared in another file must offer none in this one.
void relocate(RelationshipInfo& rel, const NodeRange& at) {
    rel.declared_elsewhere = true;
    rel.inherited = true;
    rel.name_range = at;
    rel.range = at;
    rel.target_range.reset();
    rel.annotation_target_range.reset();
    rel.back_populates_range.reset();
    rel.cascade_range.reset();
    for (ForeignKeyRef& ref : rel.foreign_keys) {
        ref.model_range = at;
        ref.attribute_range = at;
    }
}

void relocate(TableArg& arg, const NodeRange& at) {
    arg.declared_elsewhere = true;
    arg.range = at;
    for (NodeRange& r : arg.column_ranges) r = at;
}

}  // namespace

void ClassIndex::add(const std::string& uri, FileClasses classes) {
    remove(uri);
    if (!classes) return;
    const auto slot = files_.emplace(uri, std::move(classes)).first;
    const std::string& stored_uri = slot->first;
    for (const WorkspaceClass& cls : *slot->second) by_name_[cls.name].push_back(Found{&stored_uri, &cls});
}

void ClassIndex::remove(const std::string& uri) {
    const auto slot = files_.find(uri);
    if (slot == files_.end()) return;
    const std::string* stored_uri = &slot->first;
    for (const WorkspaceClass& cls : *slot->second) {
        const auto named = by_name_.find(cls.name);
        if (named == by_name_.end()) continue;
        std::erase_if(named->second, [&](const Found& f) { return f.uri == stored_uri; });
        if (named->second.empty()) by_name_.erase(named);
    }
    files_.erase(slot);
}

FileClasses ClassIndex::classes_of(const std::string& uri) const {
    const auto slot = files_.find(uri);
    return slot == files_.end() ? nullptr : slot->second;
}

std::optional<ClassIndex::Found> ClassIndex::find(const BaseRef& ref, std::string_view from_uri) const {
    auto it = by_name_.find(ref.name);
    if (it == by_name_.end()) return std::nullopt;
    std::optional<Found> best;
    ModuleMatch best_match = ModuleMatch::None;
    for (const Found& candidate : it->second) {
        const ModuleMatch match = ref.same_file ? (*candidate.uri == from_uri ? ModuleMatch::File : ModuleMatch::None)
                                                : match_module(*candidate.uri, ref.module, from_uri);
        if (match == ModuleMatch::None) continue;
        const bool better = !best || match > best_match ||
                            (match == best_match && *candidate.uri <= *best->uri);
        if (better) {
            best = candidate;
            best_match = match;
        }
    }
    return best;
}

void inherit_workspace_bases(ModelInfo& model, const PendingBases& pending, std::string_view uri,
                             const ClassLookup& classes) {
    bool table_args_given = pending.table_args_given;
    bool met_table = false;
    bool computed_tablename = false;
    std::set<std::pair<std::string_view, const WorkspaceClass*>> visited;
    // Depth first with an explicit stack: chains of bases may be long.
    struct Frame {
        const std::vector<BaseRef>* bases;
        std::string_view from_uri;
        std::size_t next = 0;
        std::optional<NodeRange> anchor;  // the model's own superclass entry the chain started at
    };
    std::vector<Frame> stack;
    stack.push_back(Frame{&pending.bases, uri, 0, std::nullopt});
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next == frame.bases->size()) {
            stack.pop_back();
            continue;
        }
        const BaseRef& ref = (*frame.bases)[frame.next++];
        const NodeRange at = frame.anchor.value_or(ref.range);
        const std::string_view from_uri = frame.from_uri;
        const std::optional<ClassIndex::Found> found = classes.find(ref, from_uri);
        if (!found) {
            model.columns_incomplete = true;
            continue;
        }
        const WorkspaceClass& base = *found->cls;
        if (!visited.emplace(*found->uri, &base).second) continue;
        if (base.maps_table) {
            met_table = true;
            continue;
        }
        if (base.incomplete) model.columns_incomplete = true;
        if (base.computed_tablename) computed_tablename = true;
        for (const auto& [name, column] : base.columns) {
            auto [slot, inserted] = model.columns.try_emplace(name, column);
            if (inserted) relocate(slot->second, at);
        }
        for (const auto& [name, rel] : base.relationships) {
            auto [slot, inserted] = model.relationships.try_emplace(name, rel);
            if (inserted) relocate(slot->second, at);
        }
        if (!table_args_given && base.table_args) {
            table_args_given = true;
            model.table_args = *base.table_args;
            for (TableArg& arg : model.table_args) relocate(arg, at);
        }
        if (!base.bases.empty()) stack.push_back(Frame{&base.bases, *found->uri, 0, at});
    }
    if (model.tablename) return;
    if (computed_tablename) {
        model.tablename_unread = true;
        model.shares_table = false;
    } else if (met_table && !model.tablename_unread) {
        model.shares_table = true;
    }
}

namespace {

// Whether a class with these bases, naming no table itself, maps one under a
// name tavrik cannot read.
bool derives_unread_table_name(const std::vector<BaseRef>& bases, std::string_view uri, const ClassLookup& classes) {
    std::set<std::pair<std::string_view, const WorkspaceClass*>> visited;
    std::vector<std::pair<const std::vector<BaseRef>*, std::string_view>> stack{{&bases, uri}};
    while (!stack.empty()) {
        const auto [refs, from_uri] = stack.back();
        stack.pop_back();
        for (const BaseRef& ref : *refs) {
            const std::optional<FoundClass> found = classes.find(ref, from_uri);
            if (!found) return true;
            const WorkspaceClass& base = *found->cls;
            // A class on a mapped class shares its table.
            if (!visited.emplace(*found->uri, &base).second || base.maps_table) continue;
            if (base.computed_tablename || base.incomplete) return true;
            stack.emplace_back(&base.bases, *found->uri);
        }
    }
    return false;
}

}  // namespace

void settle_table_naming(TableNaming& naming, const std::vector<ModelInfo>& models, std::string_view uri,
                         const ClassLookup& classes) {
    for (const ModelInfo& model : models) naming.unread_names = naming.unread_names || model.tablename_unread;
    for (const std::vector<BaseRef>& bases : naming.pending) {
        if (naming.unread_names) break;
        naming.unread_names = derives_unread_table_name(bases, uri, classes);
    }
    naming.pending.clear();
}

}  // namespace tavrik::parsing
