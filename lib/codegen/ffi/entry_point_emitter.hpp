#pragma once

// `emit_entry_point`: the frame every synchronous export of the C library
// that takes a handle shares. It clears the error slot, runs the export's
// checks, then its core call under the panic guard, and answers with the
// arms of the call's result. `entry_vars` names the steps and parameter
// groups the exports put into the frame.

#include <codegen/rust/text_fill.hpp>

#include <string>
#include <string_view>

namespace brintdb::codegen::ffi {

// Each part is a template over the variables handed to `emit_entry_point`.
struct EntryPoint {
    // The doc comment, `# Safety` section included.
    std::string_view doc;
    std::string_view name;
    // The parameters between `db` and `err_out`, one a line.
    std::string_view params;
    std::string_view result;
    // What runs before the call: outputs reset, handles borrowed, buffers
    // decoded, the lock taken.
    std::string_view checks;
    std::string_view call;
    std::string_view arms;
};

std::string emit_entry_point(const EntryPoint& entry, const rust::SharedVars& vars);

// The steps of `entry_fragments.hpp` under one name each (`reset_out`,
// `db_false`, `read_false`, `write_minus`, `panic_false`, ...) and the
// parameter groups (`id_in`, `record_in`, `snap_in`, `json_out`, `id_out`);
// an emitter adds its own names to them.
rust::SharedVars entry_vars();

}  // namespace brintdb::codegen::ffi
