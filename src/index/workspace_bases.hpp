// The classes every document offers as bases of models in other files, kept
// current one document at a time, and what completing each document's models
// with those bases took, so that the models follow when a class they inherit
// from changes, appears or goes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "parsing/records.hpp"
#include "parsing/workspace_classes.hpp"

namespace tavrik {

class WorkspaceBases {
public:
    using Models = std::vector<ModelInfo>;
    // The models completed, and what the document tells of table names
    // settled against the same classes.
    using StoreModels = std::function<void(Models, const parsing::TableNaming&)>;

    // Replaces the classes `uri` offers (null: none). Every document whose
    // models looked up a name whose classes in `uri` are not what they were
    // is out of date from now on.
    void set_classes(const std::string& uri, parsing::FileClasses classes);

    // Completes `models` of `uri` with what the bases `pending` (parallel to
    // them; may be empty) name in other files, as the classes are now,
    // settles `naming` against the same classes, keeps what doing both again
    // takes, and hands the results to `store`; all in one step, so no change
    // of a class falls between the reading of the classes and the storing.
    void complete(const std::string& uri, Models models, std::vector<parsing::PendingBases> pending,
                  parsing::TableNaming naming, const StoreModels& store);

    // Forgets `uri`: its classes, as `set_classes` with none, and its models'
    // record; `drop` runs in the same step.
    void forget(const std::string& uri, const std::function<void()>& drop);

    // Completes again the models of every document out of date, one document
    // at a time: `load` gives the models stored for it. Each is completed
    // under this object's lock alone; `exclusive` runs what it is given in
    // the short step that keeps the result, where `store` takes the new
    // models and the table naming settled again when either differs. A
    // document stored anew meanwhile keeps its own completion; one whose
    // classes changed meanwhile stays out of date. Returns the number of
    // documents that changed.
    std::size_t complete_out_of_date(
        const std::function<std::optional<Models>(const std::string&)>& load,
        const std::function<void(const std::function<void()>&)>& exclusive,
        const std::function<void(const std::string&, Models, const parsing::TableNaming&)>& store);

    // Reads the classes as they are now; they do not change during `read`.
    void read_classes(const std::function<void(const parsing::ClassIndex&)>& read) const;

private:
    // What completing the models of one document again takes.
    struct Record {
        std::vector<parsing::PendingBases> pending;  // parallel to the document's models
        // The model as its own file gives it, where completing it changed it;
        // otherwise the stored model is that already. Held apart, as most
        // are none: every dependent of the workspace keeps this list.
        std::vector<std::unique_ptr<const ModelInfo>> own;
        std::set<std::string> names;  // every class name the completion looked up
        parsing::TableNaming naming;  // as the file gives it, not yet settled
        bool unread_names = false;    // as last settled
        std::vector<std::string> derived_tables;  // as last settled
        std::vector<std::string> unread_roots;    // as last settled
        uint64_t stamp = 0;           // tells this record from the ones before and after it
    };

    // One document's models completed again, not yet kept.
    struct Completion {
        Record record;
        Models models;
        parsing::TableNaming settled;
        bool changed = false;      // differs from what is stored
        uint64_t stamp = 0;        // of the record it started from
        uint64_t classes_seen = 0;  // the classes' version it read
    };

    // Completes `models` against the classes and settles the record's table
    // naming, filling `record` (unlocked). Returns the settled naming.
    parsing::TableNaming complete_locked(const std::string& uri, Models& models, Record& record) const;
    // Replaces the record of `uri` (none: takes it away) and the name entries it owns.
    void set_record(const std::string& uri, std::optional<Record> record);
    // Completes the stored models of `uri` again (locks); none when it has no
    // record or its stored models are not the record's.
    std::optional<Completion> complete_again(
        const std::string& uri, const std::function<std::optional<Models>(const std::string&)>& load) const;
    // Keeps `done` as the record of `uri` (locked) unless the record it
    // started from was replaced, or a class it looked up changed since it
    // read them (then `uri` stays out of date).
    bool keep_completion(const std::string& uri, Completion& done);
    // Puts out of date the documents that looked up a name whose classes
    // differ between `before` and `after`.
    void mark_dependents(const parsing::FileClasses& before, const parsing::FileClasses& after);

    mutable std::mutex mutex_;
    parsing::ClassIndex classes_;
    std::map<std::string, Record> records_;
    std::map<std::string, std::set<std::string>> dependents_;  // class name -> documents that looked it up
    std::set<std::string> out_of_date_;
    // The classes' version, one more at each change, and the version at
    // which the classes of each name last changed.
    uint64_t classes_version_ = 0;
    std::map<std::string, uint64_t, std::less<>> changed_at_;
    uint64_t last_stamp_ = 0;
};

}  // namespace tavrik
