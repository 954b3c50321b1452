"""The shared client scenario, in Python, against a live generated server."""

import http.server
import importlib.util
import math
import os
import socket
import sys
import threading
import time

import pytest

import brintdb_client
from brintdb_client import (
    Account,
    AccountCreate,
    BrintDbClient,
    BrintDbError,
    HTTPLogCreate,
    Level,
    ListOptions,
    Note,
    NoteCreate,
    Sample,
    SampleCreate,
    Slot,
    SlotCreate,
)

BASE = os.environ["BRINTDB_BASE_URL"]
TOKEN = os.environ["BRINTDB_TOKEN"]


@pytest.fixture(scope="module")
def client():
    # Every trailing slash goes.
    return BrintDbClient(BASE + "//", bearer_token=TOKEN)


def account(email, name, age, level, score=1.5):
    return AccountCreate(email=email, name=name, age=age, score=score, level=level, nickname=None)


def test_create_get_update_delete(client):
    new_id = client.create_account(account("a@x", "Ann", 30, Level.High))
    assert isinstance(new_id, str) and new_id
    got = client.get_account(new_id)
    assert (got.name, got.level, got.nickname) == ("Ann", "High", None)
    assert client.get_account("999999") is None

    got.name = "Anna"
    assert client.update_account(new_id, got) is True
    assert client.get_account(new_id).name == "Anna"
    assert client.update_account("999999", got) is False

    assert client.delete_account(new_id) is True
    assert client.delete_account(new_id) is False


def test_list_with_filter_sort_order_page_and_projection(client):
    for i, (name, age, level) in enumerate(
        [("b", 20, Level.High), ("c", 40, Level.High), ("d", 30, Level.High), ("e", 50, Level.Low)]
    ):
        client.create_account(account(f"list{i}@x", name, age, level))
    options = ListOptions(limit=1, offset=1, sort="age", order="desc", filter={"level": "High"})
    page = client.list_account_card(options)
    assert (page.total, page.limit, page.offset) == (3, 1, 1)
    assert len(page.data) == 1
    row = page.data[0]
    assert (row.name, row.level) == ("d", "High")
    assert sorted(vars(row)) == ["id", "level", "name"]
    full = client.list_account(options)
    assert full.data[0].age == 30


def test_a_built_record_replaces_with_its_server_filled_texts_empty(client):
    note_id = client.create_note(NoteCreate(text="a"))
    stored = client.get_note(note_id)
    assert client.update_note(note_id, Note(id="", text="b", at="")) is True
    got = client.get_note(note_id)
    assert (got.id, got.text, got.at) == (note_id, "b", stored.at)


def test_server_errors_carry_the_server_text(client):
    client.create_account(account("dup@x", "dup", 1, Level.Low))
    with pytest.raises(BrintDbError) as conflict:
        client.create_account(account("dup@x", "dup2", 1, Level.Low))
    assert conflict.value.status == 409
    assert conflict.value.message == conflict.value.body["error"]
    assert "unique" in conflict.value.message
    with pytest.raises(BrintDbError) as invalid:
        client.create_account(account("old@x", "old", 500, Level.Low))
    assert invalid.value.status == 422
    assert invalid.value.message == invalid.value.body["error"] and invalid.value.message


def test_list_under_a_path_without_routes_reports_the_status(client):
    with pytest.raises(BrintDbError) as missing:
        BrintDbClient(BASE + "/nothing", bearer_token=TOKEN).list_account()
    assert (missing.value.status, missing.value.message) == (404, "no such route")


def test_transport_failure_has_status_zero():
    with pytest.raises(BrintDbError) as failed:
        BrintDbClient("http://127.0.0.1:1").get_account("1")
    assert failed.value.status == 0


def test_ids_travel_as_one_path_segment(client):
    # The server refuses "/" and blanks in string ids, so those are checked on the encoder.
    assert brintdb_client._seg("a b/é") == "a%20b%2F%C3%A9"
    assert client.get_slot("a b/c") is None and client.delete_slot("a b/c") is False
    assert client.create_slot(SlotCreate(id="a:b@c+d", note="n")) == "a:b@c+d"
    assert client.get_slot("a:b@c+d").note == "n"
    assert client.update_slot("a:b@c+d", Slot(id="a:b@c+d", note="m")) is True
    assert client.get_slot("a:b@c+d").note == "m"


def test_http_log_is_served_under_its_kebab_segment(client):
    log_id = client.create_h_t_t_p_log(HTTPLogCreate(path="/x"))
    assert client.get_h_t_t_p_log(log_id).path == "/x"


def test_the_guard_admits_the_token_or_an_extra_header():
    with pytest.raises(BrintDbError) as refused:
        BrintDbClient(BASE).list_account()
    assert (refused.value.status, refused.value.message) == (401, "invalid or missing bearer token")
    assert BrintDbClient(BASE, headers={"Authorization": f"Bearer {TOKEN}"}).list_account().total >= 0
    # The token replaces an Authorization among the headers, whatever its case.
    stale = BrintDbClient(BASE, bearer_token=TOKEN, headers={"authorization": "Bearer stale", "X-Trace": "1"})
    assert stale.list_account().total >= 0


def test_the_token_does_not_follow_a_redirect():
    seen = []

    class Elsewhere(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            seen.append(self.headers.get("Authorization"))
            self.send_response(404)
            self.end_headers()

        def log_message(self, *args):
            pass

    class Redirect(Elsewhere):
        def do_GET(self):
            self.send_response(307)
            self.send_header("Location", f"http://localhost:{elsewhere.server_port}{self.path}")
            self.end_headers()

    elsewhere = http.server.HTTPServer(("127.0.0.1", 0), Elsewhere)
    redirect = http.server.HTTPServer(("127.0.0.1", 0), Redirect)
    for server in (elsewhere, redirect):
        threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        assert BrintDbClient(f"http://127.0.0.1:{redirect.server_port}", bearer_token="secret").get_account("1") is None
    finally:
        for server in (elsewhere, redirect):
            server.shutdown()
            server.server_close()
    assert seen == [None]


def test_a_silent_server_times_out_with_status_zero():
    with socket.socket() as silent:
        silent.bind(("127.0.0.1", 0))
        silent.listen()
        client = BrintDbClient(f"http://127.0.0.1:{silent.getsockname()[1]}", timeout=0.2)
        started = time.monotonic()
        with pytest.raises(BrintDbError) as failed:
            client.get_account("1")
    assert failed.value.status == 0 and isinstance(failed.value.__cause__, TimeoutError)
    assert time.monotonic() - started < 5


def same(a, b):
    return (a is None and b is None) or (a is not None and b is not None and (a == b or math.isnan(a) and math.isnan(b)))


def test_non_finite_floats_travel_both_ways_and_bools_filter(client):
    # The server's own "NaN", written by the suite without any SDK.
    nan = client.get_account(os.environ["BRINTDB_NAN_ID"])
    assert isinstance(nan, Account) and math.isnan(nan.score)

    cases = [(math.nan, None, True), (math.inf, -math.inf, False), (-math.inf, math.nan, True), (2.5, 0.5, False)]
    made = {}
    for value, spread, flag in cases:
        new_id = client.create_sample(SampleCreate(value=value, spread=spread, flag=flag))
        got = client.get_sample(new_id)
        assert same(got.value, value) and same(got.spread, spread) and got.flag is flag, (value, spread, got)
        made[got.id] = (value, spread, flag)
    for flag in (True, False):
        page = client.list_sample(ListOptions(filter={"flag": flag}))
        assert sorted(row.id for row in page.data) == sorted(i for i, c in made.items() if c[2] is flag)
        for row in page.data:
            assert same(row.value, made[row.id][0]) and same(row.spread, made[row.id][1])

    first = next(iter(made))
    assert client.update_sample(str(first), Sample(id=first, value=-math.inf, spread=math.inf, flag=True))
    got = client.get_sample(str(first))
    assert (got.value, got.spread) == (-math.inf, math.inf)


def older_sdk():
    spec = importlib.util.spec_from_file_location("brintdb_client_older", os.environ["BRINTDB_OLDER_SDK"])
    module = importlib.util.module_from_spec(spec)
    sys.modules[spec.name] = module
    spec.loader.exec_module(module)
    return module


def test_an_older_client_skips_fields_it_does_not_know(client):
    older = older_sdk()
    old = older.BrintDbClient(BASE, bearer_token=TOKEN)
    new_id = client.create_account(account("older@x", "Old", 40, Level.Low))
    got = old.get_account(new_id)
    assert got.name == "Old" and not hasattr(got, "joined_at")
    assert new_id in {str(row.id) for row in old.list_account(older.ListOptions(limit=100)).data}
    assert old.get_account_card(new_id).name == "Old"
