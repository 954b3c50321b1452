/*
 * Supplies fixed Rust source for two matches that turn a core error into a static code string, one
 * for refused writes and one for failed opens.
 */
#include <codegen/bindings/error_kinds.hpp>

namespace brintdb::codegen::bindings {

// Programs compare these strings, so changing one breaks its callers.
std::string error_kind_functions() {
    // The wildcard arms let a new core variant compile unnoticed: it reports BRINTDB_IO until it
    // gets its own arm, while Locked, for example, yields BRINTDB_LOCKED.
    return R"rs(
/// The kind of a write the core refused, as the code a program branches on.
fn refusal_kind(e: &database::ValidationError) -> &'static str {
    match e {
        database::ValidationError::Unique { .. } => "BRINTDB_UNIQUE",
        database::ValidationError::DanglingReference { .. } => "BRINTDB_REFERENCE",
        database::ValidationError::ReferencedByChildren { .. } => "BRINTDB_RESTRICTED",
        database::ValidationError::Constraint { .. } => "BRINTDB_CONSTRAINT",
        database::ValidationError::SequenceExhausted { .. } => "BRINTDB_SEQUENCE_EXHAUSTED",
        database::ValidationError::Io { .. } => "BRINTDB_IO",
        // A refusal this binding does not name yet: the files' side is the
        // safer guess for a program that retries on integrity errors only.
        _ => "BRINTDB_IO",
    }
}

/// The kind of a data directory the core would not open.
fn open_refusal_kind(e: &database::OpenError) -> &'static str {
    match e {
        database::OpenError::Locked(_) => "BRINTDB_LOCKED",
        database::OpenError::VersionMismatch(_) => "BRINTDB_VERSION_MISMATCH",
        _ => "BRINTDB_IO",
    }
}
)rs";
}

}  // namespace brintdb::codegen::bindings
