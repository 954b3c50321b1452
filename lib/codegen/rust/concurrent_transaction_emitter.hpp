#pragma once

// The concurrent transaction tier within one process: `SharedDatabase` with
// `transaction_concurrent`, the private-buffer `ConcurrentTxHandle` with its
// per-model staging and reads over `brintdb_txn::shared::Shared`, and
// `Database::shared`.
//
// Why the commit is one critical section: a snapshot's LSN says which commits
// it has seen, and the sequencer trusts that claim. So a commit is decided and
// applied under the database's write lock, and an attempt registers its LSN
// and captures its rows under the read lock; no snapshot can then claim a
// commit whose rows it does not hold. Lock order is always the database lock
// first, then the sequencer's mutex.

#include <codegen/rust/schema_types.hpp>

#include <string>

namespace brintdb::codegen::rust {

std::string emit_tier2_concurrent(const Schema& schema);

}  // namespace brintdb::codegen::rust
