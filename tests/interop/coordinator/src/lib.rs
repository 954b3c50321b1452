//! Nothing here: the interop checks are in `tests/`.
