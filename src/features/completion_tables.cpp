// Texts are raw literals (delimiter "~") so that quotes and braces stand as
// the editor receives them; a text with a line feed is an ordinary literal.
#include "features/completion_tables.hpp"

namespace tavrik::features {

// Rows are name, insert text and detail, offered in this order. Flag keywords insert "=True"
// outright; the others leave "$1" after the "=". The `ForeignKey` row inserts a positional call
// instead. Its "${1:table.col}" placeholder selects the default text so that typing replaces it.
constexpr std::array<KeywordSnippet, 9> COLUMN_KWARGS{{
    {R"~(primary_key)~", R"~(primary_key=True)~", R"~(Mark as primary key)~"},
    {R"~(nullable)~", R"~(nullable=$1)~", R"~(Allow NULL values)~"},
    {R"~(unique)~", R"~(unique=True)~", R"~(Unique constraint)~"},
    {R"~(index)~", R"~(index=True)~", R"~(Create an index)~"},
    {R"~(default)~", R"~(default=$1)~", R"~(Python-side default)~"},
    {R"~(server_default)~", R"~(server_default=$1)~", R"~(Database-side default)~"},
    {R"~(name)~", R"~(name="$1")~", R"~(Override column name in DB)~"},
    {R"~(type_)~", R"~(type_=$1)~", R"~(Explicit SA type)~"},
    {R"~(ForeignKey)~", R"~(ForeignKey("${1:table.col}"))~", R"~(Add a foreign key)~"},
}};

// String-valued keywords (`back_populates`, `lazy`, `cascade`) put "$1" inside quotes, which puts
// the cursor where the value sources complete. `foreign_keys` puts its placeholder inside list
// brackets.
constexpr std::array<KeywordSnippet, 10> RELATIONSHIP_KWARGS{{
    {R"~(back_populates)~", R"~(back_populates="$1")~", R"~(Reverse relationship name)~"},
    {R"~(lazy)~", R"~(lazy="$1")~", R"~(Loading strategy)~"},
    {R"~(uselist)~", R"~(uselist=$1)~", R"~(Whether to return a list)~"},
    {R"~(secondary)~", R"~(secondary=$1)~", R"~(Association table)~"},
    {R"~(cascade)~", R"~(cascade="$1")~", R"~(Cascade rules)~"},
    {R"~(order_by)~", R"~(order_by=$1)~", R"~(Default sort)~"},
    {R"~(foreign_keys)~", R"~(foreign_keys=[$1])~", R"~(Disambiguate FK columns)~"},
    {R"~(viewonly)~", R"~(viewonly=$1)~", R"~(Read-only relationship)~"},
    {R"~(primaryjoin)~", R"~(primaryjoin=$1)~", R"~(Custom join condition)~"},
    {R"~(secondaryjoin)~", R"~(secondaryjoin=$1)~", R"~(Secondary join condition)~"},
}};

// `value` is the label and the inserted text, and `description` becomes the item's detail.
constexpr std::array<ValueChoice, 9> LAZY_VALUES{{
    {R"~(select)~", R"~(Load on first access (default))~"},
    {R"~(joined)~", R"~(Eager load via JOIN)~"},
    {R"~(subquery)~", R"~(Eager load via subquery)~"},
    {R"~(selectin)~", R"~(Eager load via SELECT IN)~"},
    {R"~(raise)~", R"~(Raise on access)~"},
    {R"~(raise_on_sql)~", R"~(Raise only when SQL is emitted)~"},
    {R"~(write_only)~", R"~(Write-only collection (SA 2.0))~"},
    {R"~(dynamic)~", R"~(Dynamic query (SA 1.x legacy))~"},
    {R"~(noload)~", R"~(Never load)~"},
}};

// Two rows are combinations that contain a comma. The filter only sees the token after the last
// comma, so they match only while the typed token is their start. For example, "all" matches both
// "all" and "all, delete-orphan", but "all, de" reaches neither combination.
constexpr std::array<ValueChoice, 9> CASCADE_VALUES{{
    {R"~(save-update)~", R"~(Cascade save/update)~"},
    {R"~(merge)~", R"~(Cascade merge)~"},
    {R"~(expunge)~", R"~(Cascade expunge)~"},
    {R"~(delete)~", R"~(Cascade delete)~"},
    {R"~(delete-orphan)~", R"~(Cascade delete orphans)~"},
    {R"~(refresh-expire)~", R"~(Cascade refresh/expire)~"},
    {R"~(all)~", R"~(All standard cascades)~"},
    {R"~(all, delete-orphan)~", R"~(All + orphan deletion (common combination))~"},
    {R"~(save-update, merge)~", R"~(Default subset)~"},
}};

// `op` is the label, `description` becomes markdown documentation, and `snippet` is inserted after
// the "op." already typed. The `create_table` text spans lines, so it uses "\n" escapes with
// four-space indentation. Placeholders are numbered in tab order; `create_foreign_key` has five.
constexpr std::array<AlembicOpSnippet, 14> ALEMBIC_OPS{{
    {R"~(add_column)~", R"~(Add a column to an existing table.)~",
     R"~(add_column("${1:table}", sa.Column("${2:name}", sa.${3:String})))~"},
    {R"~(drop_column)~", R"~(Drop a column from a table.)~", R"~(drop_column("${1:table}", "${2:column}"))~"},
    {R"~(alter_column)~", R"~(Alter a column's type or constraints.)~",
     R"~(alter_column("${1:table}", "${2:column}", nullable=${3:True}))~"},
    {R"~(create_table)~", R"~(Create a new table.)~",
     "create_table(\n    \"${1:table_name}\",\n    sa.Column(\"id\", sa.Integer, primary_key=True),\n)"},
    {R"~(drop_table)~", R"~(Drop a table.)~", R"~(drop_table("${1:table}"))~"},
    {R"~(create_index)~", R"~(Create a new index.)~", R"~(create_index("${1:name}", "${2:table}", ["${3:column}"]))~"},
    {R"~(drop_index)~", R"~(Drop an index.)~", R"~(drop_index("${1:name}", table_name="${2:table}"))~"},
    {R"~(create_unique_constraint)~", R"~(Add a unique constraint.)~",
     R"~(create_unique_constraint("${1:name}", "${2:table}", ["${3:column}"]))~"},
    {R"~(drop_constraint)~", R"~(Drop a named constraint.)~",
     R"~(drop_constraint("${1:name}", "${2:table}", type_="${3:unique}"))~"},
    {R"~(create_foreign_key)~", R"~(Add a foreign-key constraint.)~",
     R"~(create_foreign_key("${1:name}", "${2:src}", "${3:ref}", ["${4:local}"], ["${5:remote}"]))~"},
    {R"~(create_check_constraint)~", R"~(Add a CHECK constraint.)~",
     R"~(create_check_constraint("${1:name}", "${2:table}", ${3:condition}))~"},
    {R"~(rename_table)~", R"~(Rename a table.)~", R"~(rename_table("${1:old}", "${2:new}"))~"},
    {R"~(execute)~", R"~(Execute arbitrary SQL.)~", R"~(execute("${1:sql}"))~"},
    {R"~(bulk_insert)~", R"~(Bulk-insert rows.)~", R"~(bulk_insert(${1:table}, [${2:rows}]))~"},
}};

// Fields are match key, label, body, `module_only` and `class_only`. The first three rows (import,
// Base class, model class) are module-only; the other nine are class-only and carry no leading
// indentation. Only the first row's match key differs from its label. `samodel` ends at "$0", the
// final cursor position. `saidx` repeats "${2:col}", so both places receive the same text.
constexpr std::array<ScopedSnippet, 12> SNIPPETS{{
    {R"~(sa)~", R"~(saimport)~",
     "import sqlalchemy as sa\nfrom sqlalchemy.orm import DeclarativeBase, Mapped, mapped_column, relationship", true,
     false},
    {R"~(sabase)~", R"~(sabase)~", "class Base(DeclarativeBase):\n    pass", true, false},
    {R"~(samodel)~", R"~(samodel)~",
     "class ${1:Model}(Base):\n    __tablename__ = \"${2:table_name}\"\n\n"
     "    id: Mapped[int] = mapped_column(primary_key=True)\n    $0",
     true, false},
    {R"~(sapk)~", R"~(sapk)~", R"~(id: Mapped[int] = mapped_column(primary_key=True))~", false, true},
    {R"~(sacol)~", R"~(sacol)~", R"~(${1:name}: Mapped[${2:str}] = mapped_column())~", false, true},
    {R"~(saopt)~", R"~(saopt)~", R"~(${1:name}: Mapped[Optional[${2:str}]] = mapped_column(nullable=True))~", false,
     true},
    {R"~(safk)~", R"~(safk)~", R"~(${1:target_id}: Mapped[int] = mapped_column(ForeignKey("${2:table.id}")))~", false,
     true},
    {R"~(sarel)~", R"~(sarel)~", R"~(${1:target}: Mapped["${2:Model}"] = relationship(back_populates="${3:reverse}"))~",
     false, true},
    {R"~(sarelmany)~", R"~(sarelmany)~",
     R"~(${1:targets}: Mapped[list["${2:Model}"]] = relationship(back_populates="${3:reverse}"))~", false, true},
    {R"~(sam2m)~", R"~(sam2m)~",
     R"~(${1:targets}: Mapped[list["${2:Model}"]] = )~"
     R"~(relationship(secondary=${3:assoc_table}, back_populates="${4:reverse}"))~",
     false, true},
    {R"~(satable)~", R"~(satable)~", R"~(__tablename__ = "${1:table_name}")~", false, true},
    {R"~(saidx)~", R"~(saidx)~", "__table_args__ = (\n    sa.Index(\"ix_${1:table}_${2:col}\", \"${2:col}\"),\n)",
     false, true},
}};

}  // namespace tavrik::features
