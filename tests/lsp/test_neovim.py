"""A real editor: headless Neovim (its built-in client, offset encoding
UTF-16) attached to the server on a schema file."""

import json
import os
import pathlib
import subprocess

from conftest import SERVER_COMMAND

SCRIPT = pathlib.Path(__file__).with_name("neovim_session.lua")


def test_neovim_shows_diagnostics_and_gets_a_hover(tmp_path):
    schema = tmp_path / "schema.brint"
    schema.write_text("User {\n  id: +uuid\n  code: char(4) // 😀\n}\n")
    report_path = tmp_path / "report.json"
    env = dict(
        os.environ,
        BRINTDB_LSP_COMMAND=" ".join(SERVER_COMMAND),
        BRINTDB_NVIM_SCHEMA=str(schema),
        BRINTDB_NVIM_OUT=str(report_path),
        BRINTDB_NVIM_HOVER="2,9",
        HOME=str(tmp_path),
        XDG_STATE_HOME=str(tmp_path / "state"),
        XDG_DATA_HOME=str(tmp_path / "data"),
    )
    subprocess.run(
        ["nvim", "--headless", "--clean", "-u", "NONE", "-c", f"luafile {SCRIPT}"],
        env=env,
        stdin=subprocess.DEVNULL,
        capture_output=True,
        timeout=120,
        check=True,
    )
    report = json.loads(report_path.read_text())
    assert "error" not in report, report.get("error")
    assert report["attached"] is True
    assert report["diagnostics_arrived"] is True
    assert report["offset_encoding"] == "utf-16"
    (diagnostic,) = report["published"]["diagnostics"]
    assert diagnostic["severity"] == 2 and diagnostic["source"] == "brintdb"
    assert diagnostic["range"]["start"] == {"line": 2, "character": 8}
    assert report["shown"] == 1
    assert report["hover"]["contents"].startswith("**char(n)** — ⚠️ Deprecated spelling of `bytes(n)`")
    assert report["log"][:1] == ["BrintDB LSP server initialized"]
