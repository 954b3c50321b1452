# Every field type of the all-types schema read back through the row
# getters, with the Python type each one gives.
import pyarrow as pa
import pytest

import brintdb
from brintdb import BrintDb, BrintDbError

STAMPS = {
    "at_s": "2026-01-01T00:00:00Z",
    "at_ms": "2026-01-01T00:00:00.001Z",
    "at_us": "2026-01-01T00:00:00.000001Z",
    "bare": "2026-01-01T00:00:00Z",
    "series": ["2026-01-01T00:00:00Z", "2026-01-02T00:00:00Z"],
    "late": None,
}
MEASURE = {
    "amount": "1.25", "ratio": 0.5, "count": 3, "big": 2**64 - 1, "delta": -4, "offset": -5, "flag": True,
    "shade": "Blue", "tag": [1, 2, 3, 4], "token": "00000000-0000-0000-0000-0000000000aa", "when": STAMPS,
    "maybe": None, "level": None, "pair": [7, 8],
}
ACCOUNT = {
    "email": "ada@example.com", "handle": "ada_l", "country": "GB", "display": "Ådå", "site": None,
    "bio": "writer of the first program", "motto": "poetical", "nick": "ada", "code": None, "tier": "Pro",
    "shade": None, "age": 36, "karma": -7, "level": -5, "visits": 1000, "score": 1.5, "balance": "99.99",
    "credit": "-0.5", "avatar": None, "key": list(range(48)), "seal": None, "fingerprint": [[1, 2, 3, 4]] * 3,
    "blobs": [[0x11] * 33, list(range(33))], "history": list(range(40)), "corners": [{"x": 1, "y": 2}] * 2,
    "slots": [3, 2, 1], "prefs": {"theme": "dark", "sizes": [1, 2]}, "extra": None, "active": True,
    "ratio": None, "weights": [1.0, 2.0, 3.0], "samples": None, "external": None,
    "token": "00000000-0000-0000-0000-000000000001", "measure": MEASURE, "backup": None,
    "seen": None, "touched": "2026-01-01T00:00:00.000001Z", "stamps": ["2026-01-01T00:00:00Z"] * 3,
    "profile": "", "card": "", "feed": "", "posts": None, "edited": None, "groups": None,
}

# Fixed arrays come out as tuples; the long ones, which the record encodes
# with its own codec, as lists.
GETTER_TYPES = [
    ("id", str), ("email", str), ("handle", str), ("country", str), ("display", str), ("site", type(None)),
    ("nick", str), ("code", type(None)), ("tier", str), ("shade", type(None)), ("age", int), ("karma", int),
    ("level", int), ("visits", int), ("score", float), ("balance", str), ("credit", str), ("avatar", type(None)),
    ("key", list), ("seal", type(None)), ("fingerprint", tuple), ("blobs", list), ("history", list),
    ("corners", tuple), ("slots", tuple), ("prefs", dict), ("extra", type(None)), ("active", bool),
    ("ratio", type(None)), ("weights", tuple), ("samples", type(None)), ("external", type(None)), ("token", str),
    ("measure", dict), ("backup", type(None)), ("created", str), ("seen", type(None)), ("touched", str),
    ("stamps", tuple), ("profile", str),
]


def test_account_getters(data_dir):
    db = BrintDb.open(data_dir)
    aid = db.create_account(ACCOUNT)
    row = db.get_account(aid)
    for field, kind in GETTER_TYPES:
        assert type(getattr(row, field)) is kind, field
    assert (row.tier, row.balance, row.credit, row.prefs) == ("Pro", "99.99", "-0.5", ACCOUNT["prefs"])
    assert row.key == list(range(48)) and row.history == list(range(40))
    assert row.measure["big"] == 2**64 - 1 and row.measure["shade"] == "Blue"
    for absent in ("posts", "edited", "groups"):
        assert not hasattr(row, absent)
    assert row.to_dict()["email"] == "ada@example.com"
    assert brintdb.Account(row.to_dict()).email == "ada@example.com"


def test_bounded_string_keys_are_str(data_dir):
    db = BrintDb.open(data_dir)
    root = db.create_code({"id": "ROOTCODE", "label": "root", "parent": None, "children": None, "slugs": None})
    kid = db.create_code({"id": "KIDCODE1", "label": "kid", "parent": root, "children": None, "slugs": None})
    slug = db.create_slug({"id": "first", "code": kid, "note": None})
    assert (root, kid, slug) == ("ROOTCODE", "KIDCODE1", "first")
    assert db.get_code(kid).parent == "ROOTCODE" and db.get_code(root).parent is None
    assert db.get_slug("first").code == "KIDCODE1"
    assert [c.id for c in db.code_children("ROOTCODE")] == ["KIDCODE1"]
    assert db.code_parent("KIDCODE1").id == "ROOTCODE"
    with pytest.raises(BrintDbError):
        db.create_code({"id": "TOO-LONG-CODE", "label": "x", "parent": None, "children": None, "slugs": None})


def test_other_keys(data_dir):
    db = BrintDb.open(data_dir)
    assert db.create_ledger({"id": 5, "amount": "12.50"}) == 5
    assert db.get_ledger(5).amount == "12.50"
    moment = db.create_moment({"id": "2026-01-01T00:00:00Z", "label": "m", "comments": None})
    assert db.get_moment(moment).label == "m"
    assert isinstance(db.create_tick({"value": 3}), str)
    assert pa.array(db.tick_value_arrow()).to_pylist() == [3]
    assert pa.array(db.moment_id_arrow()).type == pa.int64()
