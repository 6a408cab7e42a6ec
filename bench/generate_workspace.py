#!/usr/bin/env python3
"""Writes a synthetic SQLAlchemy 2.0 + Alembic project for the benchmarks.

The project has N model modules (50 to 300 lines each) under app/models/,
an `Annotated` alias module that the models import, a declarative base, and
a chain of Alembic migrations under migrations/versions/. Relationships pair
up across modules with back_populates; a handful of deliberate mistakes give
the rules something to report (see DELIBERATE below).

The same arguments always produce byte-identical files.
"""

import argparse
import os
import random
import sys

NOUNS = [
    "Account", "Address", "Article", "Asset", "Audit", "Batch", "Booking", "Branch",
    "Budget", "Campaign", "Category", "Channel", "Claim", "Client", "Comment", "Contact",
    "Contract", "Coupon", "Course", "Customer", "Delivery", "Department", "Device", "Document",
    "Event", "Expense", "Feature", "Feedback", "Folder", "Grant", "Group", "Invoice",
    "Item", "Job", "Ledger", "Lesson", "License", "Location", "Message", "Meter",
    "Note", "Offer", "Order", "Package", "Partner", "Payment", "Permit", "Plan",
    "Policy", "Product", "Project", "Quote", "Receipt", "Record", "Region", "Report",
    "Request", "Review", "Role", "Route", "Schedule", "Session", "Shipment", "Sprint",
    "Store", "Supplier", "Survey", "Task", "Team", "Tenant", "Ticket", "Token",
    "Transfer", "Trip", "Unit", "Vendor", "Visit", "Voucher", "Warehouse", "Workflow",
]

# Annotated aliases of app/db/types.py: name -> (python type, mapped_column args).
ALIASES = [
    ("intpk", "int", "primary_key=True"),
    ("str50", "str", "String(50)"),
    ("str255", "str", "String(255)"),
    ("required_name", "str", "String(100), nullable=False"),
    ("created_at", "datetime.datetime", "DateTime(timezone=True), server_default=func.now()"),
    ("updated_at", "datetime.datetime", "DateTime(timezone=True), onupdate=func.now()"),
    ("flag", "bool", "Boolean, default=False, server_default=\"0\""),
    ("money", "decimal.Decimal", "Numeric(12, 2), default=0"),
]

# (attribute name, annotation, mapped_column arguments or None for an alias-only column)
PLAIN_COLUMNS = [
    ("code", "str50", None),
    ("title", "str", "String(120), nullable=False"),
    ("name", "required_name", None),
    ("slug", "str", "String(80), unique=True, index=True"),
    ("description", "Optional[str]", "Text"),
    ("email", "Optional[str]", "String(255), index=True"),
    ("amount", "money", None),
    ("quantity", "int", "Integer, default=1"),
    ("weight", "Optional[float]", "Float"),
    ("is_active", "flag", None),
    ("archived", "bool", "Boolean, default=False"),
    ("notes", "Optional[str]", "Text, nullable=True"),
    ("external_ref", "Optional[str]", "String(64), unique=True"),
    ("priority", "int", "Integer, server_default=\"0\""),
    ("created", "created_at", None),
    ("updated", "Optional[updated_at]", None),
    ("valid_from", "Optional[datetime.date]", "Date"),
    ("payload", "Optional[dict]", "JSON"),
    ("status", "str", "String(20), default=\"new\", index=True"),
    ("locale", "str", "String(8), server_default=\"en\""),
]

# Planted mistakes, one each: a foreign key to a table no model declares, a
# back_populates naming an attribute the other side lacks, a nullable foreign
# key annotated as a plain int, a mutable default, an unknown cascade option,
# an unnamed unique constraint; in the migrations, an operation on a table no
# model declares and a branch whose down_revision no script declares (which
# also makes two heads).


def snake(name):
    out = []
    for i, ch in enumerate(name):
        if ch.isupper() and i > 0:
            out.append("_")
        out.append(ch.lower())
    return "".join(out)


class Model:
    def __init__(self, file_index, noun):
        self.file_index = file_index
        self.name = "%s%04d" % (noun, file_index)
        self.table = snake(noun) + "_%04d" % file_index
        self.columns = []        # (attr, annotation, args or None)
        self.parents = []        # (fk attr, relationship attr, parent Model, backref attr)
        self.children = []       # (collection attr, child Model, child's relationship attr)
        self.indexes = []        # column attrs to index in __table_args__
        self.unique_pairs = []   # (a, b)
        self.check = None
        self.deliberate = []


def plan(files, rng):
    modules = []
    for f in range(files):
        count = rng.randint(2, 5)
        nouns = rng.sample(NOUNS, count)
        modules.append([Model(f, noun) for noun in nouns])
    flat = [m for module in modules for m in module]

    for module in modules:
        for model in module:
            chosen = rng.sample(PLAIN_COLUMNS, rng.randint(3, 9))
            model.columns = sorted(chosen, key=lambda c: PLAIN_COLUMNS.index(c))

    # Parents always come from an earlier module, so every foreign key can be
    # resolved and the relationship pairs cross files.
    for position, model in enumerate(flat):
        if model.file_index == 0:
            continue
        first_of_module = next(i for i, m in enumerate(flat) if m.file_index == model.file_index)
        candidates = flat[max(0, first_of_module - 400):first_of_module]
        for parent in rng.sample(candidates, min(len(candidates), rng.randint(0, 2))):
            if len(parent.children) >= 3 or any(p is parent for _, _, p, _ in model.parents):
                continue
            rel_attr = snake(parent.name)
            fk_attr = rel_attr + "_id"
            backref = snake(model.name) + "_items"
            model.parents.append((fk_attr, rel_attr, parent, backref))
            parent.children.append((backref, model, rel_attr))

    for model in flat:
        attrs = [c[0] for c in model.columns]
        if attrs and rng.random() < 0.6:
            model.indexes.append(rng.choice(attrs))
        if len(attrs) >= 2 and rng.random() < 0.4:
            model.unique_pairs.append(tuple(rng.sample(attrs, 2)))
        if "amount" in attrs and rng.random() < 0.5:
            model.check = "amount >= 0"
    return modules


def mark_deliberate(modules):
    """Plants one mistake of each kind, each in a model that can carry it."""
    flat = [m for module in modules for m in module]
    needs = [
        ("unknown_fk", lambda m: True),
        ("bad_back_populates", lambda m: m.parents),
        ("nullable_fk", lambda m: m.parents),
        ("mutable_default", lambda m: True),
        ("bad_cascade", lambda m: m.children),
        ("unnamed_unique", lambda m: m.columns),
    ]
    for number, (kind, fits) in enumerate(needs):
        start = (number * 997 + 13) % len(flat)
        for step in range(len(flat)):
            model = flat[(start + step) % len(flat)]
            if not model.deliberate and fits(model):
                model.deliberate.append(kind)
                break


def render_alias_module():
    lines = [
        '"""Column types shared by every model module."""',
        "",
        "import datetime",
        "import decimal",
        "from typing import Annotated",
        "",
        "from sqlalchemy import Boolean, DateTime, Numeric, String, func",
        "from sqlalchemy.orm import mapped_column",
        "",
    ]
    for name, pytype, args in ALIASES:
        lines.append("%s = Annotated[%s, mapped_column(%s)]" % (name, pytype, args))
    return "\n".join(lines) + "\n"


def render_base_module():
    return "\n".join([
        '"""The declarative base of the application."""',
        "",
        "from sqlalchemy import MetaData",
        "from sqlalchemy.orm import DeclarativeBase",
        "",
        "NAMING = {",
        '    "ix": "ix_%(column_0_label)s",',
        '    "uq": "uq_%(table_name)s_%(column_0_name)s",',
        '    "ck": "ck_%(table_name)s_%(constraint_name)s",',
        '    "fk": "fk_%(table_name)s_%(column_0_name)s_%(referred_table_name)s",',
        '    "pk": "pk_%(table_name)s",',
        "}",
        "",
        "",
        "class Base(DeclarativeBase):",
        "    metadata = MetaData(naming_convention=NAMING)",
        "",
    ])


def column_line(attr, annotation, args):
    if args is None:
        return "    %s: Mapped[%s]" % (attr, annotation)
    return "    %s: Mapped[%s] = mapped_column(%s)" % (attr, annotation, args)


def render_model(model, rng):
    out = ["", "", "class %s(Base):" % model.name]
    out.append('    """%s records of module %04d."""' % (model.name, model.file_index))
    out.append("")
    out.append('    __tablename__ = "%s"' % model.table)
    args = []
    for attr in model.indexes:
        args.append('        Index("ix_%s_%s", "%s"),' % (model.table, attr, attr))
    for a, b in model.unique_pairs:
        args.append('        UniqueConstraint("%s", "%s", name="uq_%s_%s_%s"),' % (a, b, model.table, a, b))
    if "unnamed_unique" in model.deliberate and model.columns:
        args.append('        UniqueConstraint("%s"),' % model.columns[0][0])
    if model.check:
        args.append('        CheckConstraint("%s", name="ck_%s_amount"),' % (model.check, model.table))
    if args:
        out.append("    __table_args__ = (")
        out.extend(args)
        out.append("    )")
    out.append("")
    if model.file_index % 3 == 0:
        out.append("    id: Mapped[int] = mapped_column(Integer, primary_key=True, autoincrement=True)")
    else:
        out.append("    id: Mapped[intpk]")
    for attr, annotation, column_args in model.columns:
        out.append(column_line(attr, annotation, column_args))
    if "mutable_default" in model.deliberate:
        out.append("    tags: Mapped[list] = mapped_column(JSON, default=[])")
    if "unknown_fk" in model.deliberate:
        out.append('    legacy_id: Mapped[Optional[int]] = mapped_column(ForeignKey("legacy_things.id"))')

    for fk_attr, rel_attr, parent, backref in model.parents:
        out.append("")
        if "nullable_fk" in model.deliberate:
            out.append('    %s: Mapped[int] = mapped_column(ForeignKey("%s.id"), nullable=True)'
                       % (fk_attr, parent.table))
        else:
            out.append('    %s: Mapped[int] = mapped_column(ForeignKey("%s.id", ondelete="CASCADE"), index=True)'
                       % (fk_attr, parent.table))
        back = backref + ("_missing" if "bad_back_populates" in model.deliberate else "")
        out.append('    %s: Mapped["%s"] = relationship(back_populates="%s")' % (rel_attr, parent.name, back))

    for collection, child, child_attr in model.children:
        cascade = "all, delete-orphan"
        if "bad_cascade" in model.deliberate:
            cascade = "all, delete-orphan, purge"
        out.append("")
        out.append("    %s: Mapped[List[\"%s\"]] = relationship(" % (collection, child.name))
        out.append('        back_populates="%s",' % child_attr)
        out.append('        cascade="%s",' % cascade)
        out.append('        lazy="selectin",')
        out.append("    )")

    # Methods give the modules the bulk of real code without adding columns.
    out.append("")
    out.append("    def __repr__(self) -> str:")
    out.append('        return f"<%s id={self.id}>"' % model.name)
    for k in range(rng.randint(0, 2)):
        out.append("")
        out.append("    def describe_%d(self, verbose: bool = False) -> str:" % k)
        out.append('        """A short text for logs and admin screens."""')
        out.append('        parts = [self.__class__.__name__, str(self.id)]')
        out.append("        if verbose:")
        out.append("            parts.append(repr(self))")
        out.append('        return " ".join(parts)')
    return out


def render_module(index, models, rng):
    names_from_children = sorted({c.name for m in models for _, c, _ in m.children} |
                                 {p.name for m in models for _, _, p, _ in m.parents})
    out = [
        '"""Domain module %04d: %s."""' % (index, ", ".join(m.name for m in models)),
        "",
        "from __future__ import annotations",
        "",
        "import datetime",
        "import decimal",
        "from typing import TYPE_CHECKING, List, Optional",
        "",
        "from sqlalchemy import (",
        "    JSON,",
        "    Boolean,",
        "    CheckConstraint,",
        "    Date,",
        "    Float,",
        "    ForeignKey,",
        "    Index,",
        "    Integer,",
        "    String,",
        "    Text,",
        "    UniqueConstraint,",
        ")",
        "from sqlalchemy.orm import Mapped, mapped_column, relationship",
        "",
        "from app.db.base import Base",
        "from app.db.types import (%s)" % ", ".join(a[0] for a in ALIASES),
    ]
    if names_from_children:
        out.append("")
        out.append("if TYPE_CHECKING:")
        for name in names_from_children:
            other = int(name[-4:])
            if other != index:
                out.append("    from app.models.domain_%04d import %s" % (other, name))
        if out[-1] == "if TYPE_CHECKING:":
            out.append("    pass")
    for model in models:
        out.extend(render_model(model, rng))
    return "\n".join(out) + "\n"


def render_migration(number, revision, down, tables, rng, deliberate):
    out = [
        '"""Step %d of the schema history.' % number,
        "",
        "Revision ID: %s" % revision,
        "Revises: %s" % (down or ""),
        '"""',
        "",
        "import sqlalchemy as sa",
        "from alembic import op",
        "",
        'revision = "%s"' % revision,
        "down_revision = %s" % ('"%s"' % down if down else "None"),
        "branch_labels = None",
        "depends_on = None",
        "",
        "",
        "def upgrade() -> None:",
    ]
    body_down = []
    for table in tables:
        kind = rng.randint(0, 2)
        if kind == 0:
            out.append('    op.add_column("%s", sa.Column("extra_%d", sa.String(40), nullable=True))'
                       % (table, number))
            body_down.append('    op.drop_column("%s", "extra_%d")' % (table, number))
        elif kind == 1:
            out.append('    op.create_index("ix_%s_m%d", "%s", ["id"])' % (table, number, table))
            body_down.append('    op.drop_index("ix_%s_m%d", table_name="%s")' % (table, number, table))
        else:
            out.append('    op.alter_column("%s", "id", existing_type=sa.Integer(), nullable=False)' % table)
            body_down.append('    op.alter_column("%s", "id", existing_type=sa.Integer(), nullable=True)' % table)
    if deliberate:
        out.append('    op.add_column("audit_trail_old", sa.Column("note", sa.Text()))')
        body_down.append('    op.drop_column("audit_trail_old", "note")')
    out.append("")
    out.append("")
    out.append("def downgrade() -> None:")
    out.extend(reversed(body_down))
    return "\n".join(out) + "\n"


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--files", type=int, default=2000, help="number of model modules (default 2000)")
    parser.add_argument("--out", required=True, help="folder to write the project into")
    parser.add_argument("--seed", type=int, default=1, help="random seed (default 1)")
    args = parser.parse_args(argv)
    if args.files < 1:
        parser.error("--files must be at least 1")

    rng = random.Random(args.seed)
    modules = plan(args.files, rng)
    mark_deliberate(modules)

    root = args.out
    write(os.path.join(root, "app", "__init__.py"), "")
    write(os.path.join(root, "app", "db", "__init__.py"), "")
    write(os.path.join(root, "app", "db", "base.py"), render_base_module())
    write(os.path.join(root, "app", "db", "types.py"), render_alias_module())
    write(os.path.join(root, "app", "models", "__init__.py"), '"""Model modules."""\n')
    for index, models in enumerate(modules):
        write(os.path.join(root, "app", "models", "domain_%04d.py" % index), render_module(index, models, rng))

    tables = [m.table for module in modules for m in module]
    migrations = max(1, args.files // 10)
    down = None
    for number in range(1, migrations + 1):
        revision = "%012x" % rng.getrandbits(48)
        touched = [tables[rng.randrange(len(tables))] for _ in range(rng.randint(2, 8))]
        deliberate = number == migrations // 2 + 1
        write(os.path.join(root, "migrations", "versions", "%04d_%s.py" % (number, revision)),
              render_migration(number, revision, down, touched, rng, deliberate))
        down = revision
    # A branch whose parent was never committed.
    write(os.path.join(root, "migrations", "versions", "9999_orphan.py"),
          render_migration(9999, "0badc0ffee00", "deadbeef0000", [tables[0]], rng, False))
    write(os.path.join(root, "migrations", "env.py"),
          '"""Alembic environment."""\n\nfrom alembic import context\n\nfrom app.db.base import Base\n\n'
          "target_metadata = Base.metadata\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
