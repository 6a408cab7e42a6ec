"""Models of a small blog, written in every declaration style."""
from __future__ import annotations

import datetime
from typing import TYPE_CHECKING, Annotated, List, Optional

import sqlalchemy as sa
from sqlalchemy import Column, ForeignKey, Index, Integer, String, Table, UniqueConstraint
from sqlalchemy.orm import DeclarativeBase, Mapped, mapped_column, relationship

if TYPE_CHECKING:
    from .accounts import Account

intpk = Annotated[int, mapped_column(primary_key=True)]
type required_name = Annotated[str, mapped_column(String(80), nullable=False)]


class Base(DeclarativeBase):
    pass


class TimestampMixin:
    created_at: Mapped[datetime.datetime] = mapped_column(server_default=sa.func.now())


class Author(TimestampMixin, Base):
    """A person who writes posts."""

    __tablename__ = "authors"
    __table_args__ = (
        UniqueConstraint("email", name="uq_authors_email"),
        {"comment": "writers"},
    )

    id: Mapped[intpk]
    name: Mapped[required_name]
    email: Mapped[Optional[str]] = mapped_column(String(120), unique=True)
    account: Mapped[Account]
    posts: Mapped[List["Post"]] = relationship(back_populates="author", cascade="all, delete-orphan")


class Post(Base):
    __tablename__ = "posts"
    __table_args__ = (Index("ix_posts_title", "title"),)

    id = Column(Integer, primary_key=True)
    title = Column(String(200), nullable=False)
    author_id = Column(sa.Integer, ForeignKey("authors.id"), index=True)
    author: Mapped["Author"] = relationship("Author", back_populates="posts", foreign_keys="[Post.author_id]")


class Tag(Base):
    __table__ = Table(
        "tags",
        Base.metadata,
        Column("id", Integer, primary_key=True),
        Column("label", String(40), unique=True),
    )


class Draft(Post):
    """Not a model: its base maps a table and it names no declarative base."""
