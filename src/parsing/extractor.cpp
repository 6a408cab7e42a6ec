// Model discovery: which top-level classes are declarative bases and which are
// models, the attributes models inherit from their bases, and what a file
// offers other files: its classes as bases and its `Table(...)` declarations.
#include "parsing/extractor.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "parsing/calls.hpp"
#include "parsing/string_literal.hpp"
#include "util/text.hpp"

namespace tavrik::parsing {

namespace {

// One entry of a class's superclass list, or the value of a module-level
// binding followed as one.
struct BaseEntry {
    std::string_view text;
    NodeRange range;
};

std::vector<BaseEntry> superclass_entries(TSNode class_node, std::string_view source) {
    std::vector<BaseEntry> out;
    if (auto superclasses = child_by_field(class_node, "superclasses")) {
        for_each_named_child(*superclasses, [&](TSNode entry) {
            // `metaclass=...` and other keywords are no bases; comments neither.
            if (has_kind(entry, "keyword_argument") || has_kind(entry, "comment")) return;
            out.push_back(BaseEntry{node_text(entry, source), node_range(entry)});
        });
    }
    return out;
}

std::vector<std::string_view> superclass_texts(TSNode class_node, std::string_view source) {
    std::vector<std::string_view> out;
    if (auto superclasses = child_by_field(class_node, "superclasses")) {
        for_each_named_child(*superclasses, [&](TSNode entry) { out.push_back(node_text(entry, source)); });
    }
    return out;
}

// A body statement assigning `__tablename__` or `__table__`, annotated or not.
bool assigns_table(TSNode body, std::string_view source) {
    bool found = false;
    NamedChildWalk walk(body);
    while (!found) {
        auto statement = walk.next();
        if (!statement) break;
        TSNode n = *statement;
        if (has_kind(n, "expression_statement")) {
            auto first = first_named_child(n);
            if (!first) continue;
            n = *first;
        }
        if (!has_kind(n, "assignment")) continue;
        auto left = child_by_field(n, "left");
        if (!left) continue;
        const std::string_view name = node_text(*left, source);
        found = name == "__tablename__" || name == "__table__";
    }
    return found;
}

struct TopLevelClass {
    TSNode node;  // the class definition, also under decorators
    std::optional<TSNode> name_node;
    std::string_view name;
    bool is_base = false;
};

// A top-level class definition, decorated or not: decorators change nothing
// the extraction reads, and the ranges stay those of the class itself.
std::optional<TSNode> top_level_class(TSNode statement) {
    if (has_kind(statement, "class_definition")) return statement;
    if (!has_kind(statement, "decorated_definition")) return std::nullopt;
    auto definition = child_by_field(statement, "definition");
    if (definition && has_kind(*definition, "class_definition")) return definition;
    return std::nullopt;
}

// A module-level name bound to something a class may derive from.
struct ModuleBinding {
    enum class Kind { SqlAlchemyBase, Refers, Opaque };
    Kind kind = Kind::Opaque;
    std::optional<TSNode> target;  // Refers: the expression naming the base
    bool names_metadata = false;   // the call that makes it chooses its MetaData
};

std::string_view last_dotted_part(std::string_view text) {
    const std::size_t dot = text.rfind('.');
    return dot == std::string_view::npos ? text : text.substr(dot + 1);
}

// `declarative_base(...)` and `registry.generate_base(...)` make a base
// class; `cls=` hands it the attributes of that class.
std::optional<ModuleBinding> read_base_factory_call(TSNode call, std::string_view source) {
    auto function = child_by_field(call, "function");
    if (!function) return std::nullopt;
    const std::string_view factory = last_dotted_part(node_text(*function, source));
    if (factory != "declarative_base" && factory != "generate_base") return ModuleBinding{};
    // `registry(metadata=...).generate_base()` names it in the callee.
    const bool names_metadata = node_text(call, source).find("metadata") != std::string_view::npos;
    ModuleBinding binding{ModuleBinding::Kind::SqlAlchemyBase, std::nullopt, names_metadata};
    if (auto arguments = child_by_field(call, "arguments")) {
        for_each_named_child(*arguments, [&](TSNode argument) {
            if (!has_kind(argument, "keyword_argument")) return;
            auto name = child_by_field(argument, "name");
            auto value = child_by_field(argument, "value");
            if (name && value && node_text(*name, source) == "cls") {
                binding = ModuleBinding{ModuleBinding::Kind::Refers, skip_parentheses(*value), names_metadata};
            }
        });
    }
    return binding;
}

bool is_table_call(TSNode call, std::string_view source, const ImportContext& context) {
    auto function = child_by_field(call, "function");
    if (!function) return false;
    auto qualified = resolve_qualified_name(context, node_text(*function, source));
    return qualified && (*qualified == "sqlalchemy.Table" || *qualified == "sqlalchemy.schema.Table" ||
                         *qualified == "sqlalchemy.sql.schema.Table");
}

// The table name of `Table("name", ...)`: a plain string first argument.
std::optional<std::string> declared_table_name(TSNode call, std::string_view source) {
    auto arguments = child_by_field(call, "arguments");
    if (!arguments) return std::nullopt;
    NamedChildWalk walk(*arguments);
    std::optional<TSNode> first = next_positional_argument(walk);
    while (first && has_kind(*first, "comment")) first = next_positional_argument(walk);
    if (!first) return std::nullopt;
    std::optional<std::string> name = string_literal_value(*first, source);
    if (!name || name->empty()) return std::nullopt;
    return name;
}

// Modules whose classes add no mapped attribute to a model deriving from
// them: SQLAlchemy's own and the standard library's typing helpers.
bool is_library_module(std::string_view module) {
    static constexpr std::array<std::string_view, 12> standard = {
        "abc", "builtins", "collections", "dataclasses", "datetime", "decimal", "enum", "ipaddress",
        "pathlib", "typing", "typing_extensions", "uuid"};
    if (module == "sqlalchemy" || module.starts_with("sqlalchemy.")) return true;
    return std::find(standard.begin(), standard.end(), module) != standard.end();
}

// Where a superclass that no class or binding of its own file defines comes from.
struct BaseOrigin {
    enum class Kind { Library, Workspace, Unknown };
    Kind kind = Kind::Unknown;
    std::string name;
    std::string module;
};

BaseOrigin imported_from(std::string module, std::string_view name) {
    if (is_library_module(module)) return BaseOrigin{BaseOrigin::Kind::Library, {}, {}};
    return BaseOrigin{BaseOrigin::Kind::Workspace, std::string(name), std::move(module)};
}

// The module a `from ... import name` brings in when `name` is used as a module.
std::string imported_module(const std::string& from, const std::string& name) {
    const bool only_dots = !from.empty() && from.find_first_not_of('.') == std::string::npos;
    return only_dots ? from + name : from + "." + name;
}

std::string_view without_subscript(std::string_view written) {
    return util::trim_white_space(written.substr(0, written.find('[')));
}

BaseOrigin classify_base(std::string_view written, const ImportContext& context) {
    const std::string_view text = without_subscript(written);
    if (text.empty()) return {};
    const std::size_t last_dot = text.rfind('.');
    if (last_dot == std::string_view::npos) {
        if (auto it = context.from_imports.find(std::string(text)); it != context.from_imports.end()) {
            return imported_from(it->second.first, it->second.second);
        }
        if (text == "object") return BaseOrigin{BaseOrigin::Kind::Library, {}, {}};
        bool project_star = false;
        for (const std::string& module : context.wildcard_modules) {
            if (!is_library_module(module)) {
                project_star = true;
            } else if (resolve_qualified_name(context, text)) {
                return BaseOrigin{BaseOrigin::Kind::Library, {}, {}};
            }
        }
        if (!project_star) return {};
        return BaseOrigin{BaseOrigin::Kind::Workspace, std::string(text), {}};
    }
    const std::string_view name = text.substr(last_dot + 1);
    const std::string_view head = text.substr(0, text.find('.'));
    if (auto it = context.from_imports.find(std::string(head)); it != context.from_imports.end()) {
        const std::string_view middle = text.substr(head.size(), last_dot - head.size());
        return imported_from(imported_module(it->second.first, it->second.second) + std::string(middle), name);
    }
    // `import a.b` binds the dotted name itself; the longest one that fits wins.
    const std::string_view qualifier = text.substr(0, last_dot);
    std::optional<std::string> module;
    std::size_t matched = 0;
    for (const auto& [local, path] : context.module_aliases) {
        const bool fits = qualifier == local || (qualifier.starts_with(local) && qualifier[local.size()] == '.');
        if (!fits || local.size() <= matched) continue;
        matched = local.size();
        module = path + std::string(qualifier.substr(local.size()));
    }
    // A dotted name on anything else (`db.Model` of an object) is unknown.
    if (!module) return {};
    return imported_from(std::move(*module), name);
}

// `<name>.Model`: Flask-SQLAlchemy's model class, as its users write it.
bool is_flask_model(const BaseEntry& entry) {
    const std::string_view text = without_subscript(entry.text);
    return text.ends_with(".Model") && text.size() > 6;
}

bool names_flask_model(const std::vector<BaseEntry>& entries) {
    return std::any_of(entries.begin(), entries.end(), is_flask_model);
}

std::vector<BaseEntry> without_flask_model(std::vector<BaseEntry> entries) {
    std::erase_if(entries, is_flask_model);
    return entries;
}

// Whether class bodies read under `a` read as they would under `b`.
bool reads_alike(const ImportContext& a, const ImportContext& b) {
    ImportContext same = a;
    same.module_values = b.module_values;
    return same == b;
}

// A name the module binds to a value (`PARENT = "Parent"`) holds a target
// only known when the code runs, which the annotation need not name either:
// the target is unknown. Read after the bodies, which other statements of
// the module leave as they were.
void forget_value_targets(std::map<std::string, RelationshipInfo>& relationships, const ImportContext& context) {
    for (auto& [name, rel] : relationships) {
        if (!rel.target_is_name || !rel.target_arg || !context.module_values.contains(*rel.target_arg)) continue;
        rel.target.clear();
        rel.target_arg.reset();
        rel.target_range.reset();
        rel.target_is_name = false;
    }
}

// One file's classes and bindings, read once each, with the same-file
// inheritance walk that both its models and its workspace classes need.
class FileClassReader {
public:
    FileClassReader(std::string_view source, const ImportContext& context, BodyReuse reuse)
        : source_(source), context_(context), reuse_(reuse) {
        // Bodies read under other imports or aliases may read differently;
        // the module's own assignments change only targets read afterwards.
        if (reuse_.earlier && !reads_alike(reuse_.earlier->context, context_)) reuse_.earlier = nullptr;
        if (reuse_.kept) reuse_.kept->context = context_;
    }

    void add_class(std::string_view name, TSNode node) { classes_.insert_or_assign(name, node); }
    void add_binding(std::string_view name, ModuleBinding binding) {
        if (!bindings_.contains(name)) binding_order_.push_back(name);
        bindings_.insert_or_assign(name, binding);
    }

    bool has_class(std::string_view name) const { return classes_.contains(name); }
    // The bound names in the order of their first binding.
    const std::vector<std::string_view>& binding_names() const { return binding_order_; }
    const ModuleBinding& binding(std::string_view name) const { return bindings_.at(name); }

    // The bases a class offered to other files names, in order: the file's
    // own classes and bindings by name, the others where they come from.
    // False when one is a class nothing can explain.
    bool direct_bases(const std::vector<BaseEntry>& entries, std::vector<BaseRef>& out) const {
        bool complete = true;
        for (const BaseEntry& entry : entries) {
            const std::string_view name = without_subscript(entry.text);
            if (classes_.contains(name) || bindings_.contains(name)) {
                out.push_back(BaseRef{std::string(name), {}, entry.range, true});
                continue;
            }
            BaseOrigin origin = classify_base(entry.text, context_);
            if (origin.kind == BaseOrigin::Kind::Unknown) complete = false;
            if (origin.kind == BaseOrigin::Kind::Workspace) {
                out.push_back(BaseRef{std::move(origin.name), std::move(origin.module), entry.range, false});
            }
        }
        return complete;
    }

    // The class body read once per class node.
    const ClassBodyParts& body_of(TSNode class_node) {
        auto cached = bodies_.find(class_node.id);
        if (cached != bodies_.end()) return *cached->second;
        auto body = child_by_field(class_node, "body");
        std::shared_ptr<const ClassBodyParts> parts =
            body ? read_body(*body) : std::make_shared<const ClassBodyParts>();
        return *bodies_.emplace(class_node.id, std::move(parts)).first->second;
    }

    // Completes `parts` with what the bases in `entries` contribute from this
    // file, depth first (a base's own attributes before its ancestors', the
    // first superclass before later ones), and lists the bases to look for
    // in other files in the same order. `visited` starts with the class's
    // own name. False when a base is one nothing can explain.
    bool inherit(const std::vector<BaseEntry>& entries, ClassBodyParts& parts, std::vector<BaseRef>& external,
                 std::unordered_set<std::string_view>& visited) {
        bool complete = true;
        // An explicit stack: a long chain of same-file bases must not
        // exhaust the call stack.
        struct Frame {
            std::vector<BaseEntry> entries;
            std::size_t next = 0;
            std::optional<NodeRange> anchor;  // the entry of the class's own header the chain began at
        };
        std::vector<Frame> stack;
        stack.push_back(Frame{entries, 0, std::nullopt});
        while (!stack.empty()) {
            Frame& frame = stack.back();
            if (frame.next == frame.entries.size()) {
                stack.pop_back();
                continue;
            }
            const BaseEntry entry = frame.entries[frame.next++];
            const NodeRange anchor = frame.anchor.value_or(entry.range);
            // `Mixin[T]` names the class `Mixin`.
            const std::string_view name = without_subscript(entry.text);
            if (visited.contains(name)) continue;

            if (auto local = classes_.find(name); local != classes_.end()) {
                visited.insert(local->first);
                const TSNode base_node = local->second;
                const ClassBodyParts& base = body_of(base_node);
                // A base that maps its own table contributes nothing and its
                // bases are not followed.
                if (base.tablename && !base.abstract) {
                    parts.inherits_table = true;
                    continue;
                }
                if (base.tablename_computed) parts.tablename_computed = true;
                for (const auto& [name, column] : base.columns) {
                    auto [slot, inserted] = parts.columns.try_emplace(name, column);
                    if (inserted) slot->second.inherited = true;
                }
                for (const auto& [name, rel] : base.relationships) {
                    auto [slot, inserted] = parts.relationships.try_emplace(name, rel);
                    if (inserted) slot->second.inherited = true;
                }
                if (!parts.table_args_given && base.table_args_given) {
                    parts.table_args = base.table_args;
                    parts.table_args_given = true;
                }
                stack.push_back(Frame{superclass_entries(base_node, source_), 0, anchor});
                continue;
            }
            if (auto bound = bindings_.find(name); bound != bindings_.end()) {
                visited.insert(bound->first);
                const ModuleBinding& binding = bound->second;
                if (binding.kind == ModuleBinding::Kind::Opaque) complete = false;
                if (binding.kind == ModuleBinding::Kind::Refers && binding.target) {
                    stack.push_back(Frame{{BaseEntry{node_text(*binding.target, source_), anchor}}, 0, anchor});
                }
                continue;
            }
            BaseOrigin origin = classify_base(entry.text, context_);
            if (origin.kind == BaseOrigin::Kind::Unknown) complete = false;
            if (origin.kind == BaseOrigin::Kind::Workspace) {
                external.push_back(BaseRef{std::move(origin.name), std::move(origin.module), anchor, false});
            }
        }
        return complete;
    }

private:
    // A body whose text an earlier text of the document held at the same
    // column reads as it did there, its ranges moved by the lines between.
    // A body the parser could not read whole is always read again.
    std::shared_ptr<const ClassBodyParts> read_body(TSNode body) {
        const std::string_view text = node_text(body, source_);
        const bool reusable = (reuse_.earlier || reuse_.kept) && !text.empty() && !ts_node_has_error(body);
        if (!reusable) return std::make_shared<const ClassBodyParts>(extract_model_class(body, source_, context_));
        const TSPoint start = ts_node_start_point(body);
        std::shared_ptr<const ClassBodyParts> parts;
        if (reuse_.earlier) {
            auto found = reuse_.earlier->by_text.find(text);
            if (found != reuse_.earlier->by_text.end() && found->second.column == start.column) {
                const ClassBodies::Read& read = found->second;
                if (read.row == start.row) {
                    parts = read.parts;
                } else {
                    auto moved = std::make_shared<ClassBodyParts>(*read.parts);
                    shift_rows(*moved, static_cast<int64_t>(start.row) - static_cast<int64_t>(read.row));
                    parts = std::move(moved);
                }
            }
        }
        if (!parts) parts = std::make_shared<const ClassBodyParts>(extract_model_class(body, source_, context_));
        if (reuse_.kept) reuse_.kept->by_text.insert_or_assign(std::string(text), ClassBodies::Read{start.row, start.column, parts});
        return parts;
    }

    std::string_view source_;
    const ImportContext& context_;
    BodyReuse reuse_;
    std::unordered_map<std::string_view, TSNode> classes_;  // the later of two equal names wins
    std::unordered_map<std::string_view, ModuleBinding> bindings_;
    std::vector<std::string_view> binding_order_;
    std::unordered_map<const void*, std::shared_ptr<const ClassBodyParts>> bodies_;
};

// The table a `Table("name", ...)` call declares, added to `tables`; one
// whose name is no plain string sets `unread_name`.
void add_declared_table(TSNode call, std::string_view source, const ImportContext& context,
                        std::vector<std::string>& tables, bool& unread_name) {
    if (!is_table_call(call, source, context)) return;
    if (auto name = declared_table_name(call, source)) {
        tables.push_back(std::move(*name));
    } else {
        unread_name = true;
    }
}

// A module-level binding of a name a class may derive from, and a
// module-level `Table("name", ...)` declaration.
void read_module_statement(TSNode statement, std::string_view source, const ImportContext& context,
                           FileClassReader& reader, std::vector<std::string>& tables, bool& unread_name) {
    if (!has_kind(statement, "expression_statement")) return;
    auto first = first_named_child(statement);
    if (!first) return;
    const TSNode expression = *first;
    if (has_kind(expression, "call")) {
        add_declared_table(expression, source, context, tables, unread_name);
        return;
    }
    if (!has_kind(expression, "assignment")) return;
    auto left = child_by_field(expression, "left");
    auto right = child_by_field(expression, "right");
    if (!left || !right || !has_kind(*left, "identifier")) return;
    const TSNode value = skip_parentheses(*right);
    const std::string_view name = node_text(*left, source);
    if (has_kind(value, "identifier") || has_kind(value, "attribute")) {
        reader.add_binding(name, ModuleBinding{ModuleBinding::Kind::Refers, value});
    } else if (has_kind(value, "call")) {
        add_declared_table(value, source, context, tables, unread_name);
        if (auto binding = read_base_factory_call(value, source)) reader.add_binding(name, *binding);
    }
}

// What a class of this file offers models of other files: its own
// attributes and its bases, unless it maps its own table (then its bases
// alone, which tell the tables of its joined subclasses).
WorkspaceClass workspace_class(std::string_view name, const ClassBodyParts& parts,
                               const std::vector<BaseEntry>& entries, const FileClassReader& reader) {
    WorkspaceClass cls;
    cls.name = std::string(name);
    cls.computed_tablename = parts.tablename_computed;
    cls.on_flask_model = names_flask_model(entries);
    if (parts.tablename && !parts.abstract) {
        cls.maps_table = true;
        cls.unexplained_base = !reader.direct_bases(without_flask_model(entries), cls.bases);
        return cls;
    }
    cls.columns = parts.columns;
    cls.relationships = parts.relationships;
    if (parts.table_args_given) cls.table_args = parts.table_args;
    // `<name>.Model` holds columns tavrik cannot read: looked for nowhere, it
    // leaves the class incomplete all the same.
    cls.unexplained_base = !reader.direct_bases(without_flask_model(entries), cls.bases);
    cls.incomplete = cls.unexplained_base || cls.on_flask_model;
    return cls;
}

}  // namespace

bool is_declarative_base_class(TSNode class_node, std::string_view source, const ImportContext& context) {
    auto superclasses = child_by_field(class_node, "superclasses");
    if (!superclasses) return false;
    const uint32_t entries = ts_node_named_child_count(*superclasses);
    bool base = false;
    NamedChildWalk walk(*superclasses);
    while (!base) {
        auto entry = walk.next();
        if (!entry) break;
        auto qualified = resolve_qualified_name(context, node_text(*entry, source));
        if (!qualified) continue;
        if (*qualified == "sqlalchemy.orm.DeclarativeBase" || *qualified == "sqlalchemy.orm.DeclarativeBaseNoMeta" ||
            *qualified == "sqlalchemy.ext.declarative.DeclarativeBase") {
            base = true;
        } else if (*qualified == "sqlalchemy.orm.MappedAsDataclass") {
            base = entries == 1;
        }
    }
    return base;
}

namespace {

// The names the module's own assignments bind; a class statement binds
// none of them.
void collect_module_values(TSNode root, std::string_view source, ImportContext& context) {
    for_each_named_child(root, [&](TSNode statement) {
        if (!has_kind(statement, "expression_statement")) return;
        const std::optional<TSNode> first = first_named_child(statement);
        if (!first || !has_kind(*first, "assignment")) return;
        const std::optional<TSNode> left = child_by_field(*first, "left");
        if (left && has_kind(*left, "identifier")) context.module_values.emplace(node_text(*left, source));
    });
}

// The file's imports and aliases. Aliases defined in other files reach this
// one through `from ... import name`; the file's own definition wins.
ImportContext file_import_context(TSNode root, std::string_view source, const AliasLookup& workspace_aliases) {
    ImportContext context = build_import_context(root, source);
    collect_annotated_aliases(root, source, context);
    collect_module_values(root, source, context);
    if (!workspace_aliases) return context;
    for (const auto& [local, imported] : context.from_imports) {
        if (context.type_aliases.contains(local)) continue;
        const auto& [module, name] = imported;
        if (auto alias = workspace_aliases(name, module)) context.type_aliases.emplace(local, std::move(*alias));
    }
    return context;
}

// The top-level classes in source order; every other module-level statement
// is read for bindings and `Table(...)` declarations on the way.
std::vector<TopLevelClass> find_top_level_classes(TSNode root, std::string_view source, ImportContext& context,
                                                  FileClassReader& reader, std::vector<std::string>& tables,
                                                  bool& unread_name) {
    std::vector<TopLevelClass> classes;
    for_each_named_child(root, [&](TSNode child) {
        if (auto class_node = top_level_class(child)) {
            TopLevelClass entry{*class_node, child_by_field(*class_node, "name"), {}, false};
            if (entry.name_node) entry.name = node_text(*entry.name_node, source);
            entry.is_base = is_declarative_base_class(*class_node, source, context);
            classes.push_back(entry);
            return;
        }
        read_module_statement(child, source, context, reader, tables, unread_name);
    });
    return classes;
}

std::vector<std::string_view> declarative_base_names(const std::vector<TopLevelClass>& classes) {
    std::vector<std::string_view> names;
    for (const TopLevelClass& c : classes) {
        if (c.is_base && std::find(names.begin(), names.end(), c.name) == names.end()) names.push_back(c.name);
    }
    return names;
}

// A model derives from a declarative base of the file or assigns a table.
// The superclass test is cheap; the body is only scanned when it fails.
bool is_model_class(const TopLevelClass& c, const std::vector<std::string_view>& superclasses,
                    const std::vector<std::string_view>& base_names, std::string_view source) {
    if (c.is_base) return false;
    const bool derives = std::any_of(superclasses.begin(), superclasses.end(), [&](std::string_view s) {
        return std::find(base_names.begin(), base_names.end(), s) != base_names.end();
    });
    if (derives) return true;
    auto body = child_by_field(c.node, "body");
    return body && assigns_table(*body, source);
}

ModelInfo build_model(const TopLevelClass& c, ClassBodyParts& parts, const std::vector<std::string_view>& superclasses,
                      bool complete) {
    ModelInfo model;
    model.name = std::string(c.name);
    model.tablename = std::move(parts.tablename);
    model.bases.assign(superclasses.begin(), superclasses.end());
    model.columns = std::move(parts.columns);
    model.relationships = std::move(parts.relationships);
    model.table_args = std::move(parts.table_args);
    model.duplicate_columns = std::move(parts.duplicate_columns);
    model.docstring = std::move(parts.docstring);
    model.name_range = node_range(*c.name_node);
    model.class_range = node_range(c.node);
    model.columns_incomplete = !complete;
    model.tablename_unread = !model.tablename && parts.tablename_computed;
    const bool abstract_concrete = std::any_of(superclasses.begin(), superclasses.end(), [](std::string_view base) {
        return last_dotted_part(without_subscript(base)) == "AbstractConcreteBase";
    });
    model.shares_table = !model.tablename && !model.tablename_unread && (parts.inherits_table || abstract_concrete);
    return model;
}

// A class that is no model but declares mapped attributes and names no
// table: SQLAlchemy maps it under a name tavrik cannot read when a base
// computes one or is one nothing explains (`db.Model`, whose library derives
// the name). Bases in other files are left in `naming.pending`.
void note_unnamed_table(const TopLevelClass& c, const std::vector<BaseEntry>& entries, FileClassReader& reader,
                        TableNaming& naming) {
    const ClassBodyParts& own = reader.body_of(c.node);
    if (c.is_base || own.tablename || own.abstract || !own.looks_mapped) return;
    // Whether it has a table of its own, and under which name, depends on
    // what its whole chain of bases maps, in this file and others.
    if (own.declares_primary_key && !own.tablename_computed) {
        OwnKeyClass cls{std::string(c.name), {}, false, names_flask_model(entries)};
        cls.incomplete = !reader.direct_bases(without_flask_model(entries), cls.bases);
        naming.own_key_classes.push_back(std::move(cls));
        return;
    }
    ClassBodyParts parts = own;
    std::vector<BaseRef> external;
    std::unordered_set<std::string_view> visited{c.name};
    const bool complete = reader.inherit(entries, parts, external, visited);
    if (parts.tablename_computed || !complete) {
        naming.unread_names = true;
        naming.unread_classes.emplace_back(c.name);
    } else if (!parts.inherits_table && !external.empty()) {
        naming.pending.push_back(std::move(external));
        naming.pending_classes.emplace_back(c.name);
    }
}

// A class that is no model but declares mapped attributes (a mixin, an
// abstract or declarative base, a subclass sharing its base's table), with
// its own attributes only: they are checked where they are written.
void add_declaring_class(const TopLevelClass& c, const ClassBodyParts& parts,
                         const std::vector<std::string_view>& superclasses, std::vector<ModelInfo>& out) {
    if (!parts.looks_mapped || (parts.columns.empty() && parts.relationships.empty())) return;
    ModelInfo cls;
    cls.name = std::string(c.name);
    cls.bases.assign(superclasses.begin(), superclasses.end());
    cls.columns = parts.columns;
    cls.relationships = parts.relationships;
    cls.name_range = node_range(*c.name_node);
    cls.class_range = node_range(c.node);
    out.push_back(std::move(cls));
}

// Whether `node` holds a call whose callee and arguments satisfy `matches`.
template <typename Matches>
bool holds_call(TSNode node, std::string_view source, const Matches& matches) {
    std::vector<TSNode> stack{node};
    while (!stack.empty()) {
        const TSNode n = stack.back();
        stack.pop_back();
        if (has_kind(n, "call")) {
            auto function = child_by_field(n, "function");
            auto arguments = child_by_field(n, "arguments");
            if (function && arguments && matches(node_text(*function, source), *arguments)) return true;
        }
        for_each_named_child(n, [&](TSNode child) { stack.push_back(child); });
    }
    return false;
}

// Whether `node` holds a call `type(name, bases, {"__tablename__": ...})`,
// which builds a mapped class under a name made when the code runs.
bool builds_class_with_tablename(TSNode node, std::string_view source) {
    return holds_call(node, source, [&](std::string_view function, TSNode arguments) {
        if (function != "type") return false;
        bool found = false;
        for_each_named_child(arguments, [&](TSNode argument) {
            if (!has_kind(argument, "dictionary")) return;
            for_each_named_child(argument, [&](TSNode pair) {
                auto key = has_kind(pair, "pair") ? child_by_field(pair, "key") : std::nullopt;
                if (key && strip_string_quotes_view(node_text(*key, source)) == "__tablename__") found = true;
            });
        });
        return found;
    });
}

// Whether `node` holds `MetaData(..., naming_convention=...)` under any qualifier.
bool configures_naming_convention(TSNode node, std::string_view source) {
    return holds_call(node, source, [&](std::string_view function, TSNode arguments) {
        if (last_dotted_part(function) != "MetaData") return false;
        bool found = false;
        for_each_named_child(arguments, [&](TSNode argument) {
            auto name = has_kind(argument, "keyword_argument") ? child_by_field(argument, "name") : std::nullopt;
            if (name && node_text(*name, source) == "naming_convention") found = true;
        });
        return found;
    });
}

// Module-level names bound to a base: `Base = declarative_base()`,
// `Model = db.Model`. A class of the same name wins.
void add_bound_classes(const FileClassReader& reader, std::string_view source, std::vector<WorkspaceClass>& out) {
    for (const std::string_view name : reader.binding_names()) {
        if (reader.has_class(name)) continue;
        const ModuleBinding& binding = reader.binding(name);
        WorkspaceClass cls;
        cls.name = std::string(name);
        cls.incomplete = binding.kind == ModuleBinding::Kind::Opaque;
        cls.unexplained_base = cls.incomplete;
        cls.names_metadata = binding.names_metadata;
        if (binding.kind == ModuleBinding::Kind::Refers && binding.target) {
            const std::vector<BaseEntry> entries{BaseEntry{node_text(*binding.target, source), node_range(*binding.target)}};
            cls.incomplete = !reader.direct_bases(entries, cls.bases);
            cls.unexplained_base = cls.incomplete;
            cls.on_flask_model = names_flask_model(entries);
        }
        out.push_back(std::move(cls));
    }
}

}  // namespace

FileExtraction extract_python_file(std::string_view source, const SyntaxTree& tree,
                                   const AliasLookup& workspace_aliases, BodyReuse reuse) {
    FileExtraction out;
    if (!tree) return out;
    const TSNode root = tree.root();

    ImportContext context = file_import_context(root, source, workspace_aliases);
    FileClassReader reader(source, context, reuse);
    const std::vector<TopLevelClass> classes = find_top_level_classes(root, source, context, reader, out.tables, out.naming.unread_unplaced);
    const std::vector<std::string_view> base_names = declarative_base_names(classes);
    for (const TopLevelClass& c : classes) {
        if (c.name_node) reader.add_class(c.name, c.node);
    }

    for (const TopLevelClass& c : classes) {
        if (!c.name_node) continue;
        const std::vector<std::string_view> superclasses = superclass_texts(c.node, source);
        const bool is_model = is_model_class(c, superclasses, base_names, source);
        const std::vector<BaseEntry> entries = superclass_entries(c.node, source);
        out.classes.push_back(workspace_class(c.name, reader.body_of(c.node), entries, reader));
        // A class that chooses its MetaData may share it with another base.
        out.classes.back().names_metadata = node_text(c.node, source).find("metadata") != std::string_view::npos;
        if (!is_model) {
            note_unnamed_table(c, entries, reader, out.naming);
            add_declaring_class(c, reader.body_of(c.node), superclasses, out.declaring_classes);
            continue;
        }

        ClassBodyParts parts = reader.body_of(c.node);
        if (parts.abstract) {
            add_declaring_class(c, parts, superclasses, out.declaring_classes);
            continue;
        }
        std::vector<BaseRef> external;
        std::unordered_set<std::string_view> visited{c.name};
        const bool complete = reader.inherit(entries, parts, external, visited);
        out.models.push_back(build_model(c, parts, superclasses, complete));
        out.pending.push_back(PendingBases{std::move(external), parts.table_args_given});
    }
    add_bound_classes(reader, source, out.classes);
    for (ModelInfo& model : out.models) forget_value_targets(model.relationships, context);
    for (ModelInfo& cls : out.declaring_classes) forget_value_targets(cls.relationships, context);
    for (WorkspaceClass& cls : out.classes) forget_value_targets(cls.relationships, context);
    out.imports = context.from_imports;
    for (const ModelInfo& model : out.models) out.naming.unread_names = out.naming.unread_names || model.tablename_unread;
    // The tree is walked only when the text can hold what is looked for.
    if (source.find("__tablename__\"") != std::string_view::npos || source.find("__tablename__'") != std::string_view::npos) {
        out.naming.unread_unplaced = out.naming.unread_unplaced || builds_class_with_tablename(root, source);
    }
    out.naming.unread_names = out.naming.unread_names || out.naming.unread_unplaced;
    if (source.find("naming_convention") != std::string_view::npos) {
        out.naming.naming_convention = configures_naming_convention(root, source);
    }
    return out;
}

void inherit_workspace_bases(FileExtraction& extraction, std::string_view uri, const ClassIndex& workspace) {
    for (std::size_t i = 0; i < extraction.models.size() && i < extraction.pending.size(); ++i) {
        inherit_workspace_bases(extraction.models[i], extraction.pending[i], uri, workspace);
    }
    settle_table_naming(extraction.naming, extraction.models, uri, workspace);
}

std::vector<ModelInfo> parse_python_file(std::string_view source, const SyntaxTree& tree,
                                         const AliasLookup& workspace_aliases, const ClassIndex* workspace) {
    FileExtraction extraction = extract_python_file(source, tree, workspace_aliases);
    static const ClassIndex no_other_file;
    inherit_workspace_bases(extraction, {}, workspace ? *workspace : no_other_file);
    return std::move(extraction.models);
}

}  // namespace tavrik::parsing
