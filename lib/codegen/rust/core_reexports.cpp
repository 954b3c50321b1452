/*
 * Holds a fixed block of Rust re-exports, independent of the schema, and hands it out as a view
 * for appending to generated source.
 */
#include <codegen/rust/core_reexports.hpp>

namespace brintdb::codegen::rust {

namespace {

constexpr std::string_view kCoreReexports = R"~(
// ---------------------------------------------------------------------------
// Appended by BrintDB. Not part of the generated database.
//
// Dependents of this crate name these substrate crates by absolute path. They
// are re-exported here so those dependents pin ZERO substrate of their own and
// their types UNIFY with this crate's, rather than merely resolving to the same
// version by lockfile coincidence.
// ---------------------------------------------------------------------------
pub use brintdb_changefeed;
pub use brintdb_storage;
pub use brintdb_types;
pub use brintdb_wal;
)~";

}  // namespace

// The view points at a string literal with static storage, so callers may keep it without copying.
std::string_view core_reexports() { return kCoreReexports; }

}  // namespace brintdb::codegen::rust
