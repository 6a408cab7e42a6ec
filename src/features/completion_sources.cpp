/*
 * Builds completion items from two kinds of source: the fixed tables of completion_tables and the
 * models, columns and tables held in the WorkspaceIndex. Each public source filters its candidates
 * with a plain `starts_with` on what the user has typed, so an empty prefix keeps every candidate.
 * The anonymous helpers set up items the same way each time: `item` sets only the label and kind,
 * and `set_insert_text` pairs insert text with the snippet format. `none_if_empty` turns an empty
 * result into none. No source shares state with another, and the caller chooses which one to run.
 */
#include "features/completion_sources.hpp"

#include <string>
#include <utility>

#include "features/completion_tables.hpp"
#include "index/model_lookups.hpp"
#include "parsing/extractor.hpp"
#include "parsing/python.hpp"
#include "util/text.hpp"

namespace tavrik::features {

namespace {

using parsing::format_python_type;

// Callers then need to test only one case, since a list that is present always has at least one
// item.
CompletionItems none_if_empty(std::vector<CompletionItem> items) {
    if (items.empty()) return std::nullopt;
    return items;
}

// Every optional member stays absent, so each source sets only the members that apply to its
// items.
CompletionItem item(std::string label, CompletionItemKind kind) {
    CompletionItem out;
    out.label = std::move(label);
    out.kind = kind;
    return out;
}

// Keeps the rule that `insert_text_format` is set exactly when `insert_text` is. The format is
// always Snippet, so the "$1" and "${1:...}" in the table texts become editor placeholders.
void set_insert_text(CompletionItem& out, std::string text) {
    out.insert_text = std::move(text);
    out.insert_text_format = InsertTextFormat::Snippet;
}

// `auto` accepts a table array of any size. Items come out in table order. For example, with
// COLUMN_KWARGS and prefix "pr", only `primary_key` passes the filter; it becomes a Property item
// that inserts "primary_key=True".
CompletionItems keyword_items(const auto& table, std::string_view prefix) {
    std::vector<CompletionItem> items;
    for (const KeywordSnippet& row : table) {
        if (!row.name.starts_with(prefix)) continue;
        CompletionItem out = item(std::string(row.name), CompletionItemKind::Property);
        out.detail = std::string(row.detail);
        set_insert_text(out, std::string(row.insert_text));
        items.push_back(std::move(out));
    }
    return none_if_empty(std::move(items));
}

// Values get no insert text, so the editor inserts the label itself, which is the value string.
CompletionItems value_items(const auto& table, std::string_view prefix) {
    std::vector<CompletionItem> items;
    for (const ValueChoice& row : table) {
        if (!row.value.starts_with(prefix)) continue;
        CompletionItem out = item(std::string(row.value), CompletionItemKind::EnumMember);
        out.detail = std::string(row.description);
        items.push_back(std::move(out));
    }
    return none_if_empty(std::move(items));
}

}  // namespace

// This source takes no prefix. It is never none, because ALEMBIC_OPS holds 14 rows. The
// description goes into `documentation` rather than `detail` because it is markdown.
CompletionItems collect_alembic_op_items() {
    std::vector<CompletionItem> items;
    items.reserve(ALEMBIC_OPS.size());
    for (const AlembicOpSnippet& row : ALEMBIC_OPS) {
        CompletionItem out = item(std::string(row.op), CompletionItemKind::Function);
        out.documentation = std::string(row.description);
        set_insert_text(out, std::string(row.snippet));
        items.push_back(std::move(out));
    }
    return items;
}

// Scans every file's models and skips those with no `__tablename__`, because the label is built
// from it. Nothing is deduplicated, so one table declared in two files yields its items twice.
CompletionItems complete_foreign_key_targets(const WorkspaceIndex& index, std::string_view prefix) {
    std::vector<CompletionItem> items;
    index.file_models.for_each([&](const std::string&, const std::vector<ModelInfo>& models) {
        for (const ModelInfo& model : models) {
            if (!model.tablename) continue;
            for (const auto& [name, column] : model.columns) {
                std::string label = *model.tablename + "." + name;
                // The prefix is compared with the whole "table.column" label. For example, "us"
                // keeps every column of the table "users", and "users.i" keeps "users.id".
                if (!std::string_view(label).starts_with(prefix)) continue;
                CompletionItem out = item(std::move(label), CompletionItemKind::Reference);
                out.detail = model.name + "." + name + " (" + format_python_type(column.py_type) + ")";
                items.push_back(std::move(out));
            }
        }
    });
    return none_if_empty(std::move(items));
}

CompletionItems complete_lazy_values(std::string_view prefix) { return value_items(LAZY_VALUES, prefix); }

// Cascade values are written as a comma-separated list. For the prefix "all, del", `rfind` finds
// the comma at 3, and the token " del" trims to "del", which matches "delete" and "delete-orphan".
// With no comma, the whole prefix is the token.
CompletionItems complete_cascade_values(std::string_view prefix) {
    const std::size_t comma = prefix.rfind(',');
    const std::string_view token =
        util::trim_white_space(comma == std::string_view::npos ? prefix : prefix.substr(comma + 1));
    return value_items(CASCADE_VALUES, token);
}

CompletionItems complete_back_populates(const WorkspaceIndex& index, const std::string& target,
                                        std::string_view prefix) {
    // An unknown target class gives none rather than an empty list.
    const std::optional<ModelInfo> model = lookup_model_record(index, target);
    if (!model) return std::nullopt;
    std::vector<CompletionItem> items;
    for (const auto& [name, relationship] : model->relationships) {
        if (!std::string_view(name).starts_with(prefix)) continue;
        CompletionItem out = item(name, CompletionItemKind::Field);
        out.detail = target + "." + name;
        items.push_back(std::move(out));
    }
    return none_if_empty(std::move(items));
}

// Each name is moved out of the key list into its item rather than copied.
CompletionItems complete_relationship_targets(const WorkspaceIndex& index, std::string_view prefix) {
    std::vector<CompletionItem> items;
    for (std::string& name : index.models_by_name.keys()) {
        if (!std::string_view(name).starts_with(prefix)) continue;
        items.push_back(item(std::move(name), CompletionItemKind::Class));
    }
    return none_if_empty(std::move(items));
}

// A table name equal to the prefix still passes. An empty prefix keeps every table.
std::optional<CompletionItem> next_table_name_item(std::string_view table, std::string_view prefix) {
    if (!table.starts_with(prefix)) return std::nullopt;
    return item(std::string(table), CompletionItemKind::Value);
}

CompletionItems complete_table_names(const WorkspaceIndex& index, std::string_view prefix) {
    std::vector<CompletionItem> items;
    for (const std::string& table : index.model_by_table.keys()) {
        if (std::optional<CompletionItem> out = next_table_name_item(table, prefix)) items.push_back(std::move(*out));
    }
    return none_if_empty(std::move(items));
}

CompletionItems collect_column_name_items(const ModelInfo& model, std::string_view prefix) {
    std::vector<CompletionItem> items;
    for (const auto& [name, column] : model.columns) {
        if (std::string_view(name).starts_with(prefix)) items.push_back(item(name, CompletionItemKind::Field));
    }
    return none_if_empty(std::move(items));
}

// Climbs from the cursor to the nearest enclosing `class_definition`, so in nested classes the
// innermost one wins. Reaching `module` first means the cursor is not in a class, and the result
// is none.
CompletionItems complete_table_arg_columns(const WorkspaceIndex& index, TSNode cursor, std::string_view text,
                                           std::string_view prefix) {
    std::optional<std::string> class_name;
    for (TSNode node = cursor; !ts_node_is_null(node); node = ts_node_parent(node)) {
        const std::string_view kind = parsing::node_kind(node);
        if (kind == "module") return std::nullopt;
        if (kind != "class_definition") continue;
        const std::optional<TSNode> name = parsing::child_by_field(node, "name");
        if (!name) return std::nullopt;
        class_name = std::string(parsing::node_text(*name, text));
        break;
    }
    // Also covers a climb that reaches the null parent without passing a class.
    if (!class_name) return std::nullopt;
    const std::optional<ModelInfo> model = lookup_model_record(index, *class_name);
    if (!model) return std::nullopt;
    std::vector<CompletionItem> items;
    for (const auto& [name, column] : model->columns) {
        if (!std::string_view(name).starts_with(prefix)) continue;
        CompletionItem out = item(name, CompletionItemKind::Field);
        out.detail = format_python_type(column.py_type);
        items.push_back(std::move(out));
    }
    return none_if_empty(std::move(items));
}

CompletionItems complete_relationship_keywords(std::string_view prefix) {
    return keyword_items(RELATIONSHIP_KWARGS, prefix);
}

CompletionItems complete_column_keywords(std::string_view prefix) { return keyword_items(COLUMN_KWARGS, prefix); }

// A `sort_text` of "0"+name for columns and "1"+name for relationships puts all columns before all
// relationships. Each group then sorts by name. Each item inserts "name=$1", which leaves the
// cursor after the "=".
CompletionItems complete_constructor_keywords(const WorkspaceIndex& index, const std::string& model_name,
                                              std::string_view prefix) {
    const std::optional<ModelInfo> model = lookup_model_record(index, model_name);
    if (!model) return std::nullopt;
    std::vector<CompletionItem> items;
    for (const auto& [name, column] : model->columns) {
        if (!std::string_view(name).starts_with(prefix)) continue;
        CompletionItem out = item(name, CompletionItemKind::Property);
        out.detail = format_python_type(column.py_type);
        out.sort_text = "0" + name;
        set_insert_text(out, name + "=$1");
        items.push_back(std::move(out));
    }
    for (const auto& [name, relationship] : model->relationships) {
        if (!std::string_view(name).starts_with(prefix)) continue;
        CompletionItem out = item(name, CompletionItemKind::Property);
        // A list relationship to Address shows as "list[Address]"; a scalar one shows as just
        // "Address".
        out.detail = relationship.is_list ? "list[" + relationship.target + "]" : relationship.target;
        out.sort_text = "1" + name;
        set_insert_text(out, name + "=$1");
        items.push_back(std::move(out));
    }
    return none_if_empty(std::move(items));
}

// Rows marked `module_only` are skipped inside a class body, and rows marked `class_only` are
// skipped outside one. A row matches on its key or its label. For example, "sai" reaches the "sa"
// row only through its label "saimport", while "sa" matches every row.
CompletionItems collect_snippet_items(std::string_view prefix, bool in_class_body) {
    std::vector<CompletionItem> items;
    for (const ScopedSnippet& row : SNIPPETS) {
        if (row.module_only && in_class_body) continue;
        if (row.class_only && !in_class_body) continue;
        if (!row.match_key.starts_with(prefix) && !row.label.starts_with(prefix)) continue;
        CompletionItem out = item(std::string(row.label), CompletionItemKind::Snippet);
        set_insert_text(out, std::string(row.body));
        items.push_back(std::move(out));
    }
    return none_if_empty(std::move(items));
}

}  // namespace tavrik::features
