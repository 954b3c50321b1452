#!/usr/bin/env python3
"""Runs a program on a pseudo-terminal and types keys into it.

The child's standard input, output and error are the terminal unless told
otherwise. Prints one JSON object: the exit status, everything the terminal
showed, and what went to the pipes that replaced standard output or error.

  pty_run.py [--key HEX]... [--wait TEXT] [--stdout-pipe] [--stderr-pipe]
             [--stdin-null] [--hangup] -- PROGRAM ARGS...
"""
import argparse
import json
import os
import pty
import select
import signal
import sys
import time


def read_available(fd, timeout):
    chunks = []
    while True:
        ready, _, _ = select.select([fd], [], [], timeout)
        if not ready:
            break
        try:
            data = os.read(fd, 65536)
        except OSError:
            return b"".join(chunks), True
        if not data:
            return b"".join(chunks), True
        chunks.append(data)
        timeout = 0.05
    return b"".join(chunks), False


def drain(fd):
    chunks = []
    while True:
        data = os.read(fd, 65536)
        if not data:
            return b"".join(chunks)
        chunks.append(data)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--key", action="append", default=[])
    parser.add_argument("--wait", default=None)
    parser.add_argument("--stdout-pipe", action="store_true")
    parser.add_argument("--stderr-pipe", action="store_true")
    parser.add_argument("--stdin-null", action="store_true")
    parser.add_argument("--hangup", action="store_true", help="close the terminal after the keys")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command

    out_r, out_w = os.pipe()
    err_r, err_w = os.pipe()
    pid, master = pty.fork()
    if pid == 0:
        if args.stdout_pipe:
            os.dup2(out_w, 1)
        if args.stderr_pipe:
            os.dup2(err_w, 2)
        if args.stdin_null:
            null = os.open(os.devnull, os.O_RDONLY)
            os.dup2(null, 0)
        for fd in (out_r, out_w, err_r, err_w):
            os.close(fd)
        os.execvp(command[0], command)
    os.close(out_w)
    os.close(err_w)

    shown = b""
    deadline = time.time() + 20
    if args.wait is not None:
        while args.wait.encode() not in shown and time.time() < deadline:
            data, closed = read_available(master, 0.2)
            shown += data
            if closed:
                break
    for key in args.key:
        time.sleep(0.15)
        os.write(master, bytes.fromhex(key))
        data, _ = read_available(master, 0.1)
        shown += data
    if args.hangup:
        time.sleep(0.15)
        os.close(master)
        master = None

    status = None
    while time.time() < deadline:
        if master is not None:
            data, closed = read_available(master, 0.1)
            shown += data
            if closed:
                os.close(master)
                master = None
        finished, wait_status = os.waitpid(pid, os.WNOHANG)
        if finished:
            status = wait_status
            if master is not None:
                data, _ = read_available(master, 0.05)
                shown += data
            break
        if master is None:
            time.sleep(0.05)
    if status is None:
        os.kill(pid, signal.SIGKILL)
        _, status = os.waitpid(pid, 0)
    stdout = drain(out_r)
    stderr = drain(err_r)
    code = os.waitstatus_to_exitcode(status)
    json.dump({"status": code, "pty": shown.decode("utf-8", "replace"),
               "stdout": stdout.decode("utf-8", "replace"), "stderr": stderr.decode("utf-8", "replace")},
              sys.stdout)


if __name__ == "__main__":
    main()
