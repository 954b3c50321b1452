#!/usr/bin/env python3
"""An independent reader of backup archives.

read_archive.py ARCHIVE OUT_DIR [LIST_JSON]

Decodes the container (8-byte magic, u32 little-endian header length, the
JSON header, then each file's tail in header order and, from container
version 2, a u32 little-endian CRC-32 of magic, length and header), checks
every tail against its entry's `crc32` and the trailer against the bytes it
covers, writes every tail to OUT_DIR/<path>, and checks that the archive
ends exactly there. With LIST_JSON (the output of `brintdb backup list
--json`), checks that it says the same as the header read here.
"""
import json
import os
import struct
import sys
import zlib


def main():
    archive, out_dir = sys.argv[1], sys.argv[2]
    with open(archive, "rb") as f:
        data = f.read()
    if data[:8] != b"BRINTBK1":
        sys.exit("bad magic")
    (n,) = struct.unpack("<I", data[8:12])
    header = json.loads(data[12 : 12 + n].decode("utf-8"))
    pos = 12 + n
    for entry in header["files"]:
        want = entry["len"] - entry.get("base_len", 0)
        tail = data[pos : pos + want]
        if len(tail) != want:
            sys.exit(f"{entry['path']}: payload cut short")
        pos += want
        if "crc32" in entry and int(entry["crc32"], 16) != zlib.crc32(tail):
            sys.exit(f"{entry['path']}: checksum mismatch")
        dest = os.path.join(out_dir, entry["path"])
        os.makedirs(os.path.dirname(dest), exist_ok=True)
        with open(dest, "wb") as out:
            out.write(tail)
    if header["container_version"] >= 2:
        (trailer,) = struct.unpack("<I", data[pos : pos + 4])
        if trailer != zlib.crc32(data[: 12 + n]):
            sys.exit("header checksum mismatch")
        pos += 4
    if pos != len(data):
        sys.exit(f"{len(data) - pos} bytes after the end of the archive")
    if len(sys.argv) > 3:
        with open(sys.argv[3], encoding="utf-8") as f:
            listed = json.load(f)
        if listed != header:
            sys.exit("backup list --json disagrees with the archive's header")
    print(len(header["files"]))


if __name__ == "__main__":
    main()
