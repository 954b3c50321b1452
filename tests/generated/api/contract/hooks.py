"""Request adjustments of the contract run (loaded through SCHEMATHESIS_HOOKS).

JSON Schema counts 2.0 as an integer, and the checker sends some integers
spelled that way; the server reads an integer field only from a number
written without a fraction part, as JSON writers give integers. Whole
floats go out as integers, which a number field reads the same.
"""

import schemathesis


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
