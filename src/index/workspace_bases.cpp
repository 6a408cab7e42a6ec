#include "index/workspace_bases.hpp"

#include <string_view>
#include <utility>

namespace tavrik {

namespace {

// A lookup that notes every class name asked for on the way to `inner`.
class NotingLookup : public parsing::ClassLookup {
public:
    NotingLookup(const parsing::ClassLookup& inner, std::set<std::string>& names) : inner_(inner), names_(names) {}

    std::optional<parsing::FoundClass> find(const parsing::BaseRef& ref, std::string_view from_uri) const override {
        names_.insert(ref.name);
        return inner_.find(ref, from_uri);
    }

private:
    const parsing::ClassLookup& inner_;
    std::set<std::string>& names_;
};

using ClassesByName = std::map<std::string_view, std::vector<const parsing::WorkspaceClass*>>;

ClassesByName by_name(const parsing::FileClasses& classes) {
    ClassesByName out;
    if (!classes) return out;
    for (const parsing::WorkspaceClass& cls : *classes) out[cls.name].push_back(&cls);
    return out;
}

bool same_classes(const std::vector<const parsing::WorkspaceClass*>& a,
                  const std::vector<const parsing::WorkspaceClass*>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!(*a[i] == *b[i])) return false;
    }
    return true;
}

bool names_other_files(const std::vector<parsing::PendingBases>& pending) {
    for (const parsing::PendingBases& p : pending) {
        if (!p.bases.empty()) return true;
    }
    return false;
}

}  // namespace

void WorkspaceBases::mark_dependents(const parsing::FileClasses& before, const parsing::FileClasses& after) {
    if (before == after) return;
    const ClassesByName old_classes = by_name(before);
    const ClassesByName new_classes = by_name(after);
    const auto mark = [this](std::string_view name) {
        const auto it = dependents_.find(std::string(name));
        if (it != dependents_.end()) out_of_date_.insert(it->second.begin(), it->second.end());
    };
    static const std::vector<const parsing::WorkspaceClass*> none;
    for (const auto& [name, classes] : old_classes) {
        const auto now = new_classes.find(name);
        if (!same_classes(classes, now == new_classes.end() ? none : now->second)) mark(name);
    }
    for (const auto& [name, classes] : new_classes) {
        if (!old_classes.contains(name)) mark(name);
    }
}

void WorkspaceBases::set_classes(const std::string& uri, parsing::FileClasses classes) {
    std::lock_guard lock(mutex_);
    mark_dependents(classes_.classes_of(uri), classes);
    classes_.add(uri, std::move(classes));
}

parsing::TableNaming WorkspaceBases::complete_locked(const std::string& uri, Models& models, Record& record) const {
    const NotingLookup lookup(classes_, record.names);
    record.own.assign(models.size(), std::nullopt);
    for (std::size_t i = 0; i < models.size() && i < record.pending.size(); ++i) {
        if (record.pending[i].bases.empty()) continue;
        ModelInfo own = models[i];
        parsing::inherit_workspace_bases(models[i], record.pending[i], uri, lookup);
        if (!(models[i] == own)) record.own[i] = std::move(own);
    }
    parsing::TableNaming settled = record.naming;
    parsing::settle_table_naming(settled, models, uri, lookup);
    record.unread_names = settled.unread_names;
    return settled;
}

void WorkspaceBases::set_record(const std::string& uri, std::optional<Record> record) {
    if (const auto old = records_.find(uri); old != records_.end()) {
        for (const std::string& name : old->second.names) {
            const auto it = dependents_.find(name);
            if (it == dependents_.end()) continue;
            it->second.erase(uri);
            if (it->second.empty()) dependents_.erase(it);
        }
        records_.erase(old);
    }
    if (!record) return;
    for (const std::string& name : record->names) dependents_[name].insert(uri);
    records_.emplace(uri, std::move(*record));
}

void WorkspaceBases::complete(const std::string& uri, Models models, std::vector<parsing::PendingBases> pending,
                              parsing::TableNaming naming, const StoreModels& store) {
    std::lock_guard lock(mutex_);
    out_of_date_.erase(uri);
    if (!names_other_files(pending) && naming.pending.empty()) {
        // Nothing of another file is looked up: nothing to redo later.
        set_record(uri, std::nullopt);
        parsing::settle_table_naming(naming, models, uri, classes_);
        store(std::move(models), naming);
        return;
    }
    Record record;
    record.pending = std::move(pending);
    record.naming = std::move(naming);
    const parsing::TableNaming settled = complete_locked(uri, models, record);
    set_record(uri, std::move(record));
    store(std::move(models), settled);
}

void WorkspaceBases::forget(const std::string& uri, const std::function<void()>& drop) {
    std::lock_guard lock(mutex_);
    mark_dependents(classes_.classes_of(uri), nullptr);
    classes_.remove(uri);
    set_record(uri, std::nullopt);
    out_of_date_.erase(uri);
    drop();
}

std::size_t WorkspaceBases::complete_out_of_date(
    const std::function<std::optional<Models>(const std::string&)>& load,
    const std::function<void(const std::string&, Models, const parsing::TableNaming&)>& store) {
    std::set<std::string> due;
    {
        std::lock_guard lock(mutex_);
        due.swap(out_of_date_);
    }
    std::size_t changed = 0;
    // One document at a time, so first passes of other documents go on
    // between them.
    for (const std::string& uri : due) {
        std::lock_guard lock(mutex_);
        const auto it = records_.find(uri);
        if (it == records_.end()) continue;
        const std::optional<Models> stored = load(uri);
        if (!stored || stored->size() != it->second.own.size()) continue;
        Models models;
        models.reserve(stored->size());
        for (std::size_t i = 0; i < stored->size(); ++i) models.push_back(it->second.own[i] ? *it->second.own[i] : (*stored)[i]);
        Record record;
        record.pending = it->second.pending;
        record.naming = it->second.naming;
        const bool unread_before = it->second.unread_names;
        const parsing::TableNaming settled = complete_locked(uri, models, record);
        set_record(uri, std::move(record));
        if (models == *stored && settled.unread_names == unread_before) continue;
        store(uri, std::move(models), settled);
        ++changed;
    }
    return changed;
}

void WorkspaceBases::read_classes(const std::function<void(const parsing::ClassIndex&)>& read) const {
    std::lock_guard lock(mutex_);
    read(classes_);
}

}  // namespace tavrik
