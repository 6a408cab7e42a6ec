// The language server's two analysis passes: the first re-extracts one
// document into the index, the second reruns every rule over the workspace
// with the configured selection and "# noqa", storing and publishing each
// document's diagnostics.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "index/index.hpp"
#include "parsing/python.hpp"
#include "parsing/records.hpp"
#include "parsing/syntax_tree.hpp"
#include "parsing/workspace_classes.hpp"
#include "pipeline/document_check.hpp"
#include "util/diagnostic.hpp"

namespace tavrik::pipeline {

// What one text yields off the asynchronous threads.
struct FileAnalysis {
    std::optional<MigrationInfo> migration;
    std::vector<ModelInfo> models;  // in file order
    SyntaxTree tree;
    AliasTable type_aliases;  // the text's own aliases; empty without a model marker
    // The alias names its extraction looked up among other documents' ones.
    std::vector<std::string> aliases_read;
    // What the models still need from other files, parallel to `models`;
    // they are completed when they are stored.
    std::vector<parsing::PendingBases> pending;
    parsing::FileClasses classes;     // the text's classes as bases of other files
    std::vector<std::string> tables;  // its module-level `Table(...)` declarations
    parsing::TableNaming naming;      // what it tells of table names; settled with the bases
    std::vector<ModelInfo> declaring_classes;  // its classes that declare attributes for models
    parsing::FromImports imports;              // what its `from ... import` statements bind
    bool provisional = false;                  // see parsing::ParseResult
    // The index's FolderEnvironments::generation() when the migration was
    // placed (place_migration).
    uint64_t environments_seen = 0;
    // The class bodies read from the text, kept for its next text when asked.
    std::shared_ptr<const parsing::ClassBodies> bodies;
};

// Parses `text` and extracts models (model marker, or `model_file`: a class
// header names a class of the workspace; unless the text holds a migration:
// its classes are the script's own) and a migration (migration marker), as
// the text of the document `uri`: an alias it imports is the one of
// `snapshot` its import names. With `previous`, the parse reuses its tree. None when the parse
// yields no tree or the extraction fails. The models still lack what bases
// in other files give them.
// A raised `cancel` stops the parse; `errors` says what a reparse from
// `previous` does with a tree that has syntax errors. The class bodies
// `previous` kept are read again only where their text changed; with
// `keep_bodies` the analysis keeps this text's bodies for the next one.
std::optional<FileAnalysis> parse_and_extract_file(const std::string& text, const WorkspaceAliases& snapshot,
                                                   std::string_view uri, const ParsedText* previous = nullptr,
                                                   const parsing::CancelFlag* cancel = nullptr,
                                                   parsing::ErrorTrees errors = parsing::ErrorTrees::Settle,
                                                   bool keep_bodies = false, bool model_file = false);

// What `tree`, parsed from `text` within its budget, yields, as
// parse_and_extract_file would from the same parse. `reuse` lets the models'
// class bodies come from an earlier text of the document.
FileAnalysis extract_file_analysis(const std::string& text, SyntaxTree tree, const WorkspaceAliases& snapshot,
                                   std::string_view uri, parsing::BodyReuse reuse = {}, bool model_file = false);

// Tells the analysis's migration, if any, which Alembic environment it
// belongs to, from where the document `uri` lies on disk: what the index
// found for its folder before, else a look at the disk, so it runs off the
// asynchronous threads, beside the parse.
void place_migration(FileAnalysis& analysis, const std::string& uri, WorkspaceIndex& index);

// Runs work(0) .. work(count - 1) side by side and waits for all; false
// when they did not all run to their end.
using RunEach = std::function<bool(std::size_t count, std::function<void(std::size_t)> work)>;

// Where the passes deliver their results. Positions in what `publish`
// receives are byte columns; converting them is the receiver's business.
struct PassContext {
    SharedIndex index;
    // Hands one document's list to the client; returns once handed over.
    // `text` is the text the ranges belong to; null means the stored text.
    std::function<void(const std::string& uri, const std::vector<Diagnostic>& diagnostics, const std::string* text)>
        publish;
    // Asks the client to refresh its inlay hints; the outcome is not awaited.
    std::function<void()> refresh_inlay_hints;
    // Asks the client to pull its diagnostics again; null when it cannot be
    // asked. The outcome is not awaited.
    std::function<void()> refresh_diagnostics;
    // Whether the index still lacks files a scan is reading: a first pass
    // then leaves its document's list to the scan's second pass, since the
    // tables and classes the document names may not be in yet. Null: never.
    std::function<bool()> workspace_incomplete;
    // Runs `job` off the asynchronous threads and waits for it; false when
    // the job did not run to its end. Null runs the job in place. The job
    // owns what it touches: a wait that ends early leaves it running.
    std::function<bool(std::function<void()> job)> run_blocking;
    // Runs work(0) .. work(count - 1) side by side off the asynchronous
    // threads and waits for all; false when one threw or the server
    // stopped. Null runs them in place, in order.
    RunEach run_each;
};

// Stores what `analysis` found for `uri`: its aliases into the workspace
// table (the other documents that looked up one that changed are marked out
// of date) and the alias names it looked up, its classes, its models completed with the bases they name in
// other files as the index holds them now, its migration. The syntax tree, with `text` it was
// parsed from, is kept only while the editor has the document open; a
// closed document keeps none.
void store_file_analysis(WorkspaceIndex& index, const std::string& uri, FileAnalysis analysis,
                         std::shared_ptr<const std::string> text);

// The end of a first pass of the workspace scan: stores what `analysis`
// found in `text` (models not yet completed with their bases in other files
// are completed against the index's classes first) and republishes the
// document's stored diagnostics, or publishes an empty list when there is
// nothing (the parse failed), leaving the index as it was. Nothing is
// published once `text` is no longer the document's stored text.
void finish_pass1(const std::string& uri, std::optional<FileAnalysis> analysis, const PassContext& context,
                  std::shared_ptr<const std::string> text);

// The list of `uri` as the first pass computes it from the index as it is
// now (the rules over its models, the configured selection, the "# noqa" of
// `text`, null: of the stored text). The caller holds the read moment.
std::vector<Diagnostic> compute_document_list(const WorkspaceIndex& index, const std::string& uri,
                                              const std::string* text = nullptr);

// Stores the list of `uri`, computed under the index's updates() count
// `computed_at`; none for a list no later update makes older.
void store_document_list(WorkspaceIndex& index, const std::string& uri, std::vector<Diagnostic> list,
                         std::optional<uint64_t> computed_at);

// The list of `uri` as of now: the stored one while no update came since it
// was computed, else computed afresh; the stored one (empty) for a document
// whose text yielded no analysis. The caller holds the read moment.
std::vector<Diagnostic> present_document_list(const WorkspaceIndex& index, const std::string& uri);

// Re-extracts one document and publishes the findings of `text` computed
// afresh against the index, which are also stored as the document's list;
// an empty list when the parse fails, leaving the index as it was (and no
// tree of an older text kept). Does not store `text` in `file_texts`; once
// a newer text is stored there, the list is dropped, not stored or published.
// Once `superseded` is raised (a newer text of the document is on its way to
// a pass of its own) the pass does nothing more: it skips itself, stops its
// parse, stores and publishes nothing.
// With `errors` keeping the tree, a text with syntax errors is analysed from
// its reparsed tree as it comes, and the pass returns true: its results are
// provisional until run_pass1 runs again on the same text without it, which
// gives what `check` gives.
bool run_pass1(const std::string& uri, std::string text, const PassContext& context,
               std::shared_ptr<const parsing::CancelFlag> superseded = nullptr,
               parsing::ErrorTrees errors = parsing::ErrorTrees::Settle);

// Every rule over every indexed document, with the current configuration's
// selection and the "# noqa" comments of the stored texts, once the models
// that inherit from a class that changed are completed again; each document's
// list is stored and published once, unless the document's text changes
// meanwhile or its entries are not yet of its stored text (its own first
// pass publishes then). `aborted` is asked before each wait;
// once it answers true the pass stops, keeping what it stored and published
// so far.
void run_pass2_relink(const PassContext& context, bool refresh_inlay_hints,
                      const std::function<bool()>& aborted = {});

}  // namespace tavrik::pipeline
