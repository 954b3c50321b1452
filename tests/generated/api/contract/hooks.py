"""Request adjustments and checks of the contract run (loaded through SCHEMATHESIS_HOOKS).

JSON Schema counts 2.0 as an integer, and the checker sends some integers
spelled that way; the server reads an integer field only from a number
written without a fraction part, as JSON writers give integers. Whole
floats go out as integers, which a number field reads the same.

The negative run must see every request its document forbids refused,
except where the server reads a list parameter more leniently than the
document declares, as the README says: a count above its maximum clamps, a
timestamp filter also reads a count of microseconds, a bytes filter takes
any text of at most its width in UTF-8 bytes. A forbidden request accepted
for any other reason fails the run.
"""

import json
import re

import schemathesis
from jsonschema import Draft202012Validator
from referencing import Registry, Resource
from referencing.jsonschema import DRAFT202012
from schemathesis.core.failures import AcceptedNegativeData
from schemathesis.core.parameters import ParameterLocation
from schemathesis.specs.openapi.checks import negative_data_rejection

ASCII = r"^[\x00-\x7F]*$"


def _plain(value):
    if isinstance(value, float) and value.is_integer():
        return int(value)
    if isinstance(value, list):
        return [_plain(item) for item in value]
    if isinstance(value, dict):
        return {key: _plain(item) for key, item in value.items()}
    return value


@schemathesis.hook
def before_call(ctx, case, **kwargs):
    case.body = _plain(case.body)


def _integer(value):
    if isinstance(value, int) and not isinstance(value, bool):
        return value
    if isinstance(value, str) and re.fullmatch(r"[0-9]+", value):
        return int(value)
    return None


def _clamped_count(schema, value):
    count = _integer(value)
    return schema.get("type") == "integer" and "maximum" in schema and count is not None and count > schema["maximum"]


def _microseconds(schema, value):
    return schema.get("format") == "date-time" and re.fullmatch(r"[+-]?[0-9]+", str(value)) is not None


def _bytes_within_width(schema, value):
    return (schema.get("pattern") == ASCII and isinstance(value, str)
            and len(value.encode()) <= schema.get("maxLength", 0))


LENIENT = (_clamped_count, _microseconds, _bytes_within_width)


def _in_document(schema):
    """The schema with its references pointing into the document's resource."""
    if isinstance(schema, list):
        return [_in_document(item) for item in schema]
    if not isinstance(schema, dict):
        return schema
    return {key: "urn:doc" + item if key == "$ref" else _in_document(item) for key, item in schema.items()}


def _readings(value):
    """A query value as the document may mean it: itself, or its text read as JSON (`201`, `true`, `0.5`)."""
    yield value
    if isinstance(value, str):
        try:
            yield json.loads(value)
        except ValueError:
            pass


def _valid(document, schema, value):
    registry = Registry().with_resource("urn:doc", Resource.from_contents(document, default_specification=DRAFT202012))
    validator = Draft202012Validator(_in_document(schema), registry=registry)
    return any(validator.is_valid(reading) for reading in _readings(value))


def _documented(case):
    negative = {location for location, info in case.meta.components.items() if info.mode.is_negative}
    if negative != {ParameterLocation.QUERY}:
        return False
    document = case.operation.schema.raw_schema
    for parameter in case.operation.query:
        if parameter.name not in (case.query or {}):
            continue
        schema, value = parameter.definition["schema"], case.query[parameter.name]
        if not _valid(document, schema, value) and not any(rule(schema, value) for rule in LENIENT):
            return False
    return True


@schemathesis.check
def negative_data_rejection_as_documented(ctx, response, case):
    """`negative_data_rejection`, less the leniencies the README documents."""
    try:
        return negative_data_rejection(ctx, response, case)
    except AcceptedNegativeData:
        if _documented(case):
            return None
        raise
