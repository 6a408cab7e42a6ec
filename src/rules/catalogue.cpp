#include "rules/catalogue.hpp"

namespace tavrik::rules {

Diagnostic make_diagnostic(std::string code, int severity, std::string message, const NodeRange& range) {
    Diagnostic d;
    d.range = Range::from(range);
    d.severity = static_cast<Severity>(severity);
    d.code = std::move(code);
    d.message = std::move(message);
    return d;
}

std::string fill_template(std::string_view tmpl, std::initializer_list<std::string_view> args) {
    std::string out;
    out.reserve(tmpl.size() + 32);
    auto next = args.begin();
    std::size_t i = 0;
    while (i < tmpl.size()) {
        if (next != args.end() && tmpl.compare(i, 2, "{}") == 0) {
            out.append(*next++);
            i += 2;
        } else {
            out.push_back(tmpl[i++]);
        }
    }
    return out;
}

std::optional<ModelInfo> lookup_model_record(const WorkspaceIndex& index, const std::string& class_name) {
    std::optional<ModelInfo> found;
    with_model_record(index, class_name, [&found](const ModelInfo& m) { found = m; });
    return found;
}

std::optional<std::string> model_table_name(const WorkspaceIndex& index, const std::string& class_name) {
    std::optional<std::string> table;
    with_model_record(index, class_name, [&table](const ModelInfo& m) { table = m.tablename; });
    return table;
}

std::optional<std::string> fk_target_class(const WorkspaceIndex& index, const std::string& table) {
    if (auto cls = index.model_by_table.get(table)) return cls;
    if (index.models_by_name.contains(table)) return table;
    return std::nullopt;
}

}  // namespace tavrik::rules
