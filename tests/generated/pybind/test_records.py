# Records, errors, the single-writer lock and the Arrow exports of the
# suite's own schema, through the built extension.
import ctypes
import gc
import os
import subprocess
import sys
import threading
import uuid

import pyarrow as pa
import pytest

import brintdb
from brintdb import BrintDb, BrintDbError

U64_MAX = 2**64 - 1


def member(team, age, **extra):
    record = {
        "team": team,
        "age": age,
        "score": age / 2,
        "token": str(uuid.UUID(int=age)),
        "joined": "2026-01-02T03:04:05Z",
        "big": age,
        "nick": None,
    }
    record.update(extra)
    return record


def new_team(db, name="core"):
    return db.create_team({"name": name, "members": None})


def test_crud_getters_and_watermark(data_dir):
    db = BrintDb.open(data_dir)
    team = new_team(db)
    mid = db.create_member(member(team, 30, big=U64_MAX, nick="zed"))
    row = db.get_member(mid)
    assert isinstance(row, brintdb.Member)
    assert (row.age, row.score, row.big, row.nick, row.team) == (30, 15.0, U64_MAX, "zed", team)
    assert row.token == str(uuid.UUID(int=30))
    assert row.joined.startswith("2026-01-02T03:04:05")
    assert row.to_dict()["big"] == U64_MAX
    assert "Member {" in repr(row)
    assert db.count_member() == 1

    assert db.update_member(mid, member(team, 31)) is True
    assert db.get_member(mid).nick is None
    assert db.count_member() == 2
    assert len(db.all_member()) == 1
    assert db.delete_member(mid) is True
    assert db.count_member() == 3
    assert db.all_member() == []
    assert db.get_member(mid) is None
    assert db.update_member(mid, member(team, 1)) is False
    assert db.delete_member(mid) is False
    assert db.get_member(U64_MAX) is None


def test_errors_name_their_kind(data_dir):
    db = BrintDb.open(data_dir)
    team = new_team(db)
    db.create_member(member(team, 5))
    cases = [
        ("an id of the wrong type", lambda: db.get_member("seven"), TypeError, None),
        ("a record that is no mapping", lambda: db.create_member(5), TypeError, None),
        ("a field of the wrong type", lambda: db.create_member(member(team, 6, age="old")), TypeError, None),
        ("a row class from a bad mapping", lambda: brintdb.Team({"name": 3}), TypeError, None),
        ("an id out of range", lambda: db.get_member(-1), brintdb.InvalidArgumentError, "BRINTDB_INVALID_ARG"),
        ("a record missing a field", lambda: db.create_member({"age": 3}), brintdb.InvalidArgumentError,
         "BRINTDB_INVALID_ARG"),
        ("a unique clash", lambda: new_team(db), brintdb.IntegrityError, "BRINTDB_UNIQUE"),
        ("a missing reference", lambda: db.create_member(member(team + 100, 7)), brintdb.IntegrityError,
         "BRINTDB_REFERENCE"),
        ("a restricting child", lambda: db.delete_team(team), brintdb.IntegrityError, "BRINTDB_RESTRICTED"),
    ]
    for what, call, kind, code in cases:
        with pytest.raises(kind) as caught:
            call()
            pytest.fail(what)
        if code is None:
            assert not isinstance(caught.value, BrintDbError), what
        else:
            assert isinstance(caught.value, BrintDbError) and caught.value.code == code, what
    for kind in (brintdb.IntegrityError, brintdb.StorageError, brintdb.LockedError, brintdb.VersionMismatchError,
                 brintdb.InvalidArgumentError):
        assert issubclass(kind, BrintDbError)
    assert db.get_team(team).name == "core"
    assert len(db.all_member()) == 1


def test_lock_release_and_reopen(data_dir):
    db = BrintDb.open(data_dir)
    team = new_team(db)
    ids = [db.create_member(member(team, age)) for age in (1, 2, 3)]
    db.commit()
    with pytest.raises(brintdb.LockedError, match="^data directory is already locked: ") as held:
        BrintDb.open(data_dir)
    assert held.value.code == "BRINTDB_LOCKED"
    # Another process is refused the same way, and nothing reaches its
    # stderr, not even with backtraces asked for.
    child = subprocess.run(
        [sys.executable, "-c", "import sys, brintdb\ntry:\n brintdb.BrintDb.open(sys.argv[1])\n"
         "except brintdb.LockedError as e:\n print(e)\n sys.exit(3)", data_dir],
        capture_output=True, text=True, env={**os.environ, "RUST_BACKTRACE": "1"})
    assert child.returncode == 3, child.stderr
    assert child.stdout.startswith("data directory is already locked: ")
    assert child.stderr == ""

    del db
    gc.collect()
    db = BrintDb.open(data_dir)
    assert [db.get_member(i).age for i in ids] == [1, 2, 3]
    assert db.get_team(team).name == "core"
    db.checkpoint()
    db.compact()


@pytest.mark.parametrize("ending", ["close", "collection"])
def test_a_close_or_a_collection_checkpoints_what_the_log_holds(data_dir, ending):
    # Single writes stay in the log until a checkpoint: the handle's end
    # makes one, so the files hold them and the next open replays nothing.
    db = BrintDb.open(data_dir)
    team = new_team(db)
    for age in (1, 2, 3):
        db.create_member(member(team, age))

    def size(name):
        return os.path.getsize(os.path.join(data_dir, "member", name))

    assert (size("wal.log") > 0, size("tombstones.bin")) == (True, 0)
    if ending == "close":
        db.close()
        db.close()
        with pytest.raises(brintdb.InvalidArgumentError, match="^db handle is closed$"):
            db.count_member()
    else:
        del db
        gc.collect()
    assert (size("wal.log"), size("tombstones.bin")) == (0, 3)
    assert BrintDb.open(data_dir).count_member() == 3


def test_write_past_the_file_size_limit_is_a_storage_error(data_dir):
    # In a process of its own: the limit and the ignored signal are its alone.
    script = """
import resource, signal, sys, brintdb
db = brintdb.BrintDb.open(sys.argv[1])
team = db.create_team({"name": "t", "members": None})
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
_, hard = resource.getrlimit(resource.RLIMIT_FSIZE)
resource.setrlimit(resource.RLIMIT_FSIZE, (256 * 1024, hard))
try:
    db.create_team({"name": "x" * (1 << 20), "members": None})
except brintdb.StorageError as e:
    print(e.code, e)
"""
    child = subprocess.run([sys.executable, "-c", script, data_dir], capture_output=True, text=True)
    assert child.returncode == 0, child.stderr
    assert child.stdout.startswith("BRINTDB_IO storage I/O failure: "), child.stdout
    assert "File too large" in child.stdout


def test_threads_share_one_handle(data_dir):
    db = BrintDb.open(data_dir)
    team = new_team(db)

    def insert(n):
        for age in range(n * 100, n * 100 + 25):
            db.create_member(member(team, age))

    threads = [threading.Thread(target=insert, args=(n,)) for n in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert sorted(m.age for m in db.all_member()) == sorted(a for n in range(8) for a in range(n * 100, n * 100 + 25))


def test_refused_calls_leave_other_threads_calls_alone(data_dir):
    # Sixteen threads mix accepted writes and reads with calls the engine or
    # the conversions refuse, on one handle, with the interpreter switching
    # threads as often as it can: every call either does its work or raises
    # its own error, and the final rows are exactly the acknowledged ones.
    db = BrintDb.open(data_dir)
    team = new_team(db)
    refusals = [
        (lambda: new_team(db), brintdb.IntegrityError, "BRINTDB_UNIQUE"),
        (lambda: db.create_member(member(team + 100, 1)), brintdb.IntegrityError, "BRINTDB_REFERENCE"),
        (lambda: db.delete_team(team), brintdb.IntegrityError, "BRINTDB_RESTRICTED"),
        (lambda: db.get_member(-1), brintdb.InvalidArgumentError, "BRINTDB_INVALID_ARG"),
        (lambda: db.create_member({"age": 3}), brintdb.InvalidArgumentError, "BRINTDB_INVALID_ARG"),
        (lambda: db.get_member("nope"), TypeError, None),
    ]
    threads_n, rounds = 16, 12
    live = [dict() for _ in range(threads_n)]
    wrong = []
    start = threading.Barrier(threads_n)

    def work(n):
        start.wait()
        rows = live[n]
        for i in range(rounds):
            try:
                mid = db.create_member(member(team, n * 1000 + i))
                rows[mid] = n * 1000 + i
                if i % 3 == 1:
                    assert db.update_member(mid, member(team, n * 1000 + i + 500)) is True
                    rows[mid] += 500
                if i % 4 == 2:
                    assert db.delete_member(mid) is True
                    del rows[mid]
                assert db.get_team(team).name == "core"
                assert db.count_member() > 0
            except Exception as e:  # noqa: BLE001 - any failure of an accepted call is the fault
                wrong.append(f"thread {n}, round {i}: accepted call raised {e!r}")
            call, kind, code = refusals[(n + i) % len(refusals)]
            try:
                call()
                wrong.append(f"thread {n}, round {i}: refused call returned")
            except kind as e:
                if code is not None and e.code != code:
                    wrong.append(f"thread {n}, round {i}: {e.code} for {code}")
            except Exception as e:  # noqa: BLE001
                wrong.append(f"thread {n}, round {i}: refused call raised {e!r}")

    switch = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    try:
        threads = [threading.Thread(target=work, args=(n,)) for n in range(threads_n)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    finally:
        sys.setswitchinterval(switch)
    assert wrong == []
    acknowledged = {mid: age for rows in live for mid, age in rows.items()}
    assert {m.id: m.age for m in db.all_member()} == acknowledged
    del db
    gc.collect()
    assert {m.id: m.age for m in BrintDb.open(data_dir).all_member()} == acknowledged


def test_a_shared_arrow_column_is_exported_once(data_dir):
    db = BrintDb.open(data_dir)
    db.create_member(member(new_team(db), 1))
    col = db.member_age_arrow()
    outcomes = []
    start = threading.Barrier(8)

    def export():
        start.wait()
        try:
            outcomes.append(len(pa.array(col)))
        except brintdb.InvalidArgumentError as e:
            outcomes.append(str(e))
        except Exception as e:  # noqa: BLE001
            outcomes.append(repr(e))

    threads = [threading.Thread(target=export) for _ in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert sorted(outcomes, key=str) == [1] + ["Arrow column already exported (single-shot)"] * 7


def test_arrow_exports_live_values_in_physical_order(data_dir):
    db = BrintDb.open(data_dir)
    assert len(pa.array(db.member_age_arrow())) == 0
    team = new_team(db)
    ids = [db.create_member(member(team, age)) for age in (10, 20, 30)]
    assert pa.array(db.member_age_arrow()).to_pylist() == [10, 20, 30]
    assert pa.array(db.member_age_arrow()).type == pa.uint32()
    assert pa.array(db.member_score_arrow()).to_pylist() == [5.0, 10.0, 15.0]
    assert pa.array(db.member_big_arrow()).type == pa.uint64()
    assert pa.array(db.member_team_arrow()).to_pylist() == [team] * 3

    tokens = pa.array(db.member_token_arrow())
    assert tokens.type == pa.binary(16)
    assert tokens.to_pylist() == [uuid.UUID(int=a).bytes for a in (10, 20, 30)]

    db.update_member(ids[0], member(team, 11))
    db.delete_member(ids[1])
    live = {r.id: r.age for r in db.all_member()}
    assert sorted(pa.array(db.member_age_arrow()).to_pylist()) == sorted(live.values())
    assert pa.array(db.member_age_arrow()).to_pylist() == [30, 11]


def test_arrow_column_is_single_shot(data_dir):
    db = BrintDb.open(data_dir)
    db.create_member(member(new_team(db), 1))
    col = db.member_age_arrow()
    schema_cap, array_cap = col.__arrow_c_array__()
    for capsule, name in ((schema_cap, b"arrow_schema"), (array_cap, b"arrow_array")):
        get_name = ctypes.pythonapi.PyCapsule_GetName
        get_name.restype, get_name.argtypes = ctypes.c_char_p, [ctypes.py_object]
        assert get_name(capsule) == name
    for again in (lambda: col.__arrow_c_array__(), lambda: col.__arrow_c_array__(None), lambda: pa.array(col)):
        with pytest.raises(brintdb.InvalidArgumentError, match=r"^Arrow column already exported \(single-shot\)$"):
            again()
    with pytest.raises(TypeError):
        brintdb._native.ArrowColumn()


def resident_kib():
    with open("/proc/self/statm") as f:
        pages = int(f.read().split()[1])
    return pages * 4


def test_dropped_capsules_free_their_exports(data_dir):
    db = BrintDb.open(data_dir)
    team = new_team(db)
    for age in range(5000):
        db.create_member(member(team, age))
    first = db.all_member()[0].id
    db.update_member(first, member(team, 1))  # no longer a dense prefix: every export is a gathered copy
    for _ in range(50):
        db.member_big_arrow().__arrow_c_array__()
    before = resident_kib()
    for _ in range(500):
        db.member_big_arrow().__arrow_c_array__()  # ~40 KiB each, never imported
        db.member_big_arrow()  # never exported at all
    gc.collect()
    assert resident_kib() - before < 8 * 1024
