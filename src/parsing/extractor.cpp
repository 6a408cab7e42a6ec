// Model discovery: which top-level classes are declarative bases and which are
// models, and the attributes models inherit from same-file base classes.
#include "parsing/extractor.hpp"

#include <algorithm>

#include "parsing/calls.hpp"

namespace tavrik::parsing {

namespace {

std::vector<std::string_view> superclass_views(TSNode class_node, std::string_view source) {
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
    TSNode node;
    std::optional<TSNode> name_node;
    std::string_view name;
    bool is_base = false;
};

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

void inherit_base_class_attributes(const std::vector<std::string_view>& superclasses, const ClassMap& class_map,
                                   std::string_view source, const ImportContext& context, ClassBodyParts& parts,
                                   std::unordered_set<std::string_view>& visited, BaseBodyCache& cache) {
    // Depth first over the superclass lists with an explicit stack: a long
    // chain of same-file bases must not exhaust the call stack.
    struct Frame {
        std::vector<std::string_view> names;
        size_t next = 0;
    };
    std::vector<Frame> stack;
    stack.push_back(Frame{superclasses, 0});
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next == frame.names.size()) {
            stack.pop_back();
            continue;
        }
        const std::string_view name = frame.names[frame.next++];
        if (visited.contains(name)) continue;
        auto base_class = class_map.find(name);
        if (base_class == class_map.end()) continue;
        visited.insert(base_class->first);

        auto body = child_by_field(base_class->second, "body");
        if (!body) continue;
        auto cached = cache.find(base_class->first);
        if (cached == cache.end()) {
            cached = cache.emplace(base_class->first, extract_model_class(*body, source, context)).first;
        }
        const ClassBodyParts& base = cached->second;
        if (base.tablename) continue;

        for (const auto& [column_name, column] : base.columns) parts.columns.try_emplace(column_name, column);
        for (const auto& [rel_name, rel] : base.relationships) parts.relationships.try_emplace(rel_name, rel);
        stack.push_back(Frame{superclass_views(base_class->second, source), 0});
    }
}

std::vector<ModelInfo> parse_python_file(std::string_view source, const SyntaxTree& tree,
                                         const AliasLookup& workspace_aliases) {
    std::vector<ModelInfo> models;
    if (!tree) return models;
    const TSNode root = tree.root();

    ImportContext context = build_import_context(root, source);
    collect_annotated_aliases(root, source, context);
    if (workspace_aliases) {
        // Aliases defined in other files reach this one through
        // `from ... import name`; the file's own definition wins.
        for (const auto& [local, imported] : context.from_imports) {
            if (context.type_aliases.contains(local)) continue;
            if (auto alias = workspace_aliases(local)) context.type_aliases.emplace(local, std::move(*alias));
        }
    }

    std::vector<TopLevelClass> classes;
    for_each_named_child(root, [&](TSNode child) {
        if (!has_kind(child, "class_definition")) return;
        TopLevelClass entry{child, child_by_field(child, "name"), {}, false};
        if (entry.name_node) entry.name = node_text(*entry.name_node, source);
        entry.is_base = is_declarative_base_class(child, source, context);
        classes.push_back(entry);
    });

    std::vector<std::string_view> base_names;
    for (const TopLevelClass& c : classes) {
        if (c.is_base && std::find(base_names.begin(), base_names.end(), c.name) == base_names.end()) {
            base_names.push_back(c.name);
        }
    }
    ClassMap class_map;
    for (const TopLevelClass& c : classes) {
        if (c.name_node) class_map.insert_or_assign(c.name, c.node);
    }

    BaseBodyCache cache;
    for (const TopLevelClass& c : classes) {
        if (!c.name_node || c.is_base) continue;
        auto body = child_by_field(c.node, "body");
        const std::vector<std::string_view> superclasses = superclass_views(c.node, source);
        // The superclass test is cheap; the body is only scanned when it fails.
        const bool is_model =
            std::any_of(superclasses.begin(), superclasses.end(),
                        [&](std::string_view s) {
                            return std::find(base_names.begin(), base_names.end(), s) != base_names.end();
                        }) ||
            (body && assigns_table(*body, source));
        if (!is_model) continue;

        ClassBodyParts parts = body ? extract_model_class(*body, source, context) : ClassBodyParts{};
        if (parts.abstract) continue;
        std::unordered_set<std::string_view> visited{c.name};
        inherit_base_class_attributes(superclasses, class_map, source, context, parts, visited, cache);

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
        models.push_back(std::move(model));
    }
    return models;
}

}  // namespace tavrik::parsing
