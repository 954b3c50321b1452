# The generated `brintdb.py` against stand-in extensions: it hands out the
# classes only when the fingerprint matches, and says why otherwise.
import importlib.util
import re
import shutil
import subprocess
import sys

import pytest

ENTRY = importlib.util.find_spec("brintdb").origin
with open(ENTRY) as f:
    FINGERPRINT = re.search(r'^__fingerprint__ = "([^"]*)"$', f.read(), re.M).group(1)

NAMES = ["BrintDb", "BrintDbError", "IntegrityError", "StorageError", "LockedError", "VersionMismatchError",
         "InvalidArgumentError", "User", "Post", "Tag", "ArrowColumn"]


def run(tmp_path, native):
    shutil.copy(ENTRY, tmp_path / "brintdb.py")
    if native is not None:
        (tmp_path / "_brintdb_native.py").write_text(native)
    probe = (
        "import brintdb\n"
        "print(brintdb.__all__)\n"
        "print([getattr(brintdb, n) for n in brintdb.__all__])\n"
    )
    catch = (
        "try:\n"
        "    import brintdb\n"
        "except ImportError as e:\n"
        "    print(repr(str(e)))\n"
        "    print(type(e.__cause__).__name__)\n"
    )
    return subprocess.run([sys.executable, "-c", probe if native and FINGERPRINT in native else catch],
                          cwd=tmp_path, env={"PYTHONPATH": str(tmp_path)}, capture_output=True, text=True)


def stand_in(fingerprint_line):
    return fingerprint_line + "".join(f"{n} = '{n}-class'\n" for n in NAMES)


def test_matching_fingerprint_reexports_in_order(tmp_path):
    child = run(tmp_path, stand_in(f'__fingerprint__ = "{FINGERPRINT}"\n'))
    assert child.returncode == 0, child.stderr
    lines = child.stdout.splitlines()
    assert lines[0] == repr(NAMES)
    assert lines[1] == repr([f"{n}-class" for n in NAMES])


@pytest.mark.parametrize("line, reported", [
    ('__fingerprint__ = "0123456789abcdef"\n', "0123456789abcdef"),
    ("", "(no fingerprint - an extension older than this CLI)"),
])
def test_other_or_missing_fingerprint_is_refused(tmp_path, line, reported):
    child = run(tmp_path, stand_in(line))
    entry = str(tmp_path / "brintdb.py")
    expected = (f"BrintDB: the native extension beside {entry} was built from a different schema than the code "
                f"beside it.\n  this module expects: {FINGERPRINT}\n  the extension reports: {reported}\n"
                "Run `brintdb build` to recompile it.")
    assert child.stdout.splitlines()[0] == repr(expected), child.stderr
    assert child.stdout.splitlines()[1] == "NoneType"


def test_missing_extension_is_refused_with_its_cause(tmp_path):
    child = run(tmp_path, None)
    entry = str(tmp_path / "brintdb.py")
    expected = (f"BrintDB: the native extension `_brintdb_native.abi3.so` is missing beside {entry}.\n"
                "Generated source is committed; the compiled extension is not. Run `brintdb build`.")
    assert child.stdout.splitlines() == [repr(expected), "ModuleNotFoundError"], child.stderr
