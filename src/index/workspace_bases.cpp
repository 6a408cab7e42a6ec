/*
 * Tracks which class names each document's model completion looked up, so that when another
 * document's classes change, the documents that depend on them are marked out of date and
 * completed again. `set_classes` and `forget` compare a file's old and new classes name by name,
 * raise a version counter and mark dependents. `complete` does the first completion and keeps a
 * `Record` of what redoing it needs. `complete_out_of_date` takes the out-of-date set and redoes
 * each document from its stored models. A result is kept only if the record's stamp still matches
 * and no looked-up name changed after the version it read. One mutex guards all shared maps.
 */
#include "index/workspace_bases.hpp"

#include <string_view>
#include <utility>

namespace tavrik {

namespace {

// A lookup that notes every class name asked for on the way to `inner`.
class NotingLookup : public parsing::ClassLookup {
public:
    NotingLookup(const parsing::ClassLookup& inner, std::set<std::string>& names) : inner_(inner), names_(names) {}

    // The name is noted before the inner lookup runs, so it is recorded even when nothing is
    // found; a class that later appears under that name then still marks this document.
    std::optional<parsing::FoundClass> find(const parsing::BaseRef& ref, std::string_view from_uri) const override {
        names_.insert(ref.name);
        return inner_.find(ref, from_uri);
    }

private:
    const parsing::ClassLookup& inner_;
    std::set<std::string>& names_;
};

using ClassesByName = std::map<std::string_view, std::vector<const parsing::WorkspaceClass*>>;

// Groups a file's classes by name, keeping file order within a name; a null `FileClasses` gives an
// empty map. The keys are views into the classes' names, so the map must not outlive `classes`.
ClassesByName by_name(const parsing::FileClasses& classes) {
    ClassesByName out;
    if (!classes) return out;
    for (const parsing::WorkspaceClass& cls : *classes) out[cls.name].push_back(&cls);
    return out;
}

// Equal only when both lists have the same length and pairwise-equal classes in the same order, so
// reordering two same-named classes counts as a change.
bool same_classes(const std::vector<const parsing::WorkspaceClass*>& a,
                  const std::vector<const parsing::WorkspaceClass*>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!(*a[i] == *b[i])) return false;
    }
    return true;
}

// True when any model has at least one base still to be found in another file.
bool names_other_files(const std::vector<parsing::PendingBases>& pending) {
    for (const parsing::PendingBases& p : pending) {
        if (!p.bases.empty()) return true;
    }
    return false;
}

}  // namespace

// Every name whose classes differ gets the new version in `changed_at_`, which lets
// `keep_completion` reject a completion that read an older version. A name present only before is
// compared with an empty list and so is always marked. For example, removing class `Base` marks
// every document whose recorded names include `Base`.
void WorkspaceBases::mark_dependents(const parsing::FileClasses& before, const parsing::FileClasses& after) {
    if (before == after) return;
    const ClassesByName old_classes = by_name(before);
    const ClassesByName new_classes = by_name(after);
    ++classes_version_;
    const auto mark = [this](std::string_view name) {
        // `changed_at_` has a transparent comparator, so the view can be looked up without
        // building a string; one is built only when the name is new.
        if (const auto at = changed_at_.find(name); at != changed_at_.end()) {
            at->second = classes_version_;
        } else {
            changed_at_.emplace(name, classes_version_);
        }
        // `dependents_` uses the default comparator, so its key must be a real string.
        const auto it = dependents_.find(std::string(name));
        if (it != dependents_.end()) out_of_date_.insert(it->second.begin(), it->second.end());
    };
    // Stands in for a name that no longer exists after the change; a non-empty old list never
    // equals it.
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
    // The old classes must be read before `add` replaces them, and both steps run under the lock
    // so no completion reads the classes between them.
    mark_dependents(classes_.classes_of(uri), classes);
    classes_.add(uri, std::move(classes));
}

parsing::TableNaming WorkspaceBases::complete_locked(const std::string& uri, Models& models, Record& record) const {
    // Every name looked up in this call, including those looked up by `settle_table_naming`, ends
    // up in `record.names`; `set_record` then turns these into dependencies.
    const NotingLookup lookup(classes_, record.names);
    record.own.clear();
    record.own.resize(models.size());
    // Bounding by both sizes allows a pending list shorter than the models; models past its end
    // keep no own copy.
    for (std::size_t i = 0; i < models.size() && i < record.pending.size(); ++i) {
        if (record.pending[i].bases.empty()) continue;
        // The copy is taken before inheritance and kept only if inheritance changed the model, so
        // `complete_again` can restart from the file's own model instead of an already completed
        // one.
        ModelInfo own = models[i];
        parsing::inherit_workspace_bases(models[i], record.pending[i], uri, lookup);
        if (!(models[i] == own)) record.own[i] = std::make_unique<const ModelInfo>(std::move(own));
    }
    // Settles a copy, leaving `record.naming` unsettled for the next completion.
    parsing::TableNaming settled = record.naming;
    parsing::settle_table_naming(settled, models, uri, lookup);
    record.unread_names = settled.unread_names;
    record.derived_tables = settled.derived_tables;
    record.unread_roots = settled.unread_roots;
    return settled;
}

void WorkspaceBases::set_record(const std::string& uri, std::optional<Record> record) {
    // Removes the old record's names from `dependents_`, erasing sets that become empty, so every
    // key in `dependents_` has at least one document.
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
    // A fresh stamp on every replacement means a `Completion` started from an earlier record no
    // longer matches it.
    record->stamp = ++last_stamp_;
    for (const std::string& name : record->names) dependents_[name].insert(uri);
    records_.emplace(uri, std::move(*record));
}

void WorkspaceBases::complete(const std::string& uri, Models models, std::vector<parsing::PendingBases> pending,
                              parsing::TableNaming naming, const StoreModels& store) {
    std::lock_guard lock(mutex_);
    // A fresh completion makes any queued redo of this document unnecessary.
    out_of_date_.erase(uri);
    if (!names_other_files(pending) && naming.pending.empty() && naming.own_key_classes.empty()) {
        // Nothing of another file is looked up: nothing to redo later.
        set_record(uri, std::nullopt);
        // Settled directly against `classes_`: no names are recorded, so no class change marks
        // this document.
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
    // While marking, this document's own record still exists, so it may add `uri` itself to
    // `out_of_date_`; the erase after `set_record` clears that.
    mark_dependents(classes_.classes_of(uri), nullptr);
    classes_.remove(uri);
    set_record(uri, std::nullopt);
    out_of_date_.erase(uri);
    drop();
}

std::optional<WorkspaceBases::Completion> WorkspaceBases::complete_again(
    const std::string& uri, const std::function<std::optional<Models>(const std::string&)>& load) const {
    std::lock_guard lock(mutex_);
    const auto it = records_.find(uri);
    if (it == records_.end()) return std::nullopt;
    const Record& kept = it->second;
    const std::optional<Models> stored = load(uri);
    // A count that differs from `own` means the stored models are not the ones the record was
    // built from, so nothing is redone.
    if (!stored || stored->size() != kept.own.size()) return std::nullopt;
    Completion done;
    done.stamp = kept.stamp;
    done.classes_seen = classes_version_;
    done.models.reserve(stored->size());
    // Where completion had changed a model, it restarts from the file's own copy; otherwise the
    // stored model is already the file's own.
    for (std::size_t i = 0; i < stored->size(); ++i) done.models.push_back(kept.own[i] ? *kept.own[i] : (*stored)[i]);
    done.record.pending = kept.pending;
    done.record.naming = kept.naming;
    done.settled = complete_locked(uri, done.models, done.record);
    // Counts as changed when the models or any of the three settled fields differ from what was
    // last stored.
    done.changed = !(done.models == *stored) || done.settled.unread_names != kept.unread_names ||
                   done.settled.derived_tables != kept.derived_tables || done.settled.unread_roots != kept.unread_roots;
    return done;
}

bool WorkspaceBases::keep_completion(const std::string& uri, Completion& done) {
    const auto it = records_.find(uri);
    // Stored anew or forgotten meanwhile: its own completion is the newer one.
    if (it == records_.end() || it->second.stamp != done.stamp) return false;
    for (const std::string& name : done.record.names) {
        const auto at = changed_at_.find(name);
        // A looked-up name changed after the version this completion read, so its result may be
        // stale: the document is queued again instead of kept.
        if (at != changed_at_.end() && at->second > done.classes_seen) {
            out_of_date_.insert(uri);
            return false;
        }
    }
    set_record(uri, std::move(done.record));
    return true;
}

std::size_t WorkspaceBases::complete_out_of_date(
    const std::function<std::optional<Models>(const std::string&)>& load,
    const std::function<void(const std::function<void()>&)>& exclusive,
    const std::function<void(const std::string&, Models, const parsing::TableNaming&)>& store) {
    std::set<std::string> due;
    {
        std::lock_guard lock(mutex_);
        // The swap takes the whole set and leaves `out_of_date_` empty, so documents marked during
        // this pass wait for the next pass.
        due.swap(out_of_date_);
    }
    std::size_t changed = 0;
    // One document at a time, and only the keeping of its result in the
    // caller's exclusive step, so first passes and requests go on between
    // and beside the completions.
    for (const std::string& uri : due) {
        std::optional<Completion> done = complete_again(uri, load);
        if (!done) continue;
        // An unchanged result is still kept, to refresh the record's names, copies and stamp, and
        // needs no exclusive step because nothing is stored.
        if (!done->changed) {
            std::lock_guard lock(mutex_);
            keep_completion(uri, *done);
            continue;
        }
        exclusive([&] {
            std::lock_guard lock(mutex_);
            // Checked again inside the exclusive step, because a `complete`, `forget` or class
            // change may have run since `complete_again` released the lock.
            if (!keep_completion(uri, *done)) return;
            store(uri, std::move(done->models), done->settled);
            ++changed;
        });
    }
    return changed;
}

void WorkspaceBases::read_classes(const std::function<void(const parsing::ClassIndex&)>& read) const {
    std::lock_guard lock(mutex_);
    read(classes_);
}

}  // namespace tavrik
