// Texts are raw literals (delimiter "~") so that quotes and braces stand as
// the editor receives them.
#include "features/signature_tables.hpp"

namespace tavrik::features {

namespace {

// Entries follow the signature label's order with its bare `*` left out, since the active
// parameter is an index into this list: the third argument of op.add_column lands on schema=None.
constexpr StaticParameter add_column_parameters[] = {
    {R"~(table_name)~", R"~(Table to add the column to.)~"},
    {R"~(column)~", R"~(sa.Column() object to add.)~"},
    {R"~(schema=None)~", R"~(Optional schema name.)~"},
};

constexpr StaticParameter drop_column_parameters[] = {
    {R"~(table_name)~", R"~(Table to remove the column from.)~"},
    {R"~(column_name)~", R"~(Name of the column to remove.)~"},
    {R"~(schema=None)~", R"~(Optional schema name.)~"},
};

// The `=None` stays in each label, and a keyword is matched by the start of a label, so `type_`
// finds type_=None at index 4 and never existing_type=None.
constexpr StaticParameter alter_column_parameters[] = {
    {R"~(table_name)~", R"~(Table containing the column.)~"},
    {R"~(column_name)~", R"~(Column to alter.)~"},
    {R"~(nullable=None)~", R"~(New nullable setting.)~"},
    {R"~(new_column_name=None)~", R"~(Rename the column.)~"},
    {R"~(type_=None)~", R"~(New type for the column.)~"},
    {R"~(existing_type=None)~", R"~(Current type (required by some DBs).)~"},
};

// *columns and **kw keep their stars, so a keyword such as `kw` matches neither of them by prefix.
constexpr StaticParameter create_table_parameters[] = {
    {R"~(table_name)~", R"~(Name of the new table.)~"},
    {R"~(*columns)~", R"~(sa.Column() objects.)~"},
    {R"~(**kw)~", R"~(Additional keyword arguments.)~"},
};

// Two entries only; make_signature_help keeps a larger argument index within them.
constexpr StaticParameter drop_table_parameters[] = {
    {R"~(table_name)~", R"~(Table to drop.)~"},
    {R"~(schema=None)~", R"~(Optional schema name.)~"},
};

// A typed `unique` finds unique=False at index 3 by label prefix.
constexpr StaticParameter create_index_parameters[] = {
    {R"~(index_name)~", R"~(Index name.)~"},
    {R"~(table_name)~", R"~(Table to index.)~"},
    {R"~(columns)~", R"~(List of column names or expressions.)~"},
    {R"~(unique=False)~", R"~(Create a unique index.)~"},
    {R"~(schema=None)~", R"~(Optional schema name.)~"},
};

// table_name=None comes before the bare `*` in the label and is index 1 here, so a second
// positional argument shows it.
constexpr StaticParameter drop_index_parameters[] = {
    {R"~(index_name)~", R"~(Index to drop.)~"},
    {R"~(table_name=None)~", R"~(Table (required for some dialects).)~"},
    {R"~(schema=None)~", R"~(Optional schema name.)~"},
};

// columns is index 2 here as in create_index's list, where index_name takes the first place.
constexpr StaticParameter create_unique_constraint_parameters[] = {
    {R"~(constraint_name)~", R"~(Constraint name.)~"},
    {R"~(table_name)~", R"~(Table to constrain.)~"},
    {R"~(columns)~", R"~(Columns to include.)~"},
    {R"~(schema=None)~", R"~(Optional schema name.)~"},
};

constexpr StaticParameter drop_constraint_parameters[] = {
    {R"~(constraint_name)~", R"~(Constraint to drop.)~"},
    {R"~(table_name)~", R"~(Table holding the constraint.)~"},
    {R"~(type_=None)~", R"~(Constraint type hint.)~"},
    {R"~(schema=None)~", R"~(Optional schema name.)~"},
};

constexpr StaticParameter create_foreign_key_parameters[] = {
    {R"~(constraint_name)~", R"~(Constraint name.)~"},
    {R"~(source_table)~", R"~(Table holding the FK.)~"},
    {R"~(referent_table)~", R"~(Table being referenced.)~"},
    {R"~(local_cols)~", R"~(Local column names.)~"},
    {R"~(remote_cols)~", R"~(Referenced column names.)~"},
};

constexpr StaticParameter create_check_constraint_parameters[] = {
    {R"~(constraint_name)~", R"~(Constraint name.)~"},
    {R"~(table_name)~", R"~(Table to constrain.)~"},
    {R"~(condition)~", R"~(SQL condition expression.)~"},
    {R"~(schema=None)~", R"~(Optional schema name.)~"},
};

// A keyword `new` already matches new_table_name=None at index 1, since the first label starting
// with the keyword wins.
constexpr StaticParameter rename_table_parameters[] = {
    {R"~(old_table_name)~", R"~(Current table name.)~"},
    {R"~(new_table_name)~", R"~(New table name.)~"},
    {R"~(schema=None)~", R"~(Optional schema name.)~"},
};

// The second entry is keyword-only in the label yet is index 1 here, so a second positional
// argument highlights it.
constexpr StaticParameter execute_parameters[] = {
    {R"~(sqltext)~", R"~(SQL string or ClauseElement to execute.)~"},
    {R"~(execution_options=immutabledict({}))~", R"~(Execution options.)~"},
};

constexpr StaticParameter bulk_insert_parameters[] = {
    {R"~(table)~", R"~(Table object to insert into.)~"},
    {R"~(rows)~", R"~(List of dicts to insert.)~"},
    {R"~(multiinsert=True)~", R"~(Use multi-row INSERT syntax.)~"},
};

// Labels end in `=` with no default. `default` does not match server_default=, because matching
// looks at the start of a label. ForeignKey() is listed last although it is passed positionally,
// so a keyword reaches it only when it starts with ForeignKey.
constexpr StaticParameter mapped_column_parameters[] = {
    {R"~(type_=)~", R"~(Column type (e.g. String, Integer). Often inferred from Mapped[…].)~"},
    {R"~(primary_key=)~", R"~(True to mark as primary key (default: False).)~"},
    {R"~(nullable=)~", R"~(Allow NULL values (default: True unless primary_key).)~"},
    {R"~(unique=)~", R"~(Add a unique constraint (default: False).)~"},
    {R"~(index=)~", R"~(Add a column index (default: False).)~"},
    {R"~(default=)~", R"~(Python-side default value or callable.)~"},
    {R"~(server_default=)~", R"~(Server-side default SQL expression.)~"},
    {R"~(name=)~", R"~(Explicit DB column name when different from the attribute name.)~"},
    {R"~(ForeignKey())~", R"~(Foreign-key constraint for this column.)~"},
};

// target is the only entry without `=`; `lazy` in relationship("A", lazy= finds index 2 by label
// prefix.
constexpr StaticParameter relationship_parameters[] = {
    {R"~(target)~", R"~(The target model class or its name as a string.)~"},
    {R"~(back_populates=)~", R"~(Attribute name on the target that mirrors this relationship.)~"},
    {R"~(lazy=)~", R"~(Loading strategy: select, joined, subquery, selectin, raise, dynamic, noload.)~"},
    {R"~(uselist=)~", R"~(True for collection, False for scalar (defaults based on cardinality).)~"},
    {R"~(secondary=)~", R"~(Association table for many-to-many relationships.)~"},
    {R"~(cascade=)~", R"~(Cascade rules: save-update, merge, delete, delete-orphan, all.)~"},
    {R"~(order_by=)~", R"~(Ordering applied to the collection.)~"},
    {R"~(foreign_keys=)~", R"~(Explicit FK columns when multiple FKs ambiguate the join.)~"},
    {R"~(viewonly=)~", R"~(True makes the relationship read-only.)~"},
};

// One entry; make_signature_help keeps every argument index within it.
constexpr StaticParameter foreign_key_parameters[] = {
    {R"~(target: str)~", R"~(Target column in "table.column" format.)~"},
};

}  // namespace

// The size 14 has to equal both the entry count and the header's extern declaration. That
// declaration, included first, gives these constexpr definitions external linkage, which const
// namespace-scope variables would otherwise lack, so other files can link to them. Long labels are
// two adjacent literals joined at compile time, split after a comma and space so the joined text
// reads unbroken.
constexpr std::array<StaticSignature, 14> ALEMBIC_SIGNATURES{{
    {R"~(op.add_column(table_name, column, *, schema=None))~", add_column_parameters},
    {R"~(op.drop_column(table_name, column_name, *, schema=None))~", drop_column_parameters},
    {R"~(op.alter_column(table_name, column_name, *, nullable=None, new_column_name=None, type_=None, )~"
     R"~(existing_type=None))~",
     alter_column_parameters},
    {R"~(op.create_table(table_name, *columns, **kw))~", create_table_parameters},
    {R"~(op.drop_table(table_name, *, schema=None))~", drop_table_parameters},
    {R"~(op.create_index(index_name, table_name, columns, *, unique=False, schema=None))~", create_index_parameters},
    {R"~(op.drop_index(index_name, table_name=None, *, schema=None))~", drop_index_parameters},
    {R"~(op.create_unique_constraint(constraint_name, table_name, columns, *, schema=None))~",
     create_unique_constraint_parameters},
    {R"~(op.drop_constraint(constraint_name, table_name, *, type_=None, schema=None))~", drop_constraint_parameters},
    {R"~(op.create_foreign_key(constraint_name, source_table, referent_table, local_cols, remote_cols))~",
     create_foreign_key_parameters},
    {R"~(op.create_check_constraint(constraint_name, table_name, condition, *, schema=None))~",
     create_check_constraint_parameters},
    {R"~(op.rename_table(old_table_name, new_table_name, *, schema=None))~", rename_table_parameters},
    {R"~(op.execute(sqltext, *, execution_options=immutabledict({})))~", execute_parameters},
    {R"~(op.bulk_insert(table, rows, *, multiinsert=True))~", bulk_insert_parameters},
}};

// These spans point at arrays in the unnamed namespace; being constexpr arrays with static
// storage, those arrays last as long as the program.
constexpr StaticSignature MAPPED_COLUMN_SIGNATURE{
    R"~(mapped_column(type_=, *, primary_key=, nullable=, unique=, index=, default=, server_default=, name=, )~"
    R"~(ForeignKey()))~",
    mapped_column_parameters};

// The label is split across two literals the same way as alter_column's, after a comma and space.
constexpr StaticSignature RELATIONSHIP_SIGNATURE{
    R"~(relationship(target, *, back_populates=, lazy=, uselist=, secondary=, cascade=, order_by=, foreign_keys=, )~"
    R"~(viewonly=))~",
    relationship_parameters};

constexpr StaticSignature FOREIGN_KEY_SIGNATURE{R"~(ForeignKey(target: str))~", foreign_key_parameters};

}  // namespace tavrik::features
