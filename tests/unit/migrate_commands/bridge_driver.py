#!/usr/bin/env python3
"""Speaks the transformer's side of the line protocol to a bridge.

  bridge_driver.py INTERPRETER TRANSFORM

Sends a request line longer than one 64 KiB read whose "é" is split
between two writes exactly at the 64 KiB mark, then a short one, and checks
that each reply is the row unchanged. Prints "ok" or exits non-zero.
"""
import json
import subprocess
import sys
import time

BOUNDARY = 1 << 16


def main():
    interpreter, transform = sys.argv[1], sys.argv[2]
    child = subprocess.Popen([interpreter, transform], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    head = '{"model":"Post","row":{"id":1,"text":"'
    filler = "a" * (BOUNDARY - 1 - len(head.encode()))
    row_text = filler + "é" + "b" * 6000
    line = (head + row_text + '"}}\n').encode()
    assert line[BOUNDARY - 1:BOUNDARY + 1] == "é".encode()
    child.stdin.write(line[:BOUNDARY])
    child.stdin.flush()
    time.sleep(0.5)
    child.stdin.write(line[BOUNDARY:])
    child.stdin.flush()
    reply = json.loads(child.stdout.readline())
    if reply != {"id": 1, "text": row_text}:
        sys.exit("long reply differs: %r" % (reply.get("text", "")[BOUNDARY - 60:BOUNDARY - 30],))
    child.stdin.write(b'{"model":"Tag","row":{"id":2,"name":"\xc3\xbcn\xc3\xafcode"}}\n')
    child.stdin.flush()
    reply = json.loads(child.stdout.readline())
    if reply != {"id": 2, "name": "ünïcode"}:
        sys.exit("short reply differs: %r" % (reply,))
    child.stdin.close()
    if child.wait(timeout=30) != 0:
        sys.exit("bridge exited with %d" % child.returncode)
    print("ok")


if __name__ == "__main__":
    main()
