//! A model's column files and tombstones opened in one call.

use std::io;
use std::path::Path;

use super::fixed::FixedColumn;
use super::tombstones::Tombstones;
use super::variable::VariableColumn;

/// The files of one model's directory, opened: its fixed columns and its
/// variable columns each in the order given, and its tombstones.
pub struct OpenedFiles<const F: usize, const V: usize> {
    pub fixed: [FixedColumn; F],
    pub variable: [VariableColumn; V],
    pub tombstones: Tombstones,
}

impl<const F: usize, const V: usize> OpenedFiles<F, V> {
    /// Opens, under `root`, each fixed column `(path, width)`, then each
    /// variable column `(data path, offsets path)`, then the tombstones, each
    /// created with its directories when missing. The first failure is
    /// returned and the files opened before it are closed.
    ///
    /// One shared open keeps a store's error paths out of every model's code:
    /// a struct built field by field drops each earlier field at each later `?`.
    pub fn open(
        root: &Path,
        fixed: [(&str, usize); F],
        variable: [(&str, &str); V],
        tombstones: &str,
    ) -> io::Result<Self> {
        let fixed = fixed
            .iter()
            .map(|&(path, width)| FixedColumn::new(root.join(path), width))
            .collect::<io::Result<Vec<_>>>()?;
        let variable = variable
            .iter()
            .map(|&(data, offsets)| VariableColumn::new(root.join(data), root.join(offsets)))
            .collect::<io::Result<Vec<_>>>()?;
        Ok(OpenedFiles {
            fixed: exactly(fixed),
            variable: exactly(variable),
            tombstones: Tombstones::new(root.join(tombstones))?,
        })
    }
}

/// The array of a vector collected from an array of the same length.
fn exactly<T, const N: usize>(items: Vec<T>) -> [T; N] {
    match items.try_into() {
        Ok(array) => array,
        Err(_) => unreachable!("collected from an array of {N}"),
    }
}

#[cfg(test)]
mod tests {
    use super::*;

    #[test]
    fn opens_every_file_in_order_and_refuses_a_bad_width() {
        let dir = tempfile::tempdir().unwrap();
        let opened = OpenedFiles::open(
            dir.path(),
            [("m/fixed/a.bin", 8), ("m/fixed/b.bin", 1)],
            [("m/variable/d.bin", "m/variable/o.bin")],
            "m/tombstones.bin",
        )
        .unwrap();
        let [a, b] = &opened.fixed;
        assert_eq!(a.path(), dir.path().join("m/fixed/a.bin"));
        assert_eq!(b.path(), dir.path().join("m/fixed/b.bin"));
        assert!(dir.path().join("m/variable/o.bin").exists());
        assert!(dir.path().join("m/tombstones.bin").exists());

        let refused = OpenedFiles::<1, 0>::open(dir.path(), [("n/fixed/a.bin", 0)], [], "n/tombstones.bin");
        assert_eq!(refused.err().map(|e| e.kind()), Some(io::ErrorKind::InvalidInput));
        assert!(!dir.path().join("n/tombstones.bin").exists(), "nothing after the failure is opened");
    }
}
