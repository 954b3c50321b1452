# The blog template's relations: a resolver, a child list and the
# many-to-many link, unlink and both lists.
import pytest
from brintdb import BrintDb, BrintDbError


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
