/*
 * Renders one model as a Markdown card: a bold class title, a rule, then a two-column table whose
 * rows are filled by columns_cell and relations_cell. The cells count members, list a capped
 * number of names, and add badges for primary, unique and foreign-key columns. Relationship
 * targets are checked against the index so unresolved ones can be marked. join_list is the shared
 * joiner that caps every list.
 */
#include "features/model_card.hpp"

#include <cstddef>
#include <string_view>
#include <vector>

#include "index/model_lookups.hpp"

namespace tavrik::features {

namespace {

// Caps on how many names a cell lists; whatever lies past a cap is summed up as "… +N more".
constexpr std::size_t kShownColumnNames = 12;
constexpr std::size_t kShownRelationships = 3;
constexpr std::string_view kBadgeSeparator = "  \u00b7  ";  // two blanks, a middle dot, two blanks

std::vector<std::string> primary_key_column_names(const ModelInfo& model) {
    std::vector<std::string> names;
    for (const auto& [name, column] : model.columns) {
        if (column.args.primary_key) names.push_back(name);
    }
    return names;
}

// A primary key is unique anyway; it keeps only its pk badge.
std::vector<std::string> unique_column_names(const ModelInfo& model) {
    std::vector<std::string> names;
    for (const auto& [name, column] : model.columns) {
        if (column.args.unique && !column.args.primary_key) names.push_back(name);
    }
    return names;
}

// Example: 14 columns, with pk id, unique email and two foreign keys, give "14  ·  pk id  ·
// unique email  ·  2 fk  —  ", then the first 12 names and " … +2 more". A model with no columns
// gives just "0".
std::string columns_cell(const ModelInfo& model) {
    std::vector<std::string> badges;
    for (const std::string& name : primary_key_column_names(model)) badges.push_back("pk " + name);
    for (const std::string& name : unique_column_names(model)) badges.push_back("unique " + name);
    std::size_t foreign_keys = 0;
    for (const auto& entry : model.columns) {
        if (entry.second.args.foreign_key) ++foreign_keys;
    }
    if (foreign_keys > 0) badges.push_back(std::to_string(foreign_keys) + " fk");

    std::string badge_text;
    // The leading separator parts the badges from the count; the limit is the list's own size, so
    // no badge is dropped.
    if (!badges.empty()) badge_text = std::string(kBadgeSeparator) + join_list(badges, kBadgeSeparator, badges.size());

    std::vector<std::string> names;
    names.reserve(model.columns.size());
    for (const auto& entry : model.columns) names.push_back(entry.first);
    const std::size_t n = names.size();
    std::string names_text = join_list(names, ", ", kShownColumnNames);
    if (n > kShownColumnNames) {
        names_text += " \u2026 +" + std::to_string(n - kShownColumnNames) + " more";
    }

    const std::string count = std::to_string(n);
    // With no names there is nothing to put after the dash, so the dash is left out.
    if (names_text.empty()) return count + badge_text;
    return count + badge_text + "  \u2014  " + names_text;
}

std::string relations_cell(const ModelInfo& model, const WorkspaceIndex& index) {
    std::vector<std::string> entries;
    for (const auto& [name, relationship] : model.relationships) {
        // Checked before an entry is built, so at most three entries are built, while the count
        // below still covers every relationship.
        if (entries.size() == kShownRelationships) break;
        std::string target = relationship.target;
        if (!names_some_model(index, relationship.target)) target += " *(unresolved)*";
        std::string shown = relationship.is_list ? "list[" + target + "]" : "\u2192 " + target;
        entries.push_back("`" + name + "` " + shown);
    }
    const std::size_t r = model.relationships.size();
    std::string list = join_list(entries, kBadgeSeparator, entries.size());
    // Example: five relationships show three entries, then "  … +2 more".
    if (r > kShownRelationships) list += "  \u2026 +" + std::to_string(r - kShownRelationships) + " more";
    return std::to_string(r) + std::string(kBadgeSeparator) + list;
}

}  // namespace

std::string join_list(const std::vector<std::string>& parts, std::string_view separator, std::size_t limit) {
    std::string out;
    // A limit of zero or an empty list gives the empty string; no separator leads or trails.
    for (std::size_t i = 0; i < parts.size() && i < limit; ++i) {
        if (i > 0) out += separator;
        out += parts[i];
    }
    return out;
}

std::string render_model_summary(const ModelInfo& model, const WorkspaceIndex& index) {
    // Values go in by concatenation: model texts are never read as templates.
    std::string card = "**class " + model.name + "(Base)** *(model)*\n\n---\n";
    // A Markdown table needs a header row, so an empty one comes first, then the alignment row.
    card += "| | |\n|---|---|\n";
    if (model.tablename) {
        card += "| table | `" + *model.tablename + "` |\n";
    } else {
        card += "| table | \u2014 *(no __tablename__)* |\n";
    }
    card += "| columns | " + columns_cell(model) + " |\n";
    // The relations row appears only when the model has relationships; the table and columns rows
    // are always there.
    if (!model.relationships.empty()) card += "| relations | " + relations_cell(model, index) + " |\n";
    if (model.docstring) card += "| doc | " + *model.docstring + " |\n";
    return card;
}

}  // namespace tavrik::features
