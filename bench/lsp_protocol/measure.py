"""Times brintdb-lsp through the stdio protocol from a real LSP client
(pygls, as the tests use): from didChange to publishDiagnostics on generated
schemas of 2,000 models (about 2 MB) and multiples of it, then completion,
hover, definition and rename on the 2,000-model document. With the parser
benchmark's program it also reports the analysis against lex + parse +
validation alone on the same text.

    measure.py BRINTDB_LSP [BENCH_PARSER]
"""

import asyncio
import json
import os
import statistics
import subprocess
import sys
import time

from lsprotocol import types
from pytest_lsp import make_test_lsp_client

URI = "file:///bench/schema.brint"
ROUNDS = 5
REQUEST_ROUNDS = 30


def generate_schema(models: int) -> str:
    """The parser benchmark's schema, text for text."""
    out = ["enum Status {\n    Active, Suspended, Closed\n}\n\nstruct Point {\n    x: f64\n    y: f64\n}\n\n"]
    for m in range(models):
        parent = 0 if m == 0 else m - 1
        out.append(
            f"// Entity {m} of the generated catalogue: one of a long chain of models, each owned by\n"
            "// the one before it.\n"
        )
        out.append(f"Entity{m} {{\n")
        out.append("    id: +uuid\n")
        out.append("    display_name: string @length(min: 1, max: 200) // shown in lists\n")
        out.append("    reference_code: &string(16!)\n")
        out.append("    lifecycle_status: Status\n")
        out.append("    outstanding_amount: decimal @min(0) @max(1000000.25)\n")
        out.append("    completion_ratio: f64 @min(>0.0) @max(<1.0)\n")
        out.append("    attempt_count: ^u64 @min(1)\n")
        out.append("    balance_delta: i32 @min(-100) @max(100)\n")
        out.append("    is_active: bool @default(true)\n")
        out.append("    internal_note: string? // never shown to customers\n")
        out.append("    extra_attributes: json\n")
        out.append("    content_digest: bytes(32)\n")
        out.append("    recent_samples: [u32; 8]\n")
        out.append("    map_position: Point?\n")
        out.append("    created_at: +timestamp(ms)\n")
        out.append("    last_updated_at: timestamp(us)?\n")
        out.append(f"    parent_entity: ?Entity{parent}\n")
        out.append(f"    owning_entity: *Entity{parent} @on_delete(cascade)\n")
        out.append("    detail_card: tsx://entities/detail/card @relations(*)\n")
        out.append("    short_label: string(40) @utf8\n")
        out.append("\n    @index(lifecycle_status, created_at)\n")
        out.append("    @projection(summary: id, display_name, lifecycle_status)\n")
        out.append("}\n\n")
    return "".join(out)


def parse_alone_ms(bench_parser: str) -> float:
    done = subprocess.run(
        [bench_parser, "--benchmark_filter=parse_and_validate/2000/", "--benchmark_format=json"],
        capture_output=True,
        check=True,
        text=True,
    )
    (run,) = [b for b in json.loads(done.stdout)["benchmarks"] if b.get("run_type", "iteration") == "iteration"]
    return run["real_time"]


class RawConnection:
    """The same server spoken to with pre-encoded bytes and undecoded
    answers, so the figures hold the server and the pipe, not the client's
    encoding and decoding of the protocol's types."""

    def __init__(self, server: str):
        self.process = subprocess.Popen([server], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.next_id = 0

    def send(self, message) -> None:
        body = json.dumps(message).encode()
        self.process.stdin.write(b"Content-Length: %d\r\n\r\n" % len(body) + body)
        self.process.stdin.flush()

    def receive(self) -> bytes:
        length = None
        while True:
            line = self.process.stdout.readline()
            if line in (b"\r\n", b"\n"):
                break
            if line.lower().startswith(b"content-length:"):
                length = int(line.split(b":")[1])
        return self.process.stdout.read(length)

    def request(self, method, params) -> bytes:
        self.next_id += 1
        self.send({"jsonrpc": "2.0", "id": self.next_id, "method": method, "params": params})
        while True:
            body = self.receive()
            if b'"id":%d' % self.next_id in body:
                return body

    def wait_for(self, method: str) -> bytes:
        while True:
            body = self.receive()
            if method.encode() in body:
                return body

    def close(self) -> None:
        self.process.stdin.close()
        self.process.wait()


def measure_raw(server: str, text: str, owner_line: int):
    raw = RawConnection(server)
    raw.request("initialize", {})
    raw.send({"jsonrpc": "2.0", "method": "initialized", "params": {}})
    doc = {"uri": URI}
    change_times = []
    for version in range(1, ROUNDS + 2):
        if version == 1:
            message = {"textDocument": {"uri": URI, "languageId": "brint", "version": 1, "text": text}}
            method = "textDocument/didOpen"
        else:
            message = {"textDocument": {"uri": URI, "version": version}, "contentChanges": [{"text": text}]}
            method = "textDocument/didChange"
        body = json.dumps({"jsonrpc": "2.0", "method": method, "params": message}).encode()
        framed = b"Content-Length: %d\r\n\r\n" % len(body) + body
        start = time.perf_counter()
        raw.process.stdin.write(framed)
        raw.process.stdin.flush()
        raw.wait_for("textDocument/publishDiagnostics")
        if version > 1:
            change_times.append(time.perf_counter() - start)
    requests = {}
    position = {"line": owner_line, "character": 24}
    for name, method, params in (
        ("completion", "textDocument/completion", {"textDocument": doc, "position": {"line": owner_line, "character": 19}}),
        ("hover", "textDocument/hover", {"textDocument": doc, "position": position}),
        ("definition", "textDocument/definition", {"textDocument": doc, "position": position}),
        ("rename", "textDocument/rename", {"textDocument": doc, "position": position, "newName": "Renamed"}),
    ):
        times = []
        for _ in range(REQUEST_ROUNDS):
            start = time.perf_counter()
            raw.request(method, params)
            times.append(time.perf_counter() - start)
        requests[name] = (statistics.median(times), max(times))
    raw.close()
    return statistics.median(change_times), requests


def ms(seconds: float) -> float:
    return seconds * 1000.0


async def measure(server: str):
    client = make_test_lsp_client()
    await client.start_io(server)
    await client.initialize_session(types.InitializeParams(capabilities=types.ClientCapabilities()))
    document = types.TextDocumentIdentifier(uri=URI)
    version = 0

    async def analyse(text: str) -> float:
        nonlocal version
        version += 1
        published = client.protocol.wait_for_notification_async("textDocument/publishDiagnostics")
        start = time.perf_counter()
        if version == 1:
            client.text_document_did_open(
                types.DidOpenTextDocumentParams(
                    text_document=types.TextDocumentItem(uri=URI, language_id="brint", version=1, text=text)
                )
            )
        else:
            client.text_document_did_change(
                types.DidChangeTextDocumentParams(
                    text_document=types.VersionedTextDocumentIdentifier(uri=URI, version=version),
                    content_changes=[types.TextDocumentContentChangeWholeDocument(text=text)],
                )
            )
        params = await published
        elapsed = time.perf_counter() - start
        if params.diagnostics:
            raise SystemExit(f"unexpected diagnostics: {params.diagnostics[0].message}")
        return elapsed

    changes = {}
    for models in (2000, 4000, 8000):
        text = generate_schema(models)
        times = [await analyse(text) for _ in range(ROUNDS)]
        changes[models] = (len(text.encode()) / 1e6, statistics.median(times))

    text = generate_schema(2000)
    await analyse(text)
    lines = text.split("\n")
    last_model = max(i for i, line in enumerate(lines) if line.startswith("Entity1999 {"))
    owner_line = last_model + 18  # "    owning_entity: *Entity1998 ..."
    definition_line = lines.index("Entity1998 {")
    assert lines[owner_line].startswith("    owning_entity: *Entity1998")

    async def timed(call):
        times = []
        for _ in range(REQUEST_ROUNDS):
            start = time.perf_counter()
            result = await call()
            times.append(time.perf_counter() - start)
        return result, statistics.median(times), max(times)

    def at(line, character):
        return types.Position(line=line, character=character)

    requests = {}
    result, *requests["completion"] = await timed(
        lambda: client.text_document_completion_async(
            types.CompletionParams(text_document=document, position=at(owner_line, 19))
        )
    )
    assert len(result) > 4000
    result, *requests["hover"] = await timed(
        lambda: client.text_document_hover_async(types.HoverParams(text_document=document, position=at(owner_line, 24)))
    )
    assert result.contents.startswith("## Model: Entity1998")
    result, *requests["definition"] = await timed(
        lambda: client.text_document_definition_async(
            types.DefinitionParams(text_document=document, position=at(owner_line, 24))
        )
    )
    assert result.range.start.line == definition_line
    result, *requests["rename"] = await timed(
        lambda: client.text_document_rename_async(
            types.RenameParams(text_document=document, position=at(owner_line, 24), new_name="Renamed")
        )
    )
    assert len(result.changes[URI]) == 3

    await client.shutdown_session()
    await client.stop()
    return changes, requests, text, owner_line


def main():
    server = sys.argv[1]
    bench_parser = sys.argv[2] if len(sys.argv) > 2 else None
    changes, requests, text, owner_line = asyncio.run(measure(server))
    raw_change, raw_requests = measure_raw(server, text, owner_line)

    print("machine: %d cores, load average %.1f" % (os.cpu_count(), os.getloadavg()[0]))
    print("didChange -> publishDiagnostics, pygls client (median of %d)" % ROUNDS)
    base_mb, base_s = changes[2000]
    for models, (mb, seconds) in changes.items():
        print(f"  {models:>5} models  {mb:6.2f} MB  {ms(seconds):8.1f} ms  {ms(seconds) / mb:6.1f} ms/MB")
    if bench_parser:
        alone = parse_alone_ms(bench_parser)
        print(f"  lex + parse_recover + validation alone, 2000 models: {alone:.1f} ms")
        print(f"  pygls client: analysis / parse alone {ms(base_s) / alone:.2f}x (target <= 1.3x)")
        print(f"  raw pipe: {ms(raw_change):.1f} ms, analysis / parse alone {ms(raw_change) / alone:.2f}x")
    print("requests on the 2000-model document (median and max of %d round trips)" % REQUEST_ROUNDS)
    for name, (median, worst) in requests.items():
        raw_median, raw_worst = raw_requests[name]
        print(
            f"  {name:<10} pygls {ms(median):6.2f} ms (max {ms(worst):6.2f})"
            f"  raw {ms(raw_median):6.2f} ms (max {ms(raw_worst):6.2f})  target < 5 ms"
        )


if __name__ == "__main__":
    main()
