# What `brintdb.pyi` declares, read from the stub itself, against the module
# Python loads: every class, base, method, property and module attribute the
# stub names exists at run time, and everything the module exports is
# declared.
import ast
import pathlib

import brintdb

STUB = ast.parse(pathlib.Path(brintdb.__file__).with_suffix(".pyi").read_text())


def declared_classes():
    return [node for node in STUB.body if isinstance(node, ast.ClassDef)]


def engine_error(data_dir):
    """An error the engine raised itself, for the attributes the stub declares per instance."""
    held = brintdb.BrintDb.open(data_dir)
    try:
        brintdb.BrintDb.open(data_dir)
    except brintdb.BrintDbError as e:
        return e
    finally:
        del held
    raise AssertionError("a second open of a held directory succeeded")


def test_every_declared_name_exists(data_dir):
    missing = []
    error = engine_error(data_dir)
    for node in STUB.body:
        if isinstance(node, ast.AnnAssign) and not hasattr(brintdb, node.target.id):
            missing.append(node.target.id)
    for node in declared_classes():
        runtime = getattr(brintdb, node.name, None)
        if runtime is None:
            missing.append(node.name)
            continue
        for base in node.bases:
            if isinstance(base, ast.Name) and not issubclass(runtime, getattr(brintdb, base.id, object)):
                missing.append(f"{node.name}({base.id})")
        for item in node.body:
            if isinstance(item, ast.FunctionDef) and not hasattr(runtime, item.name):
                missing.append(f"{node.name}.{item.name}")
            if isinstance(item, ast.AnnAssign):
                # Declared per instance: an exception the engine made must carry it.
                assert issubclass(runtime, BaseException), f"no instance to check {node.name}.{item.target.id} on"
                if not isinstance(error, runtime) or not hasattr(error, item.target.id):
                    missing.append(f"{node.name}.{item.target.id}")
    assert missing == []


def test_everything_exported_is_declared():
    classes = {node.name: node for node in declared_classes()}
    assert sorted(set(brintdb.__all__) - set(classes)) == []
    undeclared = []
    for name, node in classes.items():
        members = {item.name for item in node.body if isinstance(item, ast.FunctionDef)}
        members |= {item.target.id for item in node.body if isinstance(item, ast.AnnAssign)}
        runtime = getattr(brintdb, name)
        undeclared += [f"{name}.{m}" for m in vars(runtime) if not m.startswith("_") and m not in members]
    assert undeclared == []
