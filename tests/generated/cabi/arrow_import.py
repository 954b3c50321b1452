"""Imports the C library's Arrow exports with pyarrow, through ctypes on the
shared object that cargo builds beside the archive.

    python3 arrow_import.py LIBRARY DATA_DIR
"""

import ctypes
import sys

import pyarrow as pa


def main(library, data_dir):
    lib = ctypes.CDLL(library)
    lib.gen_cabi_open.restype = ctypes.c_void_p
    lib.gen_cabi_open.argtypes = [ctypes.c_char_p, ctypes.c_uint32, ctypes.c_void_p]
    lib.gen_cabi_close.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
    lib.gen_cabi_close.restype = ctypes.c_bool
    db = lib.gen_cabi_open(data_dir.encode(), 0, None)
    assert db, "open failed"

    def export(name):
        fn = getattr(lib, f"gen_cabi_{name}_export_arrow")
        fn.restype = ctypes.c_bool
        fn.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p]
        # Room for struct ArrowSchema (72 bytes) and struct ArrowArray (80 bytes).
        schema = ctypes.create_string_buffer(72)
        array = ctypes.create_string_buffer(80)
        assert fn(db, ctypes.addressof(schema), ctypes.addressof(array), None), name
        return pa.Array._import_from_c(ctypes.addressof(array), ctypes.addressof(schema))

    levels = export("event_level")
    assert levels.type == pa.int32(), levels.type
    assert levels.to_pylist() == [0, 10, 20, 30, 40], levels.to_pylist()
    ids = export("user_id")
    assert ids.type == pa.binary(16), ids.type
    assert len(ids) > 0 and all(len(v.as_py()) == 16 for v in ids)
    del levels, ids
    assert lib.gen_cabi_close(db, None)
    print("pyarrow imported the exports")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
