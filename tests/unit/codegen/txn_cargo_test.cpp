// Runs the generated in-process transactions, snapshot reads and journal
// recovery against the runtime packages, on real data directories.

#include "schema_fixture.hpp"

#include <codegen/rust/database_emitter.hpp>
#include <codegen/rust/schema_types.hpp>

#include <run_program.hpp>
#include <temp_dir.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace brintdb::codegen::rust {
namespace {

namespace fs = std::filesystem;

// Tries the directories of PATH in order and `.cargo/bin` under HOME last, so a cargo the user put
// on PATH wins over the one in the home directory. An empty result means no toolchain, which the
// caller turns into a skip.
std::optional<fs::path> find_cargo() {
    std::vector<fs::path> dirs;
    // getenv returns null for an unset variable, and a string stream cannot be built from null,
    // hence the guard here and for HOME. With both unset the list stays empty and the search ends
    // in nullopt.
    if (const char* path = std::getenv("PATH")) {
        std::stringstream ss(path);
        // Splits at colons, the Unix separator. An empty entry becomes an empty path, so `dir /
        // "cargo"` is then looked up in the current directory.
        for (std::string dir; std::getline(ss, dir, ':');) dirs.emplace_back(dir);
    }
    if (const char* home = std::getenv("HOME")) dirs.emplace_back(fs::path(home) / ".cargo/bin");
    for (const auto& dir : dirs)
        if (fs::exists(dir / "cargo")) return dir / "cargo";
    return std::nullopt;
}

// ofstream creates no directories, so the parents are made first; this is how `src` comes into
// being. An existing file is replaced. The stream is a temporary that closes at the end of the
// statement, so the text is on disk before cargo is started.
void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Builds a small crate around the generated text and runs its tests. `database` becomes
// `src/database.rs` and `tests` goes into `src/lib.rs` below the module declaration, which is what
// makes `crate::database` resolve in the test code. Nothing is judged here: exit status, output
// and timeout go back to the caller in the result.
testkit::RunResult run_cargo_test(const fs::path& cargo, const std::string& database,
                                  const std::string& tests) {
    const testkit::TempDir dir("brintdb-txn-cargo");
    const fs::path runtime = testkit::source_dir() / "runtime";
    // Everything after the `[dependencies]` header belongs to that table until the next header, so
    // each dependency has to be appended before `[workspace]` closes it.
    std::string manifest = "[package]\nname = \"generated_txn\"\nversion = \"0.1.0\"\nedition = \"2024\"\n\n"
                           "[dependencies]\n";
    // The packages are taken by path from the source tree, so the test runs against the runtime as
    // it stands in the checkout, local edits included. A runtime package the generated code newly
    // depends on has to be added to this list, or the crate will not compile.
    for (const char* pkg : {"brintdb-storage", "brintdb-types", "brintdb-wal", "brintdb-changefeed", "brintdb-txn",
                            "brintdb-compaction", "brintdb-coordinator"})
        manifest += std::string(pkg) + " = { path = \"" + (runtime / pkg).string() + "\" }\n";
    // The empty `[workspace]` table makes this crate its own workspace root. Without it Cargo
    // searches the parent directories for a workspace and may refuse a package that is not a
    // member. The `serde-with-str` feature makes rust_decimal serialize decimals as strings.
    manifest += "serde = { version = \"1\", features = [\"derive\"] }\nserde_json = \"1\"\n"
                "rust_decimal = { version = \"1\", features = [\"serde-with-str\"] }\n\n[workspace]\n";
    write(dir.path() / "Cargo.toml", manifest);
    // The tests sit inside the crate and not in a `tests` folder of their own. They end with an
    // `impl` block for Database, and Rust allows inherent methods only in the crate that defines
    // the type.
    write(dir.path() / "src/lib.rs", "pub mod database;\n" + tests);
    write(dir.path() / "src/database.rs", database);
    // Here the variable is taken as the path of the file itself. It is written before cargo
    // starts, so the generated module can be read even when it does not compile.
    if (const char* keep = std::getenv("BRINTDB_KEEP_GENERATED")) write(keep, database);
    // The lock file pins the registry crates to the versions the runtime uses. Resolving afresh
    // could choose versions that are not in the local cache, and the offline run would fail. Cargo
    // adds this crate's own entry to the lock, so it works on a copy and leaves the runtime's file
    // alone.
    fs::copy_file(runtime / "Cargo.lock", dir.path() / "Cargo.lock");
    testkit::RunOptions options;
    // Cargo looks for the manifest from its working directory upwards, so no manifest path has to
    // be passed.
    options.cwd = dir.path();
    // Build output goes to the test kit's directory and not into the temporary crate, so compiled
    // dependencies can be used again by a later run.
    options.env["CARGO_TARGET_DIR"] = testkit::cargo_target_dir().string();
    // The limit has to cover compiling the runtime and its dependencies from nothing, not just
    // running the tests.
    options.timeout = std::chrono::minutes(10);
    // With `--offline` a crate missing from the local cache is an error and is not downloaded. The
    // short message format keeps each compile error to about a line, which suits output that ends
    // up inside a failure message.
    return testkit::run_program(cargo, {"test", "--offline", "--quiet", "--message-format", "short"}, options);
}

// Each model brings a case the Rust tests rely on. User has a unique email. Post refuses the
// deletion of its author by default, but loses its editor through set_null. Comment follows its
// post by cascade and refers to its own model. Note is keyed by a bounded string, and Line has no
// id, so its rows are known by position. Renaming a model or field changes generated names such as
// `create_user` or `find_by_title_and_author`, so kTests has to change with it.
const char* kSchema = R"(
User { id: +u64
 email: &string
 name: string }
Post { id: +uuid
 author: *User
 editor: ?User @on_delete(set_null)
 title: string
 @index(title, author) }
Comment { id: +u64
 post: *Post @on_delete(cascade)
 reply_to: ?Comment @on_delete(set_null) }
Note { id: string(12)
 body: string? }
Line { text: string }
)";

// Rust source, compiled as part of the crate's lib.rs. Cargo runs these tests as threads of one
// process, so the process id alone does not separate them: each needs its own label for `temp`, or
// two would wipe each other's data. Reopening after `drop(db)` checks what reached the disk, not
// what was in memory. The crash test uses `mem::forget` because it skips Drop: no rollback runs,
// and the next open has to cut the staged rows back by itself.
const char* kTests = R"rs(
#[cfg(test)]
mod tests {
    use crate::database::*;
    use brintdb_types::Uuid;

    fn temp(name: &str) -> std::path::PathBuf {
        let dir = std::env::temp_dir().join(format!("brintdb-txn-{}-{}", name, std::process::id()));
        let _ = std::fs::remove_dir_all(&dir);
        dir
    }

    fn user(email: &str) -> User {
        User { id: 0, email: email.to_string(), name: "n".to_string() }
    }

    fn post(author: u64, title: &str) -> Post {
        Post { id: Uuid::nil(), author, editor: None, title: title.to_string() }
    }

    #[test]
    fn commit_publishes_every_model_at_once_and_reads_see_own_writes() {
        let dir = temp("commit");
        let mut db = Database::open_at(dir.clone());
        let (u, p) = db
            .transaction(|tx| {
                let u = tx.create_user(user("a@x"))?;
                // The user staged a line above resolves for the reference check and the read.
                assert_eq!(tx.get_user(u).map(|r| r.email), Some("a@x".to_string()));
                let p = tx.create_post(post(u, "hello"))?;
                assert_eq!(tx.all_post().len(), 1);
                assert!(tx.update_post(p, Post { title: "again".into(), ..post(u, "") })?);
                assert_eq!(tx.get_post(p).map(|r| r.title), Some("again".to_string()));
                assert_eq!(tx.all_post().len(), 1);
                Ok((u, p))
            })
            .unwrap();
        assert_eq!(db.user.get(u).map(|r| r.email), Some("a@x".to_string()));
        assert_eq!(db.post.get(p).map(|r| r.title), Some("again".to_string()));
        assert_eq!(db.post.find_by_author(u).len(), 1);
        assert_eq!(db.post.find_by_title_and_author("again", u).len(), 1);
        assert!(db.post.find_by_title_and_author("hello", u).is_empty());
        drop(db);
        let db = Database::open_at(dir.clone());
        assert_eq!(db.post.get(p).map(|r| r.title), Some("again".to_string()));
        assert!(db.user.get(u).is_some());
        drop(db);
        let _ = std::fs::remove_dir_all(&dir);
    }

    #[test]
    fn rollback_and_errors_leave_nothing_behind() {
        let dir = temp("rollback");
        let mut db = Database::open_at(dir.clone());
        let u = db.create_user(user("keep@x")).unwrap();
        let before = db.post.row_count();
        let err = db
            .transaction(|tx| {
                tx.create_post(post(u, "gone"))?;
                tx.create_user(user("keep@x"))?; // unique refusal rolls everything back
                Ok(())
            })
            .unwrap_err();
        assert!(matches!(err, TxError::Validation(ValidationError::Unique { model: "User", field: "email" })));
        assert_eq!(db.post.row_count(), before);
        assert!(db.post.all().is_empty());

        // A panic inside the closure rolls back through Drop.
        let caught = std::panic::catch_unwind(std::panic::AssertUnwindSafe(|| {
            let _ = db.transaction(|tx| -> Result<(), TxError> {
                tx.create_post(post(u, "panic"))?;
                panic!("boom");
            });
        }));
        assert!(caught.is_err());
        assert!(db.post.all().is_empty());

        // A staged row is gone after the rollback, also for a second transaction.
        db.transaction(|tx| {
            assert!(tx.all_post().is_empty());
            Ok(())
        })
        .unwrap();
        drop(db);
        let db = Database::open_at(dir.clone());
        assert!(db.post.all().is_empty());
        assert!(db.user.get(u).is_some());
        drop(db);
        let _ = std::fs::remove_dir_all(&dir);
    }

    #[test]
    fn integrity_refusals() {
        let dir = temp("refuse");
        let mut db = Database::open_at(dir.clone());
        let u = db.create_user(user("a@x")).unwrap();
        let cases: Vec<(&str, Box<dyn Fn(&mut TxHandle) -> Result<(), TxError>>)> = vec![
            ("dangling", Box::new(|tx| tx.create_post(post(999, "t")).map(|_| ()))),
            ("dangling optional", Box::new(move |tx| tx.create_post(Post { editor: Some(998), ..post(u, "t") }).map(|_| ()))),
            ("existing id", Box::new(move |tx| tx.create_user(User { id: u, ..user("b@x") }).map(|_| ()))),
            ("two creates, one value", Box::new(|tx| { tx.create_user(user("c@x"))?; tx.create_user(user("c@x")).map(|_| ()) })),
            ("update onto another's value", Box::new(move |tx| {
                let v = tx.create_user(user("d@x"))?;
                let _ = v;
                tx.update_user(u, user("d@x")).map(|_| ())
            })),
        ];
        for (name, case) in cases {
            let err = db.transaction(|tx| case(tx)).unwrap_err();
            let want = match name {
                "dangling" | "dangling optional" => matches!(err, TxError::Validation(ValidationError::DanglingReference { .. })),
                _ => matches!(err, TxError::Validation(ValidationError::Unique { .. })),
            };
            assert!(want, "{}: {:?}", name, err);
        }
        assert_eq!(db.user.all().len(), 1);
        assert!(db.post.all().is_empty());

        // An update keeps the record's own value, and a body with another id
        // never touches that other record.
        let w = db.create_user(user("w@x")).unwrap();
        assert!(db.transaction(|tx| tx.update_user(u, User { id: w, ..user("a@x") })).unwrap());
        assert_eq!(db.user.get(u).map(|r| r.id), Some(u));
        assert_eq!(db.user.get(w).map(|r| r.email), Some("w@x".to_string()));
        assert!(!db.transaction(|tx| tx.update_user(12345, user("z@x"))).unwrap());
        assert!(!db.transaction(|tx| tx.delete_user(12345)).unwrap());
        // Delete within a transaction: gone for its own reads, gone after commit.
        db.transaction(|tx| {
            assert!(tx.delete_user(w)?);
            assert!(tx.get_user(w).is_none());
            assert!(tx.all_user().iter().all(|r| r.id != w));
            Ok(())
        })
        .unwrap();
        assert!(db.user.get(w).is_none());
        // A bounded-string identity.
        db.transaction(|tx| tx.create_note(Note { id: "k".parse().unwrap(), body: None }).map(|_| ())).unwrap();
        assert!(db.note.get("k".parse().unwrap()).is_some());
        drop(db);
        let _ = std::fs::remove_dir_all(&dir);
    }

    #[test]
    fn snapshots_keep_the_version_live_at_capture() {
        let dir = temp("snap");
        let mut db = Database::open_at(dir.clone());
        let a = db.create_user(user("a@x")).unwrap();
        let b = db.create_user(user("b@x")).unwrap();
        let empty = brintdb_storage::Snapshot::new(0);
        assert!(db.user.get_at(&empty, a).is_none());
        assert!(db.user.all_at(&empty).is_empty());
        db.user.update(a, User { id: a, ..user("a2@x") }).unwrap();
        let snap = db.user.snapshot();
        db.user.update(a, User { id: a, ..user("a3@x") }).unwrap();
        db.user.delete(b);
        let c = db.create_user(user("c@x")).unwrap();
        assert_eq!(db.user.get_at(&snap, a).map(|r| r.email), Some("a2@x".to_string()));
        assert_eq!(db.user.get_at(&snap, b).map(|r| r.email), Some("b@x".to_string()));
        assert!(db.user.get_at(&snap, c).is_none());
        assert!(db.user.get_at(&snap, 4242).is_none());
        // Ascending physical rows: b (row 1) before the updated a (row 2).
        let all: Vec<String> = db.user.all_at(&snap).into_iter().map(|r| r.email).collect();
        assert_eq!(all, vec!["b@x".to_string(), "a2@x".to_string()]);
        let now = db.user.snapshot();
        assert!(db.user.get_at(&now, b).is_none());
        assert_eq!(db.user.reader().all_at(&now).len(), 2);
        // Without an identity: the row index is the key, clamped to the watermark.
        db.line.insert(Line { text: "one".into() }).unwrap();
        let lines = db.line.snapshot();
        db.line.insert(Line { text: "two".into() }).unwrap();
        assert_eq!(db.line.all_at(&lines).len(), 1);
        drop(db);
        let _ = std::fs::remove_dir_all(&dir);
    }

    #[test]
    fn an_interrupted_transaction_is_cut_back_and_later_plain_writes_survive() {
        let dir = temp("crash");
        let (u, kept, outside) = {
            let mut db = Database::open_at(dir.clone());
            let u = db.create_user(user("a@x")).unwrap();
            let kept = db.transaction(|tx| tx.create_post(post(u, "kept"))).unwrap();
            // Committed outside any transaction after the last journal record.
            let outside = db.create_post(post(u, "outside")).unwrap();
            let mut tx_db = db;
            {
                let mut tx = tx_db.__begin_for_test();
                tx.create_post(post(u, "staged")).unwrap();
                tx.create_user(user("staged@x")).unwrap();
                // A crash: the handle never commits nor rolls back.
                std::mem::forget(tx);
            }
            (u, kept, outside)
        };
        let db = Database::open_at(dir.clone());
        let titles: std::collections::BTreeSet<String> = db.post.all().into_iter().map(|p| p.title).collect();
        assert_eq!(titles, ["kept".to_string(), "outside".to_string()].into_iter().collect());
        assert!(db.post.get(kept).is_some() && db.post.get(outside).is_some());
        assert_eq!(db.user.all().len(), 1);
        assert!(db.user.get(u).is_some());
        assert!(db.user.get_by_email("staged@x").is_none());
        drop(db);
        // A second open cuts nothing more.
        let mut db = Database::open_at(dir.clone());
        assert_eq!(db.post.all().len(), 2);
        db.create_post(post(u, "after")).unwrap();
        drop(db);
        let db = Database::open_at(dir.clone());
        assert_eq!(db.post.all().len(), 3);
        drop(db);
        let _ = std::fs::remove_dir_all(&dir);
    }

    #[test]
    fn deletes_follow_on_delete_over_committed_and_staged_rows() {
        let dir = temp("ondelete");
        let mut db = Database::open_at(dir.clone());
        let author = db.create_user(user("author@x")).unwrap();
        let editor = db.create_user(user("editor@x")).unwrap();
        let p = db.create_post(Post { editor: Some(editor), ..post(author, "p") }).unwrap();
        // Restrict (the default) refuses while a post names the author, staged or not.
        let err = db.transaction(|tx| tx.delete_user(author)).unwrap_err();
        assert!(matches!(err, TxError::Validation(ValidationError::ReferencedByChildren { model: "Post", field: "author" })), "{:?}", err);
        let err = db
            .transaction(|tx| {
                let lone = tx.create_user(user("lone@x"))?;
                tx.create_post(post(lone, "staged"))?;
                tx.delete_user(lone)
            })
            .unwrap_err();
        assert!(matches!(err, TxError::Validation(ValidationError::ReferencedByChildren { .. })));
        assert!(db.user.get_by_email("lone@x").is_none());
        // Set null clears the editor.
        assert!(db.transaction(|tx| tx.delete_user(editor)).unwrap());
        assert_eq!(db.post.get(p).map(|r| r.editor), Some(None));
        // Cascade removes the comments, a staged one included; rollback undoes it all.
        let c1 = db.create_comment(Comment { id: 0, post: p, reply_to: None }).unwrap();
        let err = db
            .transaction(|tx| -> Result<(), TxError> {
                tx.create_comment(Comment { id: 0, post: p, reply_to: Some(c1) })?;
                assert!(tx.delete_post(p)?);
                assert!(tx.all_comment().is_empty());
                Err(TxError::Conflict)
            })
            .unwrap_err();
        assert!(matches!(err, TxError::Conflict));
        assert!(db.post.get(p).is_some() && db.comment.get(c1).is_some());
        let c2 = db.create_comment(Comment { id: 0, post: p, reply_to: Some(c1) }).unwrap();
        assert!(db.transaction(|tx| tx.delete_comment(c1)).unwrap());
        assert_eq!(db.comment.get(c2).map(|r| r.reply_to), Some(None));
        assert!(db.transaction(|tx| tx.delete_post(p)).unwrap());
        assert!(db.post.get(p).is_none() && db.comment.all().is_empty());
        drop(db);
        let _ = std::fs::remove_dir_all(&dir);
    }

    #[test]
    fn optimistic_retries_and_conflicts() {
        let dir = temp("retry");
        let mut db = Database::open_at(dir.clone());
        let runs = std::cell::Cell::new(0);
        let u = db
            .transaction_optimistic(|tx| {
                runs.set(runs.get() + 1);
                tx.create_user(user("r@x"))
            })
            .unwrap();
        assert_eq!(runs.get(), 1);
        assert!(db.user.get(u).is_some());
        let err = db.transaction_retrying(0, |_tx| -> Result<(), TxError> { Err(TxError::Conflict) }).unwrap_err();
        assert!(matches!(err, TxError::Conflict));
        drop(db);
        let _ = std::fs::remove_dir_all(&dir);
    }
}

impl crate::database::Database {
    /// A handle the test can abandon without commit or rollback, as a crash would.
    pub fn __begin_for_test(&mut self) -> crate::database::TxHandle<'_> {
        crate::database::TxHandle::__test_begin(self)
    }
}
)rs";

// One test stands for the whole Rust suite. It parses kSchema, emits the database module, appends
// the shim and hands everything to cargo. A compile error in the generated code and a failed Rust
// assertion both arrive as a non-zero status, so the printed output is what tells them apart.
TEST(TxCargoTest, TransactionsSnapshotsAndRecoveryRunAgainstTheRuntime) {
    const auto cargo = find_cargo();
    // Only a missing toolchain skips the test. When cargo is there but its cache lacks a needed
    // crate, the offline run fails and so does the test.
    if (!cargo) GTEST_SKIP() << "cargo is not installed";
    GenConfig settings;
    // The manifest lists only the runtime packages, serde, serde_json and rust_decimal. Code for
    // the HTTP interface would need crates that are not there, so it is switched off before the
    // module is emitted.
    settings.api = false;
    const Schema schema = test::parse_schema(kSchema);
    auto text = emit_database(schema, 1, 2, settings);
    // Fatal, because `*text` below may only be read when generation succeeded.
    ASSERT_TRUE(text.has_value()) << text.error().display();
    // `begin` is private to the generated module; the test reaches it through one shim.
    const std::string shim = "\nimpl<'db> TxHandle<'db> { pub fn __test_begin(db: &'db mut Database) -> Self { "
                             "Self::begin(db) } }\n";
    // The shim is appended to the database module and not to the tests, because a private method
    // is visible only in the module that defines it and in its children. The call goes from
    // `__begin_for_test` in kTests through `__test_begin` to `begin`. The generated text itself
    // stays unchanged in front of it.
    const auto result = run_cargo_test(*cargo, *text + shim, kTests);
    // Checked first and fatal, since the exit status of a run that was stopped at the limit says
    // nothing about the tests.
    ASSERT_FALSE(result.timed_out);
    // Both streams are needed in the message: the Rust test harness reports failed assertions on
    // standard output, while compile errors go to standard error.
    EXPECT_EQ(result.status, 0) << result.out << result.err;
}

}  // namespace
}  // namespace brintdb::codegen::rust
