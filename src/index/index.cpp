#include "index/index.hpp"

#include <algorithm>

#include <uriparser/Uri.h>

namespace tavrik {

SharedIndex new_workspace_index() { return std::make_shared<WorkspaceIndex>(); }

namespace {

void drop_model_names(WorkspaceIndex& index, const std::vector<ModelInfo>& models) {
    for (const ModelInfo& m : models) {
        index.models_by_name.remove(m.name);
        if (m.tablename) index.model_by_table.remove(*m.tablename);
    }
}

}  // namespace

void index_file_models(WorkspaceIndex& index, const std::string& uri, std::vector<ModelInfo> models) {
    // The old list is read under its guard; the removals touch other maps only.
    index.file_models.with(uri, [&](const std::vector<ModelInfo>& old) { drop_model_names(index, old); });
    for (const ModelInfo& m : models) {
        index.models_by_name.insert(m.name, ModelLocation{uri, m.name, m.name_range});
        if (m.tablename) index.model_by_table.insert(*m.tablename, m.name);
    }
    index.file_models.insert(uri, std::move(models));
}

void index_file_migrations(WorkspaceIndex& index, const std::string& uri, MigrationInfo migration) {
    index.file_migrations.with(uri, [&](const MigrationInfo& old) {
        if (old.revision) index.migration_by_revision.remove(*old.revision);
    });
    if (migration.revision) index.migration_by_revision.insert(*migration.revision, uri);
    index.file_migrations.insert(uri, std::move(migration));
}

void index_file_classes(WorkspaceIndex& index, const std::string& uri, parsing::FileClasses classes) {
    index.file_classes.insert(uri, std::move(classes));
}

void index_file_tables(WorkspaceIndex& index, const std::string& uri, std::vector<std::string> tables) {
    index.file_tables.with(uri, [&](const std::vector<std::string>& old) {
        for (const std::string& table : old) index.declared_tables.remove(table);
    });
    for (const std::string& table : tables) index.declared_tables.insert(table, uri);
    index.file_tables.insert(uri, std::move(tables));
}

bool is_known_table(const WorkspaceIndex& index, const std::string& table) {
    return index.model_by_table.contains(table) || index.declared_tables.contains(table);
}

void remove_file_from_index(WorkspaceIndex& index, const std::string& uri) {
    if (auto models = index.file_models.remove(uri)) drop_model_names(index, *models);
    index.file_texts.remove(uri);
    index.file_trees.remove(uri);
    index.reparse_bases.remove(uri);
    if (auto migration = index.file_migrations.remove(uri)) {
        if (migration->revision) index.migration_by_revision.remove(*migration->revision);
    }
    index.file_diagnostics.remove(uri);
    index.file_classes.remove(uri);
    if (auto tables = index.file_tables.remove(uri)) {
        for (const std::string& table : *tables) index.declared_tables.remove(table);
    }
}

AliasTable snapshot_type_aliases(const WorkspaceIndex& index) {
    AliasTable out;
    index.type_aliases.for_each([&](const std::string& name, const AliasColumnArgs& args) { out.emplace(name, args); });
    return out;
}

parsing::ClassIndex snapshot_workspace_classes(const WorkspaceIndex& index) {
    // Documents in byte order, so the index reads alike however the map is laid out.
    std::vector<std::pair<std::string, parsing::FileClasses>> files;
    index.file_classes.for_each(
        [&](const std::string& uri, const parsing::FileClasses& classes) { files.emplace_back(uri, classes); });
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    parsing::ClassIndex out;
    for (auto& [uri, classes] : files) out.add(uri, std::move(classes));
    return out;
}

namespace {

bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

}  // namespace

std::optional<std::string> path_to_file_uri(const std::filesystem::path& path) {
    std::filesystem::path absolute = path;
    if (path.native().empty() || path.native().front() != '/') {
        std::error_code ec;
        absolute = std::filesystem::canonical(path, ec);
        if (ec) return std::nullopt;
    }
    static const char* hex = "0123456789ABCDEF";
    std::string uri = "file://";
    for (unsigned char c : absolute.native()) {
        if (is_unreserved(c) || c == '/') {
            uri.push_back(static_cast<char>(c));
        } else {
            uri.push_back('%');
            uri.push_back(hex[c >> 4]);
            uri.push_back(hex[c & 0xF]);
        }
    }
    return uri;
}

std::optional<std::filesystem::path> file_uri_to_path(const std::string& uri) {
    if (uri.rfind("file:", 0) != 0) return std::nullopt;
    UriUriA parsed;
    const char* error_pos = nullptr;
    if (uriParseSingleUriA(&parsed, uri.c_str(), &error_pos) != URI_SUCCESS) return std::nullopt;
    uriFreeUriMembersA(&parsed);
    std::string buffer(uri.size() + 1, '\0');
    if (uriUriStringToUnixFilenameA(uri.c_str(), buffer.data()) != URI_SUCCESS) return std::nullopt;
    buffer.resize(std::char_traits<char>::length(buffer.c_str()));
    if (buffer.empty() || buffer.front() != '/') return std::nullopt;
    return std::filesystem::path(buffer);
}

}  // namespace tavrik
