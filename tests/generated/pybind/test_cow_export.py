# An imported Arrow buffer belongs to the consumer: writing into it must not
# reach the stored column, whether the export aliases the column file or not.
import subprocess
import sys


def test_writes_into_an_imported_buffer_leave_the_store_alone(data_dir):
    # Run in a child so a read-only mapping shows up as a failure, not a crash of the suite.
    script = r"""
import ctypes, sys
import pyarrow as pa
import brintdb
db = brintdb.BrintDb.open(sys.argv[1])
team = db.create_team({"name": "t", "members": None})
for age in (7, 8, 9):
    db.create_member({"team": team, "age": age, "score": 1.0, "token": "00000000-0000-0000-0000-000000000001",
                      "joined": "2026-01-01T00:00:00Z", "big": 1, "nick": None})
db.commit()
arr = pa.array(db.member_age_arrow())
ctypes.memset(arr.buffers()[1].address, 0xFF, 12)
assert pa.array(db.member_age_arrow()).to_pylist() == [7, 8, 9]
del arr, db
import gc; gc.collect()
db = brintdb.BrintDb.open(sys.argv[1])
assert pa.array(db.member_age_arrow()).to_pylist() == [7, 8, 9]
print("ok")
"""
    child = subprocess.run([sys.executable, "-c", script, data_dir], capture_output=True, text=True)
    assert child.returncode == 0 and child.stdout.strip() == "ok", (child.returncode, child.stderr[-2000:])
