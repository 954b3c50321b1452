"""One workload through the generated extension and through sqlite3.

    bench.py WORK_DIR ROWS SYNCHRONOUS

sqlite3 runs in WAL mode with parameterised statements and one transaction
for the batch; SYNCHRONOUS (FULL or OFF) matches the app's fsync setting.
"""
import os
import random
import sqlite3
import sys
import time

import pyarrow as pa

import brintdb

work, rows, synchronous = sys.argv[1], int(sys.argv[2]), sys.argv[3]


def timed(label, results, fn):
    start = time.perf_counter()
    value = fn()
    results[label] = (time.perf_counter() - start) * 1000
    return value


def record(i):
    return {"code": f"code-{i:08d}", "score": i * 7, "amount": i / 4, "label": f"item number {i}"}


def run_brintdb(results):
    db = brintdb.BrintDb.open(os.path.join(work, "data"))
    ids = timed("batch", results, lambda: [db.create_item(record(i)) for i in range(rows)])
    timed("commit", results, db.commit)
    results["batch"] += results.pop("commit")
    probe = random.Random(7).sample(ids, min(rows, 10000))
    timed("reads", results, lambda: [db.get_item(i).score for i in probe])
    timed("all", results, lambda: len(db.all_item()))
    timed("arrow", results, lambda: len(pa.array(db.item_score_arrow())))
    timed("comprehension", results, lambda: len([r.score for r in db.all_item()]))


def run_sqlite(results):
    con = sqlite3.connect(os.path.join(work, "lite.db"), isolation_level=None)
    con.execute("PRAGMA journal_mode=WAL")
    con.execute(f"PRAGMA synchronous={synchronous}")
    con.execute("CREATE TABLE item (id INTEGER PRIMARY KEY, code TEXT, score INTEGER, amount REAL, label TEXT)")

    def batch():
        con.execute("BEGIN")
        ids = []
        for i in range(rows):
            r = record(i)
            cur = con.execute("INSERT INTO item (code, score, amount, label) VALUES (?, ?, ?, ?)",
                              (r["code"], r["score"], r["amount"], r["label"]))
            ids.append(cur.lastrowid)
        con.execute("COMMIT")
        return ids

    ids = timed("batch", results, batch)
    probe = random.Random(7).sample(ids, min(rows, 10000))
    timed("reads", results, lambda: [con.execute("SELECT * FROM item WHERE id = ?", (i,)).fetchone()[2]
                                     for i in probe])
    timed("all", results, lambda: len(con.execute("SELECT * FROM item").fetchall()))
    timed("comprehension", results, lambda: len([r[2] for r in con.execute("SELECT * FROM item")]))


ours, lite = {}, {}
run_brintdb(ours)
run_sqlite(lite)
reads = min(rows, 10000)
print(f"| step | extension | sqlite3 | ratio |")
print("|---|---|---|---|")
for label, text in (("batch", f"{rows:,} inserts, one commit"), ("reads", f"{reads:,} point reads by id"),
                    ("all", f"all_ of {rows:,} rows")):
    print(f"| {text} | {ours[label]:.1f} ms | {lite[label]:.1f} ms | {ours[label] / lite[label]:.2f}× |")
print(f"| one column: `pa.array(export)` vs comprehension over `all_` | {ours['arrow']:.1f} ms | "
      f"{ours['comprehension']:.1f} ms | {ours['comprehension'] / ours['arrow']:.0f}× faster |")
print(f"| sqlite3 comprehension over `SELECT *` | | {lite['comprehension']:.1f} ms | |")
