# Checked with `mypy --strict` against the generated brintdb.pyi: the calls
# the blog schema's extension offers, each result asserted to have exactly the
# type the extension returns; test_blog.py checks the same types at run time.
from typing import Any, Optional, assert_type

import brintdb
from brintdb import BrintDb, BrintDbError

db: BrintDb = BrintDb.open("data")
db.commit()
db.checkpoint()
db.compact()
uid = db.create_user({"username": "ada", "email": "a@b.io", "password_hash": "h", "posts": None})
assert_type(uid, str)
user = db.get_user(uid)
assert_type(user, Optional[brintdb.User])
assert_type(db.all_user(), list[brintdb.User])
assert_type(db.count_user(), int)
assert_type(db.update_user(uid, {"username": "ada"}), bool)
assert_type(db.delete_user(uid), bool)
if user is not None:
    assert_type(user.username, str)
    assert_type(user.created_at, str)
    data: dict[str, Any] = user.to_dict()
    again = brintdb.User(data)
post = db.get_post("00000000-0000-4000-8000-000000000000")
if post is not None:
    assert_type(post.published, bool)
    assert_type(post.published_at, Optional[str])
    assert_type(post.author, str)
assert_type(db.post_author(uid), Optional[brintdb.User])
assert_type(db.user_posts(uid), list[brintdb.Post])
assert_type(db.post_tags(uid), list[brintdb.Tag])
assert_type(db.link_post_tag(uid, uid), None)
assert_type(db.unlink_post_tag(uid, uid), bool)
column = db.post_id_arrow()
assert_type(column.__arrow_c_array__(), tuple[object, object])
tag: brintdb.Tag = brintdb.Tag({"name": "x", "posts": None})
fingerprint: str = brintdb.__fingerprint__
try:
    db.create_tag({"name": "x", "posts": None})
except brintdb.IntegrityError as e:
    code: str = e.code
for kind in (brintdb.StorageError, brintdb.LockedError, brintdb.VersionMismatchError, brintdb.InvalidArgumentError):
    base: type[BrintDbError] = kind
db.close()
