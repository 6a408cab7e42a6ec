"""merge heads

Revision ID: c3
Revises: a1, b2
"""
from alembic import op
import sqlalchemy as sa

revision = "c3"
down_revision = ("a1", "b2")
branch_labels = None
depends_on = None


def upgrade() -> None:
    if True:
        op.alter_column("users", "email", existing_type=sa.String(), nullable=False)
    try:
        op.execute("UPDATE users SET email = ''")
    finally:
        pass
    op.rename_table("old", "new")


def downgrade() -> None:
    pass
