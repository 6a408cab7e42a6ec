// Finding a base class among the workspace's files, and what it gives the
// models of other files.
#include "parsing/workspace_classes.hpp"

#include <algorithm>
#include <initializer_list>
#include <set>

#include "util/text.hpp"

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

bool is_module_document(std::string_view uri, std::string_view module, std::string_view from_uri) {
    return !module.empty() && match_module(uri, module, from_uri) == ModuleMatch::File;
}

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

// What the chain of bases of a class reaches, through mapped classes too.
struct ChainFacts {
    bool mapped = false;       // a class that maps a table
    bool flask_model = false;  // `<name>.Model`
    bool unexplained = false;  // a base nothing explains, or one that computes a table name
};

ChainFacts chain_facts(const OwnKeyClass& cls, std::string_view uri, const ClassLookup& classes) {
    ChainFacts facts{false, cls.on_flask_model, cls.incomplete};
    std::set<std::pair<std::string_view, const WorkspaceClass*>> visited;
    std::vector<std::pair<const std::vector<BaseRef>*, std::string_view>> stack{{&cls.bases, uri}};
    while (!stack.empty()) {
        const auto [refs, from_uri] = stack.back();
        stack.pop_back();
        for (const BaseRef& ref : *refs) {
            const std::optional<FoundClass> found = classes.find(ref, from_uri);
            if (!found) {
                facts.unexplained = true;
                continue;
            }
            const WorkspaceClass& base = *found->cls;
            if (!visited.emplace(*found->uri, &base).second) continue;
            facts.mapped = facts.mapped || base.maps_table;
            facts.flask_model = facts.flask_model || base.on_flask_model;
            if (base.computed_tablename || (base.incomplete && !base.on_flask_model)) facts.unexplained = true;
            stack.emplace_back(&base.bases, *found->uri);
        }
    }
    return facts;
}

}  // namespace

std::string flask_table_name(std::string_view class_name) {
    // Flask-SQLAlchemy's pattern, `((?<=[a-z0-9])[A-Z]|(?!^)[A-Z](?=[a-z]))`
    // replaced by `_\1`, then lowered (in full Unicode) and stripped of
    // leading underscores. The pattern's classes are ASCII, so a walk over
    // the bytes matches it.
    const auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
    const auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    std::string snake;
    for (std::size_t i = 0; i < class_name.size(); ++i) {
        const char c = class_name[i];
        const bool after_lower = i > 0 && (lower(class_name[i - 1]) || digit(class_name[i - 1]));
        const bool before_lower = i > 0 && i + 1 < class_name.size() && lower(class_name[i + 1]);
        if (upper(c) && (after_lower || before_lower)) snake.push_back('_');
        snake.push_back(c);
    }
    std::string lowered = util::lower_case(snake);
    const std::size_t first = lowered.find_first_not_of('_');
    return first == std::string::npos ? std::string() : lowered.substr(first);
}

std::vector<std::string> metadata_roots(std::string_view class_name, std::string_view uri, const ClassLookup& classes) {
    std::vector<std::string> roots;
    const auto add = [&](std::string key) {
        if (std::find(roots.begin(), roots.end(), key) == roots.end()) roots.push_back(std::move(key));
    };
    const std::optional<FoundClass> self = classes.find(BaseRef{std::string(class_name), {}, {}, true}, uri);
    if (!self) return {std::string(kUnknownMetadata)};
    std::set<std::pair<std::string_view, const WorkspaceClass*>> visited;
    std::vector<FoundClass> stack{*self};
    while (!stack.empty()) {
        const FoundClass at = stack.back();
        stack.pop_back();
        const WorkspaceClass& cls = *at.cls;
        if (!visited.emplace(*at.uri, &cls).second) continue;
        if (cls.on_flask_model) add("flask");
        if (cls.unexplained_base || cls.names_metadata) add(std::string(kUnknownMetadata));
        if (cls.bases.empty() && !cls.on_flask_model) add(concat({*at.uri, "#", cls.name}));
        for (const BaseRef& ref : cls.bases) {
            const std::optional<FoundClass> found = classes.find(ref, *at.uri);
            if (found) {
                stack.push_back(*found);
            } else {
                add(std::string(kUnknownMetadata));
            }
        }
    }
    return roots;
}

namespace {

// The roots of the classes `unread` names, with an unknown one when the
// file holds unread names no class of it explains.
std::vector<std::string> unread_roots(const TableNaming& naming, const std::vector<std::string>& unread,
                                      std::string_view uri, const ClassLookup& classes) {
    std::set<std::string> roots;
    for (const std::string& name : unread) {
        for (std::string& root : metadata_roots(name, uri, classes)) roots.insert(std::move(root));
    }
    if (naming.unread_unplaced || (naming.unread_names && roots.empty())) roots.insert(std::string(kUnknownMetadata));
    return {roots.begin(), roots.end()};
}

}  // namespace

void settle_table_naming(TableNaming& naming, std::vector<ModelInfo>& models, std::string_view uri,
                         const ClassLookup& classes) {
    // What pending bases and key classes tell is kept as class names, so the
    // naming settles again alike once they are cleared.
    std::vector<std::string>& unread = naming.unread_classes;
    for (const ModelInfo& model : models) {
        if (model.tablename_unread) unread.push_back(model.name);
    }
    for (std::size_t i = 0; i < naming.pending.size(); ++i) {
        if (!derives_unread_table_name(naming.pending[i], uri, classes)) continue;
        if (i < naming.pending_classes.size()) unread.push_back(naming.pending_classes[i]);
        naming.unread_names = true;
    }
    for (const OwnKeyClass& cls : naming.own_key_classes) {
        const ChainFacts facts = chain_facts(cls, uri, classes);
        // On no mapped class, `<name>.Model` still names the table, but a
        // custom model class may compute it: unread as before.
        if (facts.mapped && facts.flask_model && !facts.unexplained) {
            naming.derived_tables.push_back(flask_table_name(cls.name));
        } else if (facts.mapped || facts.flask_model || facts.unexplained) {
            unread.push_back(cls.name);
            naming.unread_names = true;
        }
    }
    naming.unread_names = naming.unread_names || !unread.empty();
    naming.unread_roots = unread_roots(naming, unread, uri, classes);
    for (ModelInfo& model : models) model.metadata_roots = metadata_roots(model.name, uri, classes);
    naming.pending.clear();
    naming.pending_classes.clear();
    naming.own_key_classes.clear();
}

}  // namespace tavrik::parsing
