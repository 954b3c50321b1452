//! The source folders form layers, lowest first: `files`, `indexes`, `reads`,
//! `engine`. A module may name its own folder and the ones below it, never
//! one above, directly (`crate::reads::…`) or through a name the crate root
//! re-exports (`crate::Tombstones`, `use crate::{IdMap, …}`).

use std::collections::HashMap;
use std::fs;
use std::path::{Path, PathBuf};

const LAYERS: [&str; 4] = ["files", "indexes", "reads", "engine"];

fn rank(folder: &str) -> Option<usize> {
    LAYERS.iter().position(|l| *l == folder)
}

fn is_ident(c: char) -> bool {
    c.is_ascii_alphanumeric() || c == '_'
}

/// The source without comments: a line comment's text can name anything.
fn code_of(text: &str) -> String {
    text.lines()
        .map(|line| if line.trim_start().starts_with("//") { "" } else { line })
        .collect::<Vec<_>>()
        .join("\n")
}

/// The names the crate root re-exports, with the folder each comes from.
fn root_names(lib: &str) -> HashMap<String, &'static str> {
    let code = code_of(lib);
    let mut names = HashMap::new();
    for item in code.split(';') {
        let Some(at) = item.find("pub use ") else { continue };
        let path = &item[at + "pub use ".len()..];
        let Some(folder) = LAYERS.iter().find(|l| path.starts_with(&format!("{l}::"))) else { continue };
        let tail = match path.find('{') {
            Some(open) => &path[open..],
            None => path.rsplit("::").next().unwrap_or(""),
        };
        for name in tail.split(|c: char| !is_ident(c)).filter(|n| !n.is_empty() && *n != "self") {
            names.insert(name.to_string(), *folder);
        }
    }
    names
}

/// Every folder `code` names through `crate::`, with the line it does so on.
fn folders_named(code: &str, root: &HashMap<String, &'static str>) -> Vec<(usize, &'static str)> {
    let mut found = Vec::new();
    for (at, _) in code.match_indices("crate::") {
        let line = code[..at].matches('\n').count() + 1;
        let rest = &code[at + "crate::".len()..];
        let names: Vec<&str> = if let Some(group) = rest.strip_prefix('{') {
            let group = &group[..group.find('}').unwrap_or(group.len())];
            group.split(|c: char| !is_ident(c)).filter(|n| !n.is_empty()).collect()
        } else {
            vec![&rest[..rest.find(|c: char| !is_ident(c)).unwrap_or(rest.len())]]
        };
        for name in names {
            if let Some(folder) = LAYERS.iter().find(|l| **l == name) {
                found.push((line, *folder));
            } else if let Some(folder) = root.get(name) {
                found.push((line, *folder));
            }
        }
    }
    found
}

fn sources(dir: &Path) -> Vec<PathBuf> {
    let mut out = Vec::new();
    for entry in fs::read_dir(dir).unwrap() {
        let path = entry.unwrap().path();
        if path.is_dir() {
            out.extend(sources(&path));
        } else if path.extension().is_some_and(|e| e == "rs") {
            out.push(path);
        }
    }
    out
}

#[test]
fn no_folder_names_a_folder_above_it() {
    let src = Path::new(env!("CARGO_MANIFEST_DIR")).join("src");
    let root = root_names(&fs::read_to_string(src.join("lib.rs")).unwrap());
    assert!(root.contains_key("Tombstones") && root.contains_key("views"), "the crate root's re-exports were read");
    let mut upward = Vec::new();
    for path in sources(&src) {
        let relative = path.strip_prefix(&src).unwrap();
        let Some(own) = relative.iter().next().and_then(|f| rank(f.to_str().unwrap())) else { continue };
        let code = code_of(&fs::read_to_string(&path).unwrap());
        for (line, folder) in folders_named(&code, &root) {
            if rank(folder).unwrap() > own {
                upward.push(format!("{}:{line} names `{folder}`", relative.display()));
            }
        }
    }
    assert!(upward.is_empty(), "modules naming a folder above their own:\n{}", upward.join("\n"));
}

#[test]
fn the_checker_sees_each_way_of_naming_a_folder() {
    let root = root_names("pub use reads::views;\npub use files::tombstones::{Tombstones, TombstonesReader};\n");
    let code = "use crate::reads::views::x;\nuse crate::{Tombstones, views};\n// crate::engine in a comment\nlet t = crate::TombstonesReader::new();";
    assert_eq!(folders_named(&code_of(code), &root), vec![(1, "reads"), (2, "files"), (2, "reads"), (4, "files")]);
}
