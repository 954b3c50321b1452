"""The OpenAPI document: valid OpenAPI 3.1, and true of a live generated server."""

import json
import os
import urllib.error
import urllib.request

import pytest
from jsonschema import Draft202012Validator
from openapi_spec_validator import validate
from referencing import Registry, Resource
from referencing.jsonschema import DRAFT202012

BASE = os.environ["BRINTDB_BASE_URL"]
DOCUMENT = json.load(open(os.environ["BRINTDB_OPENAPI"], encoding="utf-8"))
COVER = json.load(open(os.environ["BRINTDB_OPENAPI_COVER"], encoding="utf-8"))


def call(method, path, body=None):
    data = None if body is None else json.dumps(body).encode()
    request = urllib.request.Request(BASE + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(request) as response:
            raw = response.read()
            return response.status, json.loads(raw) if raw else None
    except urllib.error.HTTPError as e:
        raw = e.read()
        return e.code, json.loads(raw) if raw else None


def validator(pointer):
    registry = Registry().with_resource("urn:doc", Resource.from_contents(DOCUMENT, default_specification=DRAFT202012))
    return Draft202012Validator({"$ref": "urn:doc#" + pointer}, registry=registry)


@pytest.mark.parametrize("document", [DOCUMENT, COVER], ids=["clients", "cover"])
def test_documents_are_valid_openapi(document):
    validate(document)


def test_every_documented_operation_is_routed():
    for path, item in DOCUMENT["paths"].items():
        for method in ("get", "post", "put", "delete"):
            if method not in item:
                continue
            status, body = call(method.upper(), path.replace("{id}", "0"), {} if method in ("post", "put") else None)
            # A route answers with its own status; an unrouted path gets 404 "no such route", a wrong method 405.
            assert status != 405, (method, path)
            assert body != {"error": "no such route"}, (method, path)


def test_live_answers_match_the_schemas():
    created = {"email": "doc@x", "name": "Doc", "age": 7, "score": 2.5, "level": "High", "nickname": None}
    status, answer = call("POST", "/api/account", created)
    assert status == 201, answer
    id_schema = "/paths/~1api~1account/post/responses/201/content/application~1json/schema"
    validator(id_schema).validate(answer)

    status, record = call("GET", f"/api/account/{answer['id']}")
    assert status == 200
    validator("/components/schemas/Account").validate(record)

    # The seeded NaN record among them: a non-finite float travels as text, which its schema allows.
    status, page = call("GET", "/api/account")
    assert status == 200 and any(row["score"] == "NaN" for row in page["data"])
    validator("/paths/~1api~1account/get/responses/200/content/application~1json/schema").validate(page)
    for row in page["data"]:
        validator("/components/schemas/Account").validate(row)

    record["name"] = "Doc2"
    status, replaced = call("PUT", f"/api/account/{answer['id']}", record)
    assert status == 200, replaced
    validator("/paths/~1api~1account~1{id}/put/responses/200/content/application~1json/schema").validate(replaced)
