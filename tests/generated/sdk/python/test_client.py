"""The shared client scenario, in Python, against a live generated server."""

import os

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
    Slot,
    SlotCreate,
)

BASE = os.environ["BRINTDB_BASE_URL"]


@pytest.fixture(scope="module")
def client():
    # Every trailing slash goes.
    return BrintDbClient(BASE + "//")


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
        BrintDbClient(BASE + "/nothing").list_account()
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


def test_nan_float_comes_back_as_sent(client):
    record = client.get_account(os.environ["BRINTDB_NAN_ID"])
    assert isinstance(record, Account) and record.score == "NaN"
