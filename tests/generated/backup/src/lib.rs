//! Helpers of the backup suite: the real `brintdb` program, a database of
//! authors and books with links (one of them undone) and deleted rows, and
//! comparisons of whole data directories and of what the core reads back.
use std::collections::BTreeMap;
use std::path::{Path, PathBuf};
use std::process::{Command, Output};

use generated::*;

pub fn brintdb(cwd: &Path, args: &[&str]) -> Output {
    Command::new(std::env::var("BRINTDB_BIN").expect("BRINTDB_BIN"))
        .args(args)
        .current_dir(cwd)
        .output()
        .expect("run brintdb")
}

pub fn brintdb_ok(cwd: &Path, args: &[&str]) -> String {
    let out = brintdb(cwd, args);
    assert!(out.status.success(), "brintdb {args:?}: {}", String::from_utf8_lossy(&out.stderr));
    String::from_utf8(out.stdout).unwrap()
}

/// `rows` more authors and books, each author linked to two books; the
/// first new link of every batch is undone again, and every fifth author
/// is deleted.
pub fn add_rows(db: &mut Database, batch: u64, rows: u64) {
    let mut authors = Vec::new();
    let mut books = Vec::new();
    for i in 0..rows {
        let bio = (i % 3 == 0).then(|| format!("bio of author {batch}/{i}: {}", "x".repeat(i as usize)));
        authors.push(db.create_author(Author { id: 0, name: format!("author {batch}/{i}"), bio, books: () }).unwrap());
        books.push(db.create_book(Book { id: 0, title: format!("book {batch}/{i} ✓"), pages: (i * 7) as u32, authors: () }).unwrap());
    }
    for (i, a) in authors.iter().enumerate() {
        db.link_author_book(*a, books[i]);
        db.link_author_book(*a, books[(i + 1) % books.len()]);
    }
    assert!(db.unlink_author_book(authors[0], books[0]));
    for a in authors.iter().step_by(5).skip(1) {
        assert!(db.delete_author(*a).unwrap());
    }
    db.commit().unwrap();
}

/// Every live record and every live link, as sorted `Debug` texts.
pub fn contents(dir: &Path) -> (Vec<String>, Vec<String>, Vec<(u64, u64)>) {
    let db = Database::open_at(dir.to_path_buf());
    let mut pairs = db.author_book_link.pairs();
    pairs.sort();
    (generated_support::sorted(db.author.all()), generated_support::sorted(db.book.all()), pairs)
}

/// Every regular file below `root`, by relative path.
pub fn tree(root: &Path) -> BTreeMap<String, Vec<u8>> {
    fn walk(root: &Path, dir: &Path, out: &mut BTreeMap<String, Vec<u8>>) {
        for entry in std::fs::read_dir(dir).unwrap() {
            let path = entry.unwrap().path();
            if path.is_dir() {
                walk(root, &path, out);
            } else {
                let rel = path.strip_prefix(root).unwrap().to_str().unwrap().to_string();
                out.insert(rel, std::fs::read(&path).unwrap());
            }
        }
    }
    let mut out = BTreeMap::new();
    walk(root, root, &mut out);
    out
}

/// The archive's header as `backup list --json` prints it.
pub fn header(cwd: &Path, archive: &str) -> serde_json::Value {
    serde_json::from_str(&brintdb_ok(cwd, &["backup", "list", "--json", archive])).unwrap()
}

/// (path, len, base_len) of every entry.
pub fn entries(header: &serde_json::Value) -> Vec<(String, u64, u64)> {
    header["files"]
        .as_array()
        .unwrap()
        .iter()
        .map(|f| (f["path"].as_str().unwrap().to_string(), f["len"].as_u64().unwrap(), f["base_len"].as_u64().unwrap()))
        .collect()
}

/// A scratch directory whose `data` holds one batch of `add_rows`, closed.
pub fn scratch_with_rows(name: &str, rows: u64) -> (generated_support::ScratchDir, PathBuf) {
    let (dir, root) = scratch(name);
    let mut db = Database::open_at(root.join("data"));
    add_rows(&mut db, 0, rows);
    (dir, root)
}

pub fn scratch(name: &str) -> (generated_support::ScratchDir, PathBuf) {
    let dir = generated_support::ScratchDir::new(name);
    let path = dir.path();
    std::fs::create_dir_all(&path).unwrap();
    (dir, path)
}

/// What `backup restore` makes of a full archive, read here without the
/// program: every entry's tail written to `dir/<path>`.
pub fn unpack(archive: &Path, dir: &Path) {
    let bytes = std::fs::read(archive).unwrap();
    assert_eq!(&bytes[..8], b"BRINTBK1");
    let end = 12 + u32::from_le_bytes(bytes[8..12].try_into().unwrap()) as usize;
    let header: serde_json::Value = serde_json::from_slice(&bytes[12..end]).unwrap();
    let mut at = end;
    for (path, len, base_len) in entries(&header) {
        assert_eq!(base_len, 0, "{path}: not a full archive");
        let file = dir.join(&path);
        std::fs::create_dir_all(file.parent().unwrap()).unwrap();
        std::fs::write(&file, &bytes[at..at + len as usize]).unwrap();
        at += len as usize;
    }
}
