#pragma once

// The block appended to the generated database in the core package's
// `src/lib.rs` (and the committed `database.rs`): `pub use brintdb_changefeed`,
// `pub use brintdb_storage` and `pub use brintdb_types`, through which every
// package that depends on the core reaches those runtime crates, with types
// that unify with the core's.

#include <string_view>

namespace brintdb::codegen::rust {

std::string_view core_reexports();

}  // namespace brintdb::codegen::rust
