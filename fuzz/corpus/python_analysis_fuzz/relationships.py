from typing import List, Optional
from sqlalchemy import ForeignKey, String, DateTime
from sqlalchemy.orm import DeclarativeBase, Mapped, mapped_column, relationship, backref


class Base(DeclarativeBase):
    pass


class Parent(Base):
    __tablename__ = "parent"
    id: Mapped[int] = mapped_column(primary_key=True)
    name: Mapped[str] = mapped_column(String(30), default=None, nullable=True)
    children: Mapped[List["Child"]] = relationship(back_populates="parent", lazy="dynamic")
    favourite: Mapped[Optional["Child"]] = relationship(foreign_keys="Parent.favourite_id", post_update=True)
    favourite_id: Mapped[Optional[int]] = mapped_column(ForeignKey("child.id", use_alter=True))


class Child(Base):
    __tablename__ = "child"
    id: Mapped[int] = mapped_column(primary_key=True)
    parent_id: Mapped[int] = mapped_column(ForeignKey("parent.id"))
    other_id = mapped_column(ForeignKey("missing.id"))
    created: Mapped[DateTime] = mapped_column(DateTime)
    parent: Mapped["Parent"] = relationship(back_populates="children")
    ghost = relationship("Ghost", backref=backref("child"))
