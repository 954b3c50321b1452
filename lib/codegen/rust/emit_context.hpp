#pragma once

// What every emitter of the database core is handed: the schema being
// generated, the generate-time settings of this generation, and the printer
// the file is written into. The settings travel here rather than through a
// per-thread slot, so an emitter's output depends only on its arguments.

#include <codegen/gen_config.hpp>
#include <codegen/rust/schema_types.hpp>
#include <codegen/support/template/template.hpp>

namespace brintdb::codegen::rust {

struct EmitContext {
    const Schema& schema;
    const GenConfig& settings;
    support::Printer& printer;
};

}  // namespace brintdb::codegen::rust
