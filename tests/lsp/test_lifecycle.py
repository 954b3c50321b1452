"""Life cycle and framing: what the server answers before, during and after
a session, and how it copes with messages it cannot decode."""

import asyncio

import pytest
from lsprotocol import types
from pygls.exceptions import JsonRpcException, JsonRpcMethodNotFound
from pytest_lsp import LanguageClient

import raw

CAPABILITIES = {
    "textDocumentSync": 1,
    "hoverProvider": True,
    "completionProvider": {"triggerCharacters": [":", "@", "+", "&", "^", "*", "?", "["]},
    "definitionProvider": True,
    "renameProvider": True,
}


async def test_a_request_before_initialize_is_refused(uninitialized: LanguageClient):
    # The typed client refuses on its own before initialize; the plain path does not.
    params = types.HoverParams(
        text_document=types.TextDocumentIdentifier(uri="file:///a.brint"), position=types.Position(line=0, character=0)
    )
    with pytest.raises(JsonRpcException) as raised:
        await asyncio.wait_for(asyncio.wrap_future(uninitialized.protocol.send_request("textDocument/hover", params)), 30)
    assert raised.value.code == -32002
    assert "Server not initialized" in str(raised.value)


def test_initialize_answers_exactly_the_capabilities():
    for params in ({}, {"capabilities": {"general": {"positionEncodings": ["utf-8"]}}, "rootUri": None}):
        status, messages = raw.run(raw.request(1, "initialize", params))
        assert status == 0
        assert messages == [{"jsonrpc": "2.0", "id": 1, "result": {"capabilities": CAPABILITIES}}]


async def test_initialized_logs_and_unhandled_requests_are_not_found(client: LanguageClient):
    for _ in range(300):
        if client.log_messages:
            break
        await asyncio.sleep(0.1)
    assert [(m.type, m.message) for m in client.log_messages] == [
        (types.MessageType.Info, "BrintDB LSP server initialized")
    ]
    with pytest.raises(JsonRpcMethodNotFound):
        await client.text_document_references_async(
            types.ReferenceParams(
                text_document=types.TextDocumentIdentifier(uri="file:///a.brint"),
                position=types.Position(line=0, character=0),
                context=types.ReferenceContext(include_declaration=True),
            )
        )


def test_undecodable_messages_get_a_null_id_and_reading_goes_on():
    data = (
        raw.request(1, "initialize", {})
        + b"Content-Type: text/plain\r\n\r\n"  # no length
        + b"Content-Length: 5\r\n\r\nhello"  # not JSON
        + raw.frame([1, 2])  # JSON, but no message
        + raw.request(2, "initialize", {})
        + raw.notification("textDocument/didClose", {"textDocument": {"uri": "file:///a.brint"}})
        + raw.request(3, "shutdown")
        + raw.request(4, "textDocument/hover", {})
    )
    status, messages = raw.run(data, args=["--stdio", "--anything"])
    assert status == 0
    errors = [(m["id"], m["error"]["code"], m["error"]["message"]) for m in messages if "error" in m]
    assert errors == [
        (None, -32700, "Parse error"),
        (None, -32700, "Parse error"),
        (None, -32600, "Invalid request"),
        (2, -32600, "Invalid request"),
        (4, -32600, "Invalid request"),
    ]
    assert {"jsonrpc": "2.0", "id": 3, "result": None} in messages


def test_end_of_input_ends_the_process_with_status_zero():
    assert raw.run(b"") == (0, [])
    status, messages = raw.run(raw.request(1, "initialize", {}) + raw.notification("initialized", {}))
    assert status == 0
    assert [m.get("method") for m in messages] == [None, "window/logMessage"]


def test_exit_ends_serving_and_nothing_more_is_sent():
    rest = raw.notification("exit") + raw.request(3, "shutdown")
    status, messages = raw.run(raw.request(1, "initialize", {}) + raw.request(2, "shutdown") + rest)
    assert (status, [m["id"] for m in messages]) == (0, [1, 2])
    # Without a shutdown first, exit asks for a failure status.
    status, messages = raw.run(raw.request(1, "initialize", {}) + rest)
    assert (status, [m["id"] for m in messages]) == (1, [1])


def test_text_sync_edges_and_cancellation():
    uri = "file:///project/a.brint"
    doc = {"uri": uri}
    big = "".join(f"M{i} {{\n  id: +uuid\n  name: string @length(max: 64)\n}}\n" for i in range(60000))
    data = (
        raw.request(1, "initialize", {})
        + raw.notification("textDocument/didOpen", {"textDocument": {**doc, "languageId": "brint", "version": 1, "text": "A {\n  id: +uuid\n}\n"}})
        + raw.notification("textDocument/didChange", {"textDocument": {**doc, "version": 2}, "contentChanges": []})
        + raw.notification("textDocument/didClose", {"textDocument": doc})
        + raw.notification("textDocument/didSave", {"textDocument": doc, "text": "B {\n}\n"})
        + raw.request(2, "textDocument/hover", {"textDocument": doc, "position": {"line": 0, "character": 0}})
        # The hover waits for the long analysis before it, so the cancel
        # arrives while it is still pending.
        + raw.notification("textDocument/didChange", {"textDocument": {**doc, "version": 3}, "contentChanges": [{"text": big}]})
        + raw.request(3, "textDocument/hover", {"textDocument": doc, "position": {"line": 0, "character": 0}})
        + raw.notification("$/cancelRequest", {"id": 3})
    )
    status, messages = raw.run(data)
    assert status == 0
    by_id = {m["id"]: m for m in messages if "id" in m}
    assert by_id[2]["result"]["contents"].startswith("## Model: A\n")
    assert by_id[3]["error"] == {"code": -32800, "message": "Request cancelled"}
    published = [m["params"]["version"] for m in messages if m.get("method") == "textDocument/publishDiagnostics"]
    assert published == [1, 3]
    logs = [m["params"] for m in messages if m.get("method") == "window/logMessage"]
    assert logs == [{"type": 3, "message": "Saved: " + uri}]
