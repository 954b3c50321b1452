//! The errors of a generated database's writes and transactions. Generated
//! databases name them as their own (`pub use`); their texts and HTTP
//! statuses are what every surface (REST, C ABI, bindings) reports.

/// The class of a rejected write.
#[derive(Debug, Clone, PartialEq)]
pub enum ValidationError {
    /// A `&unique` field already holds this value on another row.
    Unique { model: &'static str, field: &'static str },
    /// A required or optional foreign key points at a row that does not exist.
    DanglingReference { model: &'static str, field: &'static str, target: &'static str },
    /// A delete was refused because live child rows still reference the parent
    /// under an `@on_delete(restrict)` foreign key (restrict is the default).
    ReferencedByChildren { model: &'static str, field: &'static str },
    /// A field-level constraint (`@min`, `@max`, `@length`, `@email`, `@url`, ...) was violated.
    Constraint { model: &'static str, field: &'static str, rule: &'static str, message: String },
    /// An auto-increment `+u32` or `+u64` field ran out of values.
    SequenceExhausted { model: &'static str, field: &'static str },
    /// Reading or writing the files failed (a full disk, a failed sync); the
    /// write was undone and the store is as it was before it.
    Io { kind: std::io::ErrorKind, message: String },
}

impl ValidationError {
    /// The HTTP status the generated API boundary returns for this class.
    pub fn status_code(&self) -> u16 {
        match self {
            ValidationError::Unique { .. }
            | ValidationError::DanglingReference { .. }
            | ValidationError::ReferencedByChildren { .. } => 409,
            ValidationError::Constraint { .. } => 422,
            ValidationError::SequenceExhausted { .. } | ValidationError::Io { .. } => 500,
        }
    }
}

impl std::fmt::Display for ValidationError {
    fn fmt(&self, f: &mut std::fmt::Formatter<'_>) -> std::fmt::Result {
        match self {
            ValidationError::Unique { model, field } => {
                write!(f, "unique constraint violated on field `{}.{}`", model, field)
            }
            ValidationError::DanglingReference { model, field, target } => {
                write!(f, "field `{}.{}` references a non-existent {}", model, field, target)
            }
            ValidationError::ReferencedByChildren { model, field } => {
                write!(f, "cannot delete: {} rows still reference it via `{}` (on_delete=restrict)", model, field)
            }
            ValidationError::Constraint { model, field, rule, message } => {
                write!(f, "field `{}.{}` violates `{}`: {}", model, field, rule, message)
            }
            ValidationError::SequenceExhausted { model, field } => {
                write!(f, "auto-increment sequence for `{}.{}` is exhausted", model, field)
            }
            ValidationError::Io { message, .. } => write!(f, "storage I/O failure: {}", message),
        }
    }
}

impl std::error::Error for ValidationError {}

impl brintdb_storage::writes::FromIoError for ValidationError {
    fn from_io(e: std::io::Error) -> Self {
        ValidationError::Io { kind: e.kind(), message: e.to_string() }
    }
}

/// The failure to apply a replicated change frame on a read replica.
#[derive(Debug)]
pub enum ApplyError {
    /// The row bytes did not deserialize into the model record (a corrupt
    /// frame, or schema skew between server and replica).
    Decode(String),
    /// The replayed write failed the generated integrity validators.
    Validation(ValidationError),
}

impl std::fmt::Display for ApplyError {
    fn fmt(&self, f: &mut std::fmt::Formatter<'_>) -> std::fmt::Result {
        match self {
            ApplyError::Decode(e) => write!(f, "failed to decode replication frame: {}", e),
            ApplyError::Validation(e) => write!(f, "replicated write rejected: {}", e),
        }
    }
}

impl std::error::Error for ApplyError {}

impl From<ValidationError> for ApplyError {
    fn from(e: ValidationError) -> Self {
        ApplyError::Validation(e)
    }
}

/// The failure of a transaction.
#[derive(Debug)]
pub enum TxError {
    /// A staged write failed the integrity validators; the whole transaction rolls back.
    Validation(ValidationError),
    /// A durable-write failure while committing (write-ahead log or journal sync).
    Io(String),
    /// A write-write conflict lost the serialized commit.
    Conflict,
    /// The commit coordinator of coordinated transactions is unreachable.
    CoordinatorUnavailable(String),
}

impl TxError {
    /// The HTTP status the generated API boundary returns for this class.
    pub fn status_code(&self) -> u16 {
        match self {
            TxError::Validation(e) => e.status_code(),
            TxError::Io(_) => 500,
            TxError::Conflict => 409,
            TxError::CoordinatorUnavailable(_) => 503,
        }
    }

    /// A failure of the files or the journal, as a transaction reports it.
    pub(crate) fn io(e: impl std::fmt::Display) -> Self {
        TxError::Io(e.to_string())
    }
}

impl std::fmt::Display for TxError {
    fn fmt(&self, f: &mut std::fmt::Formatter<'_>) -> std::fmt::Result {
        match self {
            TxError::Validation(e) => write!(f, "transaction rejected: {}", e),
            TxError::Io(e) => write!(f, "transaction I/O failure: {}", e),
            TxError::Conflict => write!(f, "transaction conflict (retry)"),
            TxError::CoordinatorUnavailable(e) => write!(f, "commit coordinator unavailable: {}", e),
        }
    }
}

impl std::error::Error for TxError {}

impl From<ValidationError> for TxError {
    fn from(e: ValidationError) -> Self {
        TxError::Validation(e)
    }
}
