// The classes every document offers as bases of models in other files, kept
// current one document at a time, and what completing each document's models
// with those bases took, so that the models follow when a class they inherit
// from changes, appears or goes.
#pragma once

#include <functional>
#include <map>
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
    using StoreModels = std::function<void(Models)>;

    // Replaces the classes `uri` offers (null: none). Every document whose
    // models looked up a name whose classes in `uri` are not what they were
    // is out of date from now on.
    void set_classes(const std::string& uri, parsing::FileClasses classes);

    // Completes `models` of `uri` with what the bases `pending` (parallel to
    // them; may be empty) name in other files, as the classes are now, keeps
    // what completing them again takes, and hands them to `store`; all in
    // one step, so no change of a class falls between the reading of the
    // classes and the storing of the models.
    void complete(const std::string& uri, Models models, std::vector<parsing::PendingBases> pending,
                  const StoreModels& store);

    // Forgets `uri`: its classes, as `set_classes` with none, and its models'
    // record; `drop` runs in the same step.
    void forget(const std::string& uri, const std::function<void()>& drop);

    // Completes again the models of every document out of date, each in one
    // step: `load` gives the models stored for it, `store` takes the new ones
    // when they differ. Returns the number of documents whose models changed.
    std::size_t complete_out_of_date(const std::function<std::optional<Models>(const std::string&)>& load,
                                     const std::function<void(const std::string&, Models)>& store);

    // Whether some document is out of date.
    bool any_out_of_date() const;

    // Reads the classes as they are now; they do not change during `read`.
    void read_classes(const std::function<void(const parsing::ClassIndex&)>& read) const;

private:
    // What completing the models of one document again takes.
    struct Record {
        std::vector<parsing::PendingBases> pending;  // parallel to the document's models
        // The model as its own file gives it, where completing it changed it;
        // otherwise the stored model is that already.
        std::vector<std::optional<ModelInfo>> own;
        std::set<std::string> names;  // every class name the completion looked up
    };

    // Completes `models` against the classes, filling `record` (unlocked).
    void complete_locked(const std::string& uri, Models& models, Record& record) const;
    // Replaces the record of `uri` (none: takes it away) and the name entries it owns.
    void set_record(const std::string& uri, std::optional<Record> record);
    // Puts out of date the documents that looked up a name whose classes
    // differ between `before` and `after`.
    void mark_dependents(const parsing::FileClasses& before, const parsing::FileClasses& after);

    mutable std::mutex mutex_;
    parsing::ClassIndex classes_;
    std::map<std::string, Record> records_;
    std::map<std::string, std::set<std::string>> dependents_;  // class name -> documents that looked it up
    std::set<std::string> out_of_date_;
};

}  // namespace tavrik
