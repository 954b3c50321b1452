//! The recorder's log of every change to the files under a directory, as
//! the fault shim writes it (see its header): writes, truncations, syncs of
//! files, directories and file systems, renames, exchanges and unlinks, in
//! call order.
use std::path::{Path, PathBuf};

/// One change the recorder saw.
#[derive(Clone, Debug)]
pub enum Change {
    Write { path: PathBuf, offset: u64, data: Vec<u8> },
    Truncate { path: PathBuf, len: u64 },
    Sync { path: PathBuf },
    Rename { from: PathBuf, to: PathBuf },
    Exchange { a: PathBuf, b: PathBuf },
    Unlink { path: PathBuf },
    /// An fsync of a directory.
    SyncDir { path: PathBuf },
    /// A syncfs, through a descriptor of `path`: every file of its file system.
    SyncFs { path: PathBuf },
}

/// Reads the recorder's log (see the fault shim's header).
pub fn read_changes(log: &Path) -> Vec<Change> {
    struct Cursor(Vec<u8>, usize);
    impl Cursor {
        fn take(&mut self, n: usize) -> Vec<u8> {
            self.1 += n;
            self.0[self.1 - n..self.1].to_vec()
        }
        fn num(&mut self) -> u64 {
            u64::from_ne_bytes(self.take(8).try_into().unwrap())
        }
        fn path(&mut self) -> PathBuf {
            let n = u32::from_ne_bytes(self.take(4).try_into().unwrap()) as usize;
            PathBuf::from(String::from_utf8(self.take(n)).unwrap())
        }
    }
    let mut c = Cursor(std::fs::read(log).expect("read the recorder's log"), 0);
    let mut changes = Vec::new();
    while c.1 < c.0.len() {
        let kind = c.take(1)[0];
        let path = c.path();
        changes.push(match kind {
            b'W' => {
                let offset = c.num();
                let n = c.num() as usize;
                Change::Write { path, offset, data: c.take(n) }
            }
            b'T' => Change::Truncate { path, len: c.num() },
            b'S' => Change::Sync { path },
            b'R' => Change::Rename { from: path, to: c.path() },
            b'X' => Change::Exchange { a: path, b: c.path() },
            b'U' => Change::Unlink { path },
            b'D' => Change::SyncDir { path },
            b'F' => Change::SyncFs { path },
            other => panic!("unknown record kind {other}"),
        });
    }
    changes
}

