# Checked with `mypy --strict` against the generated brintdb.pyi.
from typing import Any, Optional

import brintdb
from brintdb import BrintDb, BrintDbError

db: BrintDb = BrintDb.open("data")
db.commit()
db.checkpoint()
db.compact()
uid: Any = db.create_user({"username": "ada", "email": "a@b.io", "password_hash": "h", "posts": None})
user: Optional[brintdb.User] = db.get_user(uid)
users: list[brintdb.User] = db.all_user()
count: int = db.count_user()
updated: int = db.update_user(uid, {"username": "ada"})
deleted: bool = db.delete_user(uid)
if user is not None:
    name: str = user.username
    data: dict[str, Any] = user.to_dict()
    again = brintdb.User(data)
tag: brintdb.Tag = brintdb.Tag({"name": "x", "posts": None})
fingerprint: str = brintdb.__fingerprint__
error: type[Exception] = BrintDbError
