// A workspace index built from Python snippets the way the scan stores files:
// text, tree, models, and the migration when the text holds one.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "alembic/extractor.hpp"
#include "index/index.hpp"
#include "parsing/extractor.hpp"
#include "parsing/python.hpp"

namespace tavrik::testing {

struct WorkspaceFile {
    std::string uri;
    std::string text;
};

// Every file's aliases are known before any file's models are extracted.
inline SharedIndex index_workspace(const std::vector<WorkspaceFile>& files) {
    SharedIndex index = new_workspace_index();
    std::vector<SyntaxTree> trees;
    for (const WorkspaceFile& file : files) {
        trees.push_back(parsing::parse_python(file.text));
        AliasTable aliases = parsing::collect_file_type_aliases(file.text, trees.back());
        index_file_aliases(*index, file.uri, aliases);
    }
    // The workspace's aliases are few and alike in these tests: any definition serves.
    const parsing::AliasLookup aliases = [&index](const std::string& name,
                                                  const std::string&) -> std::optional<AliasColumnArgs> {
        std::optional<std::map<std::string, AliasColumnArgs>> definitions = index->type_aliases.get(name);
        if (!definitions || definitions->empty()) return std::nullopt;
        return definitions->begin()->second;
    };
    for (std::size_t i = 0; i < files.size(); ++i) {
        const WorkspaceFile& file = files[i];
        std::vector<ModelInfo> models = parsing::parse_python_file(file.text, trees[i], aliases);
        std::optional<MigrationInfo> migration = alembic::extract_migration(file.text, trees[i]);
        index->file_texts.insert(file.uri, file.text);
        index->file_trees.insert(file.uri, trees[i]);
        index_file_models(*index, file.uri, std::move(models));
        if (migration) index_file_migrations(*index, file.uri, std::move(*migration));
    }
    return index;
}

}  // namespace tavrik::testing
