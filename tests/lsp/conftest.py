"""A real language-server client (pytest-lsp on pygls) driving brintdb-lsp
over standard input and output. BRINTDB_LSP_COMMAND is the command line
that starts the server: the program itself, or `brintdb lsp` handing over
to it."""

import os
import shlex

import pytest_lsp
from lsprotocol import types
from pytest_lsp import ClientServerConfig, LanguageClient

SERVER_COMMAND = shlex.split(os.environ["BRINTDB_LSP_COMMAND"])
CONFIG = ClientServerConfig(server_command=SERVER_COMMAND)


@pytest_lsp.fixture(config=CONFIG)
async def client(lsp_client: LanguageClient):
    await lsp_client.initialize_session(types.InitializeParams(capabilities=types.ClientCapabilities()))
    yield
    await lsp_client.shutdown_session()


@pytest_lsp.fixture(config=CONFIG)
async def uninitialized(lsp_client: LanguageClient):
    yield
    # Nothing but `exit` (or the end of input) ends a server never initialised.
    lsp_client.protocol.notify("exit")
