from app.models.base import Base
from app.models.customer import Address, Customer
from app.models.catalog import Author, Book
from app.models.order import Order, OrderLine

__all__ = ["Base", "Address", "Customer", "Author", "Book", "Order", "OrderLine"]
