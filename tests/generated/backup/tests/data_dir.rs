// The operators' commands on a data directory the generated core wrote,
// through the real `brintdb` program: restore and tenant drop refuse while a
// database holds the directory, the tenant commands refuse a root that is
// itself a data directory, a compaction's leftover work directory is
// passed over, a manifest path out of its model's directory is refused,
// storage statistics count every byte a dead (deleted or superseded) version
// holds, and `backup list` shows the schema version the core wrote.
use std::path::Path;

use generated::*;
use generated_backup::{add_rows, brintdb, brintdb_ok, contents, entries, header, scratch, scratch_with_rows, tree};

fn refused(cwd: &Path, args: &[&str], code: i32) -> String {
    let out = brintdb(cwd, args);
    let err = String::from_utf8(out.stderr).unwrap();
    assert_eq!(out.status.code(), Some(code), "brintdb {args:?}: {err}");
    err
}

/// The models `compact stats` measures, sorted.
fn stats_models(cwd: &Path) -> Vec<String> {
    let stats: serde_json::Value = serde_json::from_str(&brintdb_ok(cwd, &["compact", "stats", "--json"])).unwrap();
    let mut models: Vec<String> =
        stats["models"].as_array().unwrap().iter().map(|m| m["name"].as_str().unwrap().to_string()).collect();
    models.sort();
    models
}

#[test]
fn restore_and_tenant_drop_refuse_while_a_database_holds_the_directory() {
    let (_scratch, root) = scratch_with_rows("locked", 6);
    brintdb_ok(&root, &["backup", "create", "-o", "full.brintbk"]);
    brintdb_ok(&root, &["backup", "restore", "full.brintbk", "-o", "target"]);
    let tenant = root.join("tenants/acme");

    let holder = format!("it is open in process {} (", std::process::id());
    {
        let mut db = Database::open_at(root.join("target"));
        add_rows(&mut db, 1, 3);
        let kept = tree(&root.join("target"));
        let err = refused(&root, &["backup", "restore", "full.brintbk", "-o", "target", "--overwrite"], 7);
        assert!(err.contains("refusing to restore over \"target\": ") && err.contains(&holder), "{err}");
        assert!(err.contains("), which holds its .brintdb.lock — stop it first"), "{err}");
        assert!(tree(&root.join("target")) == kept, "the target changed under its database");
        assert!(!root.join("target.restore-tmp").exists());

        let _tenant_db = Database::open_at(tenant.clone());
        let err = refused(&root, &["tenant", "drop", "acme", "--force", "--root", "tenants"], 1);
        assert!(err.starts_with("error: refusing to drop tenant 'acme' (tenants/acme): ") && err.contains(&holder), "{err}");
        assert!(tenant.join("author/manifest.json").exists());
    }
    // Closed, both go ahead.
    brintdb_ok(&root, &["backup", "restore", "full.brintbk", "-o", "target", "--overwrite"]);
    assert_eq!(contents(&root.join("target")), contents(&root.join("data")));
    brintdb_ok(&root, &["tenant", "drop", "acme", "--force", "--root", "tenants"]);
    assert!(!tenant.exists());
}

#[test]
fn tenant_commands_refuse_a_root_that_is_a_databases_data_directory() {
    // The default tenant root, `data`, served as it is by a database.
    let (_scratch, root) = scratch_with_rows("served", 4);
    let data = root.join("data");
    let refusal = "error: refusing to use data as the tenant root: it is a database's data directory (it holds \
                   .brintdb.lock), so its folders are that database's models, not tenants";
    let commands: [&[&str]; 4] =
        [&["tenant", "list"], &["tenant", "list", "--json"], &["tenant", "create", "acme"], &["tenant", "drop", "author", "--force"]];
    let written = contents(&data);
    {
        let _db = Database::open_at(data.clone());
        let files = tree(&data);
        for args in commands {
            let err = refused(&root, args, 1);
            assert!(err.starts_with(refusal), "{args:?}: {err}");
        }
        assert!(tree(&data) == files, "a tenant command changed the open database's files");
    }
    // Closed, it is still a database's directory.
    for args in commands {
        assert!(refused(&root, args, 1).starts_with(refusal), "{args:?}");
    }
    assert_eq!(contents(&data), written);
    assert!(!data.join("acme").exists());

    // A root whose tenants are data directories is one.
    let mut tenant = Database::open_at(root.join("tenants/acme"));
    add_rows(&mut tenant, 0, 2);
    assert_eq!(brintdb_ok(&root, &["tenant", "list", "--json", "--root", "tenants"]), "[\"acme\"]\n");
}

#[test]
fn a_compaction_work_directory_left_behind_is_passed_over() {
    let (_scratch, root) = scratch_with_rows("leftover", 8);
    let data = root.join("data");
    // What a compaction killed before its swap leaves: a copy of the model
    // under its work name.
    let work = data.join("author.compacting");
    std::fs::create_dir_all(&work).unwrap();
    for (path, bytes) in tree(&data.join("author")) {
        std::fs::create_dir_all(work.join(&path).parent().unwrap()).unwrap();
        std::fs::write(work.join(&path), bytes).unwrap();
    }

    brintdb_ok(&root, &["backup", "create", "-o", "full.brintbk"]);
    let h = header(&root, "full.brintbk");
    let models: Vec<&str> = h["models"].as_array().unwrap().iter().map(|m| m["dir"].as_str().unwrap()).collect();
    assert_eq!(models, ["author", "author_book_link", "book"]);
    assert!(entries(&h).iter().all(|(p, _, _)| !p.starts_with("author.compacting/")));
    brintdb_ok(&root, &["backup", "restore", "full.brintbk", "-o", "restored"]);
    assert!(!root.join("restored/author.compacting").exists());
    assert_eq!(contents(&root.join("restored")), contents(&data));

    assert_eq!(stats_models(&root), ["author", "author_book_link", "book"]);
}

#[test]
fn a_manifest_path_out_of_its_model_directory_is_refused() {
    let (_scratch, root) = scratch_with_rows("escape", 4);
    let data = root.join("data");
    std::fs::write(root.join("secret.txt"), "not a column").unwrap();
    let manifest = data.join("author/manifest.json");
    let mut m: serde_json::Value = serde_json::from_slice(&std::fs::read(&manifest).unwrap()).unwrap();
    m["columns"][0]["relative_path"] = "../../secret.txt".into();
    let column = m["columns"][0]["name"].as_str().unwrap().to_string();
    std::fs::write(&manifest, serde_json::to_vec(&m).unwrap()).unwrap();
    let named = format!("column `{column}` names \"../../secret.txt\", a path outside its model directory");

    let err = refused(&root, &["backup", "create", "-o", "full.brintbk"], 7);
    assert!(err.contains("author/manifest.json: ") && err.contains(&named), "{err}");
    assert!(!root.join("full.brintbk").exists());
    // The statistics too, of that model and of the whole directory, which
    // would otherwise pass for complete without it.
    for args in [&["compact", "stats", "--model", "author"][..], &["compact", "stats", "--json"], &["compact", "analyze"]] {
        let err = refused(&root, args, 6);
        assert!(err.contains("author/manifest.json\": ") && err.contains(&named), "{args:?}: {err}");
    }
}

/// The bytes of a model's rows on disk: its column files and tombstones.
fn row_bytes(model: &Path) -> u64 {
    let mut total = std::fs::metadata(model.join("tombstones.bin")).unwrap().len();
    for sub in ["fixed", "variable"] {
        for entry in std::fs::read_dir(model.join(sub)).unwrap() {
            total += entry.unwrap().metadata().unwrap().len();
        }
    }
    total
}

#[test]
fn statistics_count_every_byte_a_dead_version_holds() {
    let (_scratch, root) = scratch("stats");
    let data = root.join("data");
    {
        let mut db = Database::open_at(data.clone());
        let ids: Vec<u64> = (0..300)
            .map(|i| db.create_book(Book { id: 0, title: format!("book {i}"), pages: i, authors: () }).unwrap())
            .collect();
        for (i, id) in ids.iter().take(200).enumerate() {
            let title = format!("book {i}, second edition");
            assert!(db.update_book(*id, Book { id: *id, title, pages: 2 * i as u32, authors: () }).unwrap());
        }
        // Half of them updated before.
        for id in ids.iter().skip(150).take(50) {
            assert!(db.delete_book(*id).unwrap());
        }
        db.commit().unwrap();
        assert_eq!(db.book.all().len(), 250);
    }
    let stats: serde_json::Value =
        serde_json::from_str(&brintdb_ok(&root, &["compact", "stats", "--json", "--model", "book"])).unwrap();
    let total = stats["total_rows"].as_u64().unwrap();
    assert!(total >= 500, "every version is a row: {stats}");
    assert_eq!(stats["active_rows"], 250, "{stats}");
    assert_eq!(stats["deleted_rows"].as_u64().unwrap(), total - 250, "{stats}");

    // A compaction keeps exactly the live versions: what it reclaims is
    // what the dead ones held, short titles, offsets entries, tombstones
    // and all.
    let analysis = brintdb_ok(&root, &["compact", "analyze"]);
    assert!(analysis.contains("1 model(s) exceed dead space threshold:\n    - book ("), "{analysis}");

    let before = row_bytes(&data.join("book"));
    Database::open_at(data.clone()).compact();
    let exact = (before - row_bytes(&data.join("book"))) as f64 / before as f64;
    let reported = stats["dead_space_ratio"].as_f64().unwrap();
    assert!((reported - exact).abs() <= 0.05 * exact, "reported {reported}, reclaimed {exact}: {stats}");
    assert_eq!(stats["total_disk_bytes"].as_u64().unwrap(), before, "{stats}");
}

#[test]
fn backup_list_shows_the_schema_version_the_core_wrote() {
    let (_scratch, root) = scratch_with_rows("versions", 3);
    let data = root.join("data");
    // As a database at schema version 9 would have written them.
    for model in ["author", "book", "author_book_link"] {
        let path = data.join(model).join("manifest.json");
        let mut m: serde_json::Value = serde_json::from_slice(&std::fs::read(&path).unwrap()).unwrap();
        assert!(m.get("schema_version").is_some() && m.get("format_version").is_none(), "{m}");
        m["schema_version"] = 9.into();
        std::fs::write(&path, serde_json::to_vec(&m).unwrap()).unwrap();
    }
    brintdb_ok(&root, &["backup", "create", "-o", "full.brintbk"]);
    let h = header(&root, "full.brintbk");
    assert!(h["models"].as_array().unwrap().iter().all(|m| m["format_version"] == 9), "{h}");
    let listing = brintdb_ok(&root, &["backup", "list", "full.brintbk"]);
    let row = listing.lines().find(|l| l.starts_with("book ")).unwrap();
    assert_eq!(row.split_whitespace().collect::<Vec<_>>()[3], "9", "{listing}");
}
