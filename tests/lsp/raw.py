"""Raw bytes to a server process of its own, for what a well-behaved
client never sends."""

import json
import subprocess

from conftest import SERVER_COMMAND


def frame(message) -> bytes:
    body = json.dumps(message).encode()
    return b"Content-Length: %d\r\n\r\n" % len(body) + body


def request(id_, method, params=None):
    message = {"jsonrpc": "2.0", "id": id_, "method": method}
    if params is not None:
        message["params"] = params
    return frame(message)


def notification(method, params=None):
    message = {"jsonrpc": "2.0", "method": method}
    if params is not None:
        message["params"] = params
    return frame(message)


def run(data: bytes, args=()):
    """Feeds `data`, closes the input; the exit status and the messages written."""
    done = subprocess.run(SERVER_COMMAND + list(args), input=data, capture_output=True, timeout=60)
    messages = []
    out = done.stdout
    while out:
        header, _, rest = out.partition(b"\r\n\r\n")
        length = int(header.split(b":")[1])
        messages.append(json.loads(rest[:length]))
        out = rest[length:]
    return done.returncode, messages
