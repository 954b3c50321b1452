# The blog template's relations: a resolver, a child list and the
# many-to-many link, unlink and both lists; what an update keeps; damage a
# read meets.
import gc
import os
import subprocess
import sys

import pytest
import brintdb
from brintdb import BrintDb, BrintDbError

EPOCH = "1970-01-01T00:00:00Z"


def test_relations(data_dir):
    db = BrintDb.open(data_dir)
    ada = db.create_user({"username": "ada", "email": "ada@example.com", "password_hash": "h", "posts": None})
    bob = db.create_user({"username": "bob", "email": "bob@example.com", "password_hash": "h", "posts": None})

    def post(slug, author):
        return db.create_post({"title": slug, "slug": slug, "content": "", "published": False,
                               "published_at": None, "author": author, "tags": None})

    engines, columns = post("engines", ada), post("columns", ada)
    rust, storage = (db.create_tag({"name": n, "posts": None}) for n in ("rust", "storage"))

    assert db.post_author(engines).username == "ada"
    assert db.post_author("00000000-0000-0000-0000-000000000000") is None
    assert sorted(p.slug for p in db.user_posts(ada)) == ["columns", "engines"]
    assert db.user_posts(bob) == []

    assert db.link_post_tag(columns, rust) is None
    db.link_post_tag(columns, storage)
    db.link_post_tag(engines, storage)
    assert sorted(t.name for t in db.post_tags(columns)) == ["rust", "storage"]
    assert sorted(p.slug for p in db.tag_posts(storage)) == ["columns", "engines"]
    assert db.unlink_post_tag(columns, rust) is True
    assert db.unlink_post_tag(columns, rust) is False
    assert [t.name for t in db.post_tags(columns)] == ["storage"]
    assert db.tag_posts(rust) == []


def test_results_have_the_types_the_stub_declares(data_dir):
    db = BrintDb.open(data_dir)
    ada = db.create_user({"username": "ada", "email": "ada@example.com", "password_hash": "h", "posts": None})
    assert type(ada) is str
    user = db.get_user(ada)
    assert type(user.username) is str and type(user.created_at) is str
    assert type(db.count_user()) is int
    assert db.update_user(ada, {"username": "ada2", "email": "ada@example.com", "password_hash": "h",
                                "posts": None}) is True
    assert db.delete_user("00000000-0000-4000-8000-000000000000") is False
    post = db.create_post({"title": "t", "slug": "t", "content": "", "published": True, "published_at": None,
                           "author": ada, "tags": None})
    row = db.get_post(post)
    assert row.published is True and row.published_at is None and type(row.author) is str
    assert db.get_post("00000000-0000-4000-8000-000000000000") is None


def test_a_list_relation_may_be_left_out(data_dir):
    # The list is derived from the other side; a record may leave it out or
    # send it empty, and only a list with entries is refused.
    db = BrintDb.open(data_dir)
    for name, record in (("absent", {}), ("none", {"posts": None}), ("empty", {"posts": []})):
        db.create_tag({"name": name, **record})
    assert db.count_tag() == 3
    with pytest.raises(BrintDbError):
        db.create_tag({"name": "listed", "posts": ["00000000-0000-0000-0000-000000000000"]})


def test_an_update_keeps_the_stored_automatic_values_it_leaves_out_or_zeroes(data_dir):
    db = BrintDb.open(data_dir)
    ada = db.create_user({"username": "ada", "email": "ada@example.com", "password_hash": "h", "posts": None})
    post = db.create_post({"title": "t", "slug": "t", "content": "", "published": False, "published_at": None,
                           "author": ada, "tags": None})
    created = db.get_post(post)
    assert created.created_at != EPOCH and created.updated_at != EPOCH
    body = {"title": "t2", "slug": "t", "content": "", "published": True, "published_at": None, "author": ada,
            "tags": None}
    for record in (body, {**body, "created_at": EPOCH, "updated_at": EPOCH}):
        assert db.update_post(post, record) is True
        read = db.get_post(post)
        assert (read.title, read.created_at, read.updated_at) == ("t2", created.created_at, created.updated_at)
    # A stamp the update gives is stored.
    assert db.update_post(post, {**body, "updated_at": "2001-02-03T04:05:06Z"}) is True
    read = db.get_post(post)
    assert (read.created_at, read.updated_at) == (created.created_at, "2001-02-03T04:05:06Z")
    del db
    gc.collect()
    assert BrintDb.open(data_dir).get_post(post).created_at == created.created_at


def test_a_read_that_meets_damage_raises_a_storage_error_naming_the_file_and_row_and_prints_nothing(data_dir):
    db = BrintDb.open(data_dir)
    ada = db.create_user({"username": "ada", "email": "ada@example.com", "password_hash": "h", "posts": None})
    posts = [db.create_post({"title": "t", "slug": f"s{n}", "content": "", "published": False,
                             "published_at": None, "author": ada, "tags": None}) for n in range(3)]
    # Checkpointed, so that the open takes the rows from the column files, not the log.
    db.checkpoint()
    del db
    gc.collect()
    # The published flag of the second post, a byte the open does not read.
    flags = os.path.join(data_dir, "post", "fixed", "bool_4.bin")
    with open(flags, "r+b") as f:
        f.seek(1)
        f.write(bytes([65]))
    script = """
import sys, brintdb
db = brintdb.BrintDb.open(sys.argv[1])
for read in (db.all_post, lambda: db.get_post(sys.argv[2])):
    try:
        read()
    except brintdb.StorageError as e:
        print(e.code, e)
print(db.get_post(sys.argv[3]).slug, len(db.all_user()))
"""
    child = subprocess.run([sys.executable, "-c", script, data_dir, posts[1], posts[0]], capture_output=True,
                           text=True, env={**os.environ, "RUST_BACKTRACE": "1"})
    assert child.returncode == 0, child.stderr
    damage = "BRINTDB_IO corrupt column post/fixed/bool_4.bin: invalid bool at row 1\n"
    assert child.stdout == damage * 2 + "s0 1\n"
    assert child.stderr == ""
