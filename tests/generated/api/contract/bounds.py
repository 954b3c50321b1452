"""The bounded text filters of a server's lists against its OpenAPI document:
every text the document admits for such a filter, the server must take, so
that a client that validates against the document never sends one the server
refuses. The probes sit around the bounds, in characters of one to four bytes
of UTF-8, since a `bytes(N)` filter counts bytes where JSON Schema counts
characters.

    python3 bounds.py DOCUMENT BASE_URL
"""

import json
import sys
import urllib.error
import urllib.parse
import urllib.request

from jsonschema import Draft202012Validator

PROBES = ["", "a", "abcd", "abcde", "é", "éé", "ééé", "€", "€€", "𝄞", "a𝄞", "a\u0000b",
          "12345678", "123456789", "éééééééé", "ééééééééé", "𝄞𝄞𝄞𝄞𝄞𝄞𝄞𝄞"]


def status(url):
    try:
        with urllib.request.urlopen(url) as response:
            return response.status, response.read()
    except urllib.error.HTTPError as e:
        return e.code, e.read()


def main(document_path, base):
    document = json.load(open(document_path, encoding="utf-8"))
    checked, wrong = [], []
    for path, item in document["paths"].items():
        for parameter in item.get("get", {}).get("parameters", []):
            schema = parameter["schema"]
            if parameter["in"] != "query" or schema.get("type") != "string" or "maxLength" not in schema:
                continue
            checked.append(f"{path}?{parameter['name']}")
            validator = Draft202012Validator(schema)
            for probe in PROBES:
                if not validator.is_valid(probe):
                    continue
                got, body = status(f"{base}{path}?{urllib.parse.urlencode({parameter['name']: probe})}")
                if got != 200:
                    wrong.append(f"{path}?{parameter['name']}={probe!r}: admitted, answered {got} {body!r}")
    assert checked, "no bounded text filter in the document"
    assert not wrong, "\n".join(wrong)
    print("checked", ", ".join(checked))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
