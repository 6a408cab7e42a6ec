from sqlalchemy.orm import DeclarativeBase, Mapped, mapped_column
class B(DeclarativeBase): pass
class CafÃ©(B):
    __tablename__ = "cafÃ©"
    ğ¢d: Mapped[int] = mapped_column(primary_key=True)
    bad = "ÿş"
    x: Mapped["CafÃ©"] = relationship("Ã")
