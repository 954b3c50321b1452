#pragma once

// A run that builds the standard library from source (see wasm_toolchain)
// makes cargo resolve that library as a workspace of its own, and the build
// cache's `[patch.crates-io]` applies there too. No runtime package is in
// that graph, so cargo warns that each patch went unused, once per run. The
// workspace's own resolution is checked by `cargo metadata` (pin_runtime),
// so the notes tell the reader nothing to act on; this picks them out of
// cargo's standard error.

#include <string_view>

namespace brintdb::driver {

class StdPatchNotes {
public:
    // Whether `line`, the next line cargo wrote, is part of such a note: a
    // "patch `brintdb-…` was not used in the crate graph" warning, or the
    // help paragraph cargo prints after them.
    bool drops(std::string_view line);

private:
    bool after_warning_ = false;
    bool in_help_ = false;
};

}  // namespace brintdb::driver
