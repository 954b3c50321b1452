#pragma once

// The in-process transaction tier: `TxHandle`, its per-model reads and
// writes, the atomic commit through the transaction journal, rollback, the
// write set, and the `Database` entry points; also the journal append that
// the other two tiers use as well.

#include <codegen/rust/emit_context.hpp>
#include <codegen/rust/schema_types.hpp>

#include <string>

namespace brintdb::codegen::rust {

std::string emit_tier1_transactions(const EmitContext& ctx);

}  // namespace brintdb::codegen::rust
