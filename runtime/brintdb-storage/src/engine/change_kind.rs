//! The kind of a change, carried as one byte in broker frames and in the
//! commit coordinator's messages: Inserted 0, Updated 1, Deleted 2, Linked 3.

use std::fmt;

#[derive(Clone, Copy, Debug, PartialEq, Eq, Hash, PartialOrd, Ord, serde::Serialize, serde::Deserialize)]
pub enum ChangeKind {
    Inserted,
    Updated,
    Deleted,
    Linked,
}

#[derive(Clone, Copy, Debug, PartialEq, Eq)]
pub struct UnknownChangeKind(pub u8);

impl fmt::Display for UnknownChangeKind {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        write!(f, "unknown ChangeKind byte")
    }
}

impl std::error::Error for UnknownChangeKind {}

impl ChangeKind {
    pub const fn to_byte(self) -> u8 {
        match self {
            ChangeKind::Inserted => 0,
            ChangeKind::Updated => 1,
            ChangeKind::Deleted => 2,
            ChangeKind::Linked => 3,
        }
    }

    pub const fn from_byte(byte: u8) -> Result<Self, UnknownChangeKind> {
        match byte {
            0 => Ok(ChangeKind::Inserted),
            1 => Ok(ChangeKind::Updated),
            2 => Ok(ChangeKind::Deleted),
            3 => Ok(ChangeKind::Linked),
            other => Err(UnknownChangeKind(other)),
        }
    }
}

impl From<ChangeKind> for u8 {
    fn from(kind: ChangeKind) -> u8 {
        kind.to_byte()
    }
}

impl TryFrom<u8> for ChangeKind {
    type Error = UnknownChangeKind;
    fn try_from(byte: u8) -> Result<Self, Self::Error> {
        ChangeKind::from_byte(byte)
    }
}
