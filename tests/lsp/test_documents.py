"""Diagnostics, completion, hover, definition and rename through a real
client, positions in the protocol's default UTF-16 units."""

from lsprotocol import types
from pytest_lsp import LanguageClient

URI = "file:///project/schema.brint"

SCHEMA = """User {
  id: +uuid
  name: string @length(max: 64)
  price: decimal
  age: u32 @min(13)
}
Post {
  id: +uuid
  author: *User
}
"""


def position(line, character):
    return types.Position(line=line, character=character)


def document(uri=URI):
    return types.TextDocumentIdentifier(uri=uri)


async def open_document(client: LanguageClient, text, uri=URI, version=1):
    client.text_document_did_open(
        types.DidOpenTextDocumentParams(
            text_document=types.TextDocumentItem(uri=uri, language_id="brint", version=version, text=text)
        )
    )
    await client.wait_for_notification("textDocument/publishDiagnostics")
    return client.diagnostics[uri]


async def hover(client, line, character, uri=URI):
    return await client.text_document_hover_async(
        types.HoverParams(text_document=document(uri), position=position(line, character))
    )


async def test_a_lexer_error_is_one_diagnostic_at_its_place(client: LanguageClient):
    diagnostics = await open_document(client, "User {\n  id: +uuid\n}\n$\n")
    assert len(diagnostics) == 1
    (d,) = diagnostics
    assert (d.range.start.line, d.range.start.character, d.range.end.line, d.range.end.character) == (3, 0, 3, 1)
    assert d.severity == types.DiagnosticSeverity.Error
    assert d.source == "brintdb"
    assert d.message == "Unexpected character '$' at line 4, column 1"


async def test_a_warning_carries_its_suggestion(client: LanguageClient):
    diagnostics = await open_document(client, "User {\n  id: +uuid\n  code: char(4)\n}\n")
    (d,) = diagnostics
    assert d.severity == types.DiagnosticSeverity.Warning
    assert d.message.startswith("`char(4)` is deprecated")
    assert d.message.endswith("\nSuggestion: bytes(4)")
    assert (d.range.start.line, d.range.start.character, d.range.end.character) == (2, 8, 12)


async def test_a_clean_text_publishes_an_empty_list(client: LanguageClient):
    assert list(await open_document(client, SCHEMA)) == []


async def test_did_change_analyses_the_last_change_as_the_whole_text(client: LanguageClient):
    await open_document(client, SCHEMA)
    client.text_document_did_change(
        types.DidChangeTextDocumentParams(
            text_document=types.VersionedTextDocumentIdentifier(uri=URI, version=2),
            content_changes=[
                types.TextDocumentContentChangeWholeDocument(text="$"),
                types.TextDocumentContentChangePartial(
                    range=types.Range(start=position(0, 0), end=position(0, 1)), text="€"
                ),
                types.TextDocumentContentChangePartial(
                    range=types.Range(start=position(0, 0), end=position(0, 1)),
                    text="Order {\n  id: +uuid\n  code: char(2)\n}\n",
                ),
            ],
        )
    )
    await client.wait_for_notification("textDocument/publishDiagnostics")
    (d,) = client.diagnostics[URI]
    assert d.message.startswith("`char(2)` is deprecated")
    assert (await hover(client, 0, 2)).contents.startswith("## Model: Order")


async def test_completion_after_at_colon_and_on_a_plain_word(client: LanguageClient):
    await open_document(client, SCHEMA + "Tag {\n  id: +uuid\n  email: string @\n  t: \n  plain\n}\n")

    async def labels(line, character):
        items = await client.text_document_completion_async(
            types.CompletionParams(text_document=document(), position=position(line, character))
        )
        return [item.label for item in items]

    directives = await labels(12, 17)
    assert directives[0] == "@email" and directives[-1] == "@projection(name: fields)" and len(directives) == 14
    types_offered = await labels(13, 5)
    assert types_offered[:6] == ["+", "&", "^", "*", "?", "string"]
    assert types_offered[16:] == ["bytes(100)", "User", "[User]", "Post", "[Post]", "Tag", "[Tag]"]
    assert await labels(14, 7) == []


async def test_hover_on_a_type_a_directive_and_a_model(client: LanguageClient):
    await open_document(client, SCHEMA)
    assert (await hover(client, 3, 12)).contents.startswith("**decimal** — Exact fixed-point decimal\n\n")
    assert (await hover(client, 4, 13)).contents.startswith("**@min(n)** — Minimum numeric value (ENFORCED)")
    assert await hover(client, 4, 11) is None
    model = await hover(client, 8, 12)
    assert model.contents == (
        "## Model: User\n\n### Fields:\n- **id**: uuid\n- **name**: string\n- **price**: decimal\n- **age**: u32\n"
    )
    assert model.range is None


async def test_definition_from_a_reference(client: LanguageClient):
    await open_document(client, SCHEMA)
    location = await client.text_document_definition_async(
        types.DefinitionParams(text_document=document(), position=position(8, 11))
    )
    assert location.uri == URI
    assert (location.range.start.line, location.range.start.character, location.range.end.character) == (0, 0, 4)
    none = await client.text_document_definition_async(
        types.DefinitionParams(text_document=document(), position=position(1, 3))
    )
    assert none is None


async def test_rename_edits_whole_words_only(client: LanguageClient):
    await open_document(client, "User {\n  a: *User\n  b: [User]\n  c: ?UserProfile\n}\n")
    edit = await client.text_document_rename_async(
        types.RenameParams(text_document=document(), position=position(0, 2), new_name="Person")
    )
    edits = edit.changes[URI]
    assert [(e.range.start.line, e.range.start.character, e.range.end.character) for e in edits] == [
        (0, 0, 4),
        (1, 6, 10),
        (2, 6, 10),
    ]
    assert all(e.new_text == "Person" for e in edits)
    assert edit.document_changes is None


async def test_columns_after_an_emoji_are_utf16_units(client: LanguageClient):
    text = "User {\n  id: +uuid\n}\nPost {\n  id: +uuid\n  a: *User // 😀 User é中\n}\n"
    await open_document(client, text)
    # The emoji takes units 14 and 15; the second "User" is at units 17 to 21.
    location = await client.text_document_definition_async(
        types.DefinitionParams(text_document=document(), position=position(5, 19))
    )
    assert (location.range.start.line, location.range.start.character, location.range.end.character) == (0, 0, 4)
    edit = await client.text_document_rename_async(
        types.RenameParams(text_document=document(), position=position(5, 21), new_name="U")
    )
    assert [(e.range.start.character, e.range.end.character) for e in edit.changes[URI]] == [(0, 4), (6, 10), (17, 21)]
    assert await hover(client, 5, 15) is None
    assert (await hover(client, 5, 17)).contents.startswith("## Model: User")


async def test_rapid_changes_end_with_the_newest_text(client: LanguageClient):
    await open_document(client, SCHEMA)
    for version in range(2, 52):
        client.text_document_did_change(
            types.DidChangeTextDocumentParams(
                text_document=types.VersionedTextDocumentIdentifier(uri=URI, version=version),
                content_changes=[
                    types.TextDocumentContentChangeWholeDocument(
                        text=f"M{version} {{\n  id: +uuid\n  c: char({version})\n}}\n"
                    )
                ],
            )
        )
    # The hover waits for every change sent before it, and its answer leaves
    # after their diagnostics.
    assert (await hover(client, 0, 1)).contents.startswith("## Model: M51\n")
    (d,) = client.diagnostics[URI]
    assert d.message.startswith("`char(51)` is deprecated")


async def test_documents_are_found_under_any_spelling_of_their_uri(client: LanguageClient):
    await open_document(client, SCHEMA, uri="file:///project/./sub/../schema.brint")
    assert (await hover(client, 3, 12, uri="FILE:///project/schema.brint")) is not None
    assert await hover(client, 3, 12, uri="file:///elsewhere.brint") is None
