// The classes of the workspace that models of other files name as bases, and
// the completion of a model with what such bases contribute.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "parsing/records.hpp"

namespace tavrik::parsing {

// A superclass that no class of its own file defines, to be found among the
// classes of the other files.
struct BaseRef {
    std::string name;    // the name the class is defined under
    // The module the name is imported from as written (relative ones keep
    // their dots); empty when only a star import can have brought it in.
    std::string module;
    NodeRange range;     // the superclass entry in the header of the class that names it
    bool same_file = false;  // a class or binding of the file that names it

    bool operator==(const BaseRef&) const = default;
};

// One top-level class of a file (or a module-level name bound to a base,
// `Base = declarative_base()`), as a base of models in other files sees it.
struct WorkspaceClass {
    std::string name;
    // A mapped class with its own table: a model deriving from it inherits
    // nothing from it and its bases are not followed for attributes.
    bool maps_table = false;
    // A superclass it names is `<name>.Model`, Flask-SQLAlchemy's model class,
    // which names the tables of joined subclasses after their classes.
    bool on_flask_model = false;
    // One of its bases is a class neither the workspace nor SQLAlchemy explains.
    bool incomplete = false;
    // It computes `__tablename__` (a function or a non-literal value), so the
    // classes mapped on it get names only SQLAlchemy knows.
    bool computed_tablename = false;
    // A superclass it names is one nothing explains (mapped classes too).
    bool unexplained_base = false;
    // It chooses its MetaData (`metadata = ...`, `declarative_base(metadata=...)`),
    // which other bases may share.
    bool names_metadata = false;
    // Its own attributes; ranges lie in its own file.
    std::map<std::string, ColumnInfo> columns;
    std::map<std::string, RelationshipInfo> relationships;
    std::optional<std::vector<TableArg>> table_args;  // set when it assigns `__table_args__`
    std::vector<BaseRef> bases;  // its superclasses in order, SQLAlchemy's own left out (a mapped class's too)

    bool operator==(const WorkspaceClass&) const = default;
};

using FileClasses = std::shared_ptr<const std::vector<WorkspaceClass>>;

// A class of the workspace and the document that defines it.
struct FoundClass {
    const std::string* uri;
    const WorkspaceClass* cls;
};

// Where the completion of a model looks up the classes its bases name.
class ClassLookup {
public:
    virtual ~ClassLookup() = default;
    // The class `ref` names, seen from the document `from_uri`. What it
    // points at stays valid as long as the lookup does not change.
    virtual std::optional<FoundClass> find(const BaseRef& ref, std::string_view from_uri) const = 0;
};

// The workspace's classes by name over a set of documents. Holds the lists
// it was given, so it stays valid however the index changes meanwhile.
class ClassIndex : public ClassLookup {
public:
    ClassIndex() = default;
    ClassIndex(const ClassIndex&) = delete;  // holds pointers into its own lists
    ClassIndex& operator=(const ClassIndex&) = delete;
    ClassIndex(ClassIndex&&) = default;
    ClassIndex& operator=(ClassIndex&&) = default;

    // Replaces the classes of `uri`; null takes them away.
    void add(const std::string& uri, FileClasses classes);
    void remove(const std::string& uri);
    // The classes of `uri`, or null.
    FileClasses classes_of(const std::string& uri) const;
    // Whether some document defines a class (or binds a base) of that name.
    bool defines(const std::string& name) const { return by_name_.contains(name); }

    using Found = FoundClass;
    // The class `ref` names, seen from the document `from_uri`: among the
    // classes of that name, one in the file of the module the import names,
    // else one in that module's package, else none. A name without a module
    // may be any of them; a same-file name only one of `from_uri`. Ties go
    // to the document first in byte order, and within a document to the
    // later class.
    std::optional<Found> find(const BaseRef& ref, std::string_view from_uri) const override;

private:
    std::map<std::string, FileClasses> files_;  // a node map: keys never move
    std::unordered_map<std::string, std::vector<Found>> by_name_;
};

// Whether the document `uri` is the file of `module` as an import in the
// document `from_uri` writes it (a relative one taken from that document's
// package): the module's `.py` file or its package's `__init__.py`.
bool is_module_document(std::string_view uri, std::string_view module, std::string_view from_uri);

// What a model still needs from the workspace after its own file is read.
struct PendingBases {
    std::vector<BaseRef> bases;     // in inheritance order
    bool table_args_given = false;  // the model or a same-file base assigns `__table_args__`
};

// A class that names no table but declares a primary key of its own: on a
// mapped class it gets a table of its own (joined-table inheritance), which
// Flask-SQLAlchemy names after the class; on none, it is as any other class
// that names no table.
struct OwnKeyClass {
    std::string name;
    std::vector<BaseRef> bases;   // its superclasses, same file or other
    bool incomplete = false;      // a superclass nothing explains, `<name>.Model` aside
    bool on_flask_model = false;  // a superclass is `<name>.Model`

    bool operator==(const OwnKeyClass&) const = default;
};

// What one file tells of the workspace's table names.
struct TableNaming {
    // Some class of the file maps a table under a name tavrik cannot read.
    bool unread_names = false;
    // The file configures `MetaData(naming_convention=...)`.
    bool naming_convention = false;
    // The bases in other files of classes that name no table but may map
    // one: whether their names can be read depends on those bases.
    std::vector<std::vector<BaseRef>> pending;
    std::vector<std::string> pending_classes;  // the classes of `pending`, parallel to it
    // Classes of the file that map a table under a name tavrik cannot read;
    // settling adds those its pending bases and key classes tell of.
    std::vector<std::string> unread_classes;
    // A name tavrik cannot read on no class it can follow (`Table(name, ...)`,
    // `type(...)`): its MetaData is unknown.
    bool unread_unplaced = false;
    // Classes whose table depends on what their chain of bases maps.
    std::vector<OwnKeyClass> own_key_classes;
    // Settled: the tables Flask-SQLAlchemy derives for the file's joined
    // subclasses, from their class names.
    std::vector<std::string> derived_tables;
    // Settled: the declarative roots (`metadata_roots`) of the classes with
    // names tavrik cannot read.
    std::vector<std::string> unread_roots;

    bool operator==(const TableNaming&) const = default;
};

// The key of a MetaData tavrik cannot tell apart from any other.
inline constexpr std::string_view kUnknownMetadata = "?";

// The declarative roots the chain of bases of the class `class_name` of
// `uri` reaches, each standing for the MetaData its classes share: a class
// without bases as "<uri>#<name>", Flask-SQLAlchemy's `<name>.Model` as
// "flask", and `kUnknownMetadata` for a base nothing explains or one that
// chooses its MetaData (another base may share it).
std::vector<std::string> metadata_roots(std::string_view class_name, std::string_view uri, const ClassLookup& classes);

// Settles `naming.pending` against `classes` (a class whose chain of bases
// reaches one that computes a table name, or one nothing explains, maps an
// unread name; one that reaches a mapped class shares its table) and the
// models' own unread names, then clears `pending`. A class of
// `own_key_classes` on a mapped class maps its own table: named as
// Flask-SQLAlchemy names it (`derived_tables`) when its chain reaches
// `<name>.Model` and no base computes a name, otherwise an unread name.
// Gives each model its `metadata_roots` and the unread names theirs.
// The table name Flask-SQLAlchemy derives from a class name: CamelCase to
// snake_case ("DynamicChallenge" -> "dynamic_challenge").
std::string flask_table_name(std::string_view class_name);
void settle_table_naming(TableNaming& naming, std::vector<ModelInfo>& models, std::string_view uri,
                         const ClassLookup& classes);

// Adds to `model` the attributes its bases in other files contribute, through
// chains of such bases: columns and relationships under names it does not
// hold yet, and table arguments when nothing in its own file assigns them.
// What comes from another file takes the range of the superclass entry in
// the model's header, so findings about it land in the model's own file;
// ranges that only edits need are left out. A base that cannot be found, or
// that names one nothing explains, marks the columns incomplete.
void inherit_workspace_bases(ModelInfo& model, const PendingBases& pending, std::string_view uri,
                             const ClassLookup& classes);

}  // namespace tavrik::parsing
