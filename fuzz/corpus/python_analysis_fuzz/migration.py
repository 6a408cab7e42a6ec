"""Add posts

Revision ID: 2b7c
Revises: 1a9f
"""
from alembic import op
import sqlalchemy as sa

revision = "2b7c"
down_revision = "1a9f"


def upgrade():
    op.create_table("posts", sa.Column("id", sa.Integer(), primary_key=True))
    op.add_column("posts", sa.Column("title", sa.String(200)))
    with op.batch_alter_table("posts") as batch_op:
        batch_op.create_index("ix_posts_title", ["title"])
    op.create_foreign_key(None, "posts", "authors", ["author_id"], ["id"])


def downgrade():
    op.drop_constraint(None, "posts", type_="foreignkey")
    op.drop_column("posts", "title")
    op.drop_table("posts")
