// Generates database.rs for small schemas and type-checks it with cargo
// against the runtime packages: the strongest check that the emitted handle,
// finders and storage agree with each other and with the runtime API.

#include "schema_fixture.hpp"

#include <codegen/rust/database_emitter.hpp>
#include <codegen/rust/schema_types.hpp>

#include <run_program.hpp>
#include <temp_dir.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace brintdb::codegen::rust {
namespace {

namespace fs = std::filesystem;

// Searches the PATH entries in their order and then the home directory's .cargo/bin, and returns
// the first existing candidate. An empty result makes both tests skip instead of fail, so a
// machine without Rust can still run the rest of the suite.
std::optional<fs::path> find_cargo() {
    std::vector<fs::path> dirs;
    if (const char* path = std::getenv("PATH")) {
        std::stringstream ss(path);
        std::string dir;
        while (std::getline(ss, dir, ':')) dirs.emplace_back(dir);
    }
    // Added last so that a cargo found on PATH wins. This covers the usual per-user install when
    // the test was started from a shell that never put it on PATH.
    if (const char* home = std::getenv("HOME")) dirs.emplace_back(fs::path(home) / ".cargo/bin");
    for (const auto& dir : dirs)
        if (fs::exists(dir / "cargo")) return dir / "cargo";
    return std::nullopt;
}

// Methods the store calls whose emitters are still empty stubs (manifests and
// compaction) get stand-ins as trait
// defaults: an inherent method of the same name, once emitted, takes
// precedence, so the stand-ins never clash and the whole file must compile.
std::string stand_ins(const Schema& schema) {
    // Each method has a default body, so an empty impl is enough to supply all three. The rs
    // delimiter lets the Rust text hold quotes and parentheses unescaped.
    std::string out = R"rs(
trait __PendingStore {
    fn write_manifest(&self, _root: &std::path::Path) -> std::io::Result<()> { Ok(()) }
    fn compact(&mut self) {}
    fn maintain(&mut self) {}
}
)rs";
    // One impl per model: Team gives "impl __PendingStore for TeamStorage {}". The suffix must
    // match the storage type name the emitter writes, or the crate stops compiling.
    for (const auto& model : schema.models) {
        out += "impl __PendingStore for " + model.name + "Storage {}\n";
    }
    return out;
}

// An output stream does not create directories, so the parents are made first; this is how src/
// comes to exist. The temporary stream closes at the end of its statement, so the text is on disk
// before cargo starts.
void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A crate of the generated file (with the stand-ins) and `lib_tests`, run
// with `cargo {command}` in the shared target directory.
testkit::RunResult run_cargo(const fs::path& cargo, const Schema& schema, const std::string& database,
                             const std::string& lib_tests, const std::string& command) {
    // Held in a local for the whole function because cargo reads the crate from this directory
    // until the run ends.
    const testkit::TempDir dir("brintdb-cargo-check");
    const fs::path runtime = testkit::source_dir() / "runtime";
    std::string manifest = "[package]\nname = \"generated_check\"\nversion = \"0.1.0\"\nedition = \"2024\"\n\n"
                           "[dependencies]\n";
    // Each name serves as both the dependency and its directory under runtime. A further runtime
    // crate used by generated code has to be listed here, or its paths will not resolve.
    for (const char* pkg : {"brintdb-storage", "brintdb-types", "brintdb-wal", "brintdb-changefeed", "brintdb-txn",
                            "brintdb-compaction", "brintdb-coordinator"})
        manifest += std::string(pkg) + " = { path = \"" + (runtime / pkg).string() + "\" }\n";
    // The empty [workspace] table makes the crate its own workspace root, so cargo does not search
    // the parent directories for one.
    manifest += "serde = { version = \"1\", features = [\"derive\"] }\nserde_json = \"1\"\n"
                "rust_decimal = { version = \"1\", features = [\"serde-with-str\"] }\n\n[workspace]\n";
    write(dir.path() / "Cargo.toml", manifest);
    // The tests sit in the crate root beside the module declaration, which is why they reach the
    // generated code through crate::database.
    write(dir.path() / "src/lib.rs", "pub mod database;\n" + lib_tests);
    write(dir.path() / "src/database.rs", database + stand_ins(schema));
    // Starts resolution from the versions the runtime has locked. With --offline cargo cannot
    // download others, and without --locked it may still add the entry for this new package.
    fs::copy_file(runtime / "Cargo.lock", dir.path() / "Cargo.lock");
    testkit::RunOptions options;
    options.cwd = dir.path();
    // Compiled dependencies are kept outside the temporary crate, so later runs can reuse them
    // instead of building the runtime again.
    options.env["CARGO_TARGET_DIR"] = testkit::cargo_target_dir().string();
    // Generous because the first run may have to build every dependency from nothing.
    options.timeout = std::chrono::minutes(10);
    return testkit::run_program(cargo, {command, "--offline", "--quiet", "--message-format", "short"}, options);
}

TEST(CargoCheck, GeneratedDatabaseTypeChecksAgainstTheRuntime) {
    const auto cargo = find_cargo();
    // The skip returns from the test, so the later dereference of cargo happens only when a path
    // was found.
    if (!cargo) GTEST_SKIP() << "cargo is not installed";
    GenConfig settings;
    settings.api = false;  // the API derivations are the server crate's business
    settings.replication = true;
    // Set only in this test; the run-time test below keeps the default, so the two generate with
    // different retention settings.
    settings.replication_log_retention = 5;
    // The models vary what the emitters branch on: keys that are integers, generated uuids,
    // bounded strings or a relation (Badge), and Log with no id at all. Optional, nested, array
    // and list fields are mixed with indexes and projections.
    const Schema schema = test::parse_schema(R"(
enum Status { Open Closed }
struct Span { from: timestamp(s)
 to: timestamp(us)? }
Team { id: u64
 name: &string
 code: ^string(4)
 score: ^decimal
 at: ^timestamp(s)
 status: ^Status }
Member { id: +uuid
 team: *Team
 mentor: ?Team
 nick: ^string?
 rank: u32
 bio: string?
 joined: +timestamp
 @index(rank, team)
 @projection(card: nick, rank, bio, joined) }
Trip { id: +uuid
 span: Span
 maybe: Span?
 stops: [timestamp; 3] }
Code { id: string(6)
 flag: ^bool
 blob: bytes(4)
 tags: [Member] }
Log { line: string
 n: u32
 @projection(short: n) }
Badge { id: *Team
 label: ^string }
)");
    auto text = emit_database(schema, 1, 2, settings);
    ASSERT_TRUE(text.has_value()) << text.error().display();

    // No Rust tests are passed, so lib.rs holds just the module declaration and "check"
    // type-checks without running anything.
    const auto result = run_cargo(*cargo, schema, *text, "", "check");
    // Tested before the status, since a run cut short by the timeout says nothing about the
    // generated code.
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.status, 0) << result.err;
}

// The handle, finders, projections, views and recovery at run time, on a
// real data directory.
const char* kHandleTests = R"rs(
#[cfg(test)]
mod tests {
    use crate::database::*;
    use brintdb_types::Uuid;

    fn temp(name: &str) -> std::path::PathBuf {
        let dir = std::env::temp_dir().join(format!("brintdb-handle-{}-{}", name, std::process::id()));
        let _ = std::fs::remove_dir_all(&dir);
        dir
    }

    fn team(id: u64, name: &str) -> Team {
        Team { id, name: name.to_string(), status: Status::Open }
    }

    fn member(team: u64, mentor: Option<u64>, nick: Option<&str>, rank: u32) -> Member {
        Member { id: Uuid::nil(), team, mentor, nick: nick.map(|s| s.to_string()), rank }
    }

    #[test]
    fn finders_projections_views_and_relations() {
        let dir = temp("reads");
        let mut db = Database::open_at(dir.clone());
        db.create_team(team(1, "a")).unwrap();
        db.create_team(team(2, "b")).unwrap();
        let m1 = db.create_member(member(1, None, Some("x"), 3)).unwrap();
        db.create_member(member(1, Some(2), None, 5)).unwrap();
        db.create_member(member(2, None, Some("x"), 3)).unwrap();

        assert_eq!(db.member.find_by_team(1).len(), 2);
        assert_eq!(db.member.find_by_mentor(None).len(), 2);
        assert_eq!(db.member.find_by_mentor(Some(2)).len(), 1);
        assert_eq!(db.member.find_by_nick(Some("x")).len(), 2);
        assert_eq!(db.member.find_by_rank_and_team(3, 1).len(), 1);
        assert!(db.member.find_by_rank_and_team(5, 2).is_empty());
        assert_eq!(db.team.get_by_name("b").map(|t| t.id), Some(2));
        assert!(db.team.get_by_name("c").is_none());

        assert_eq!(db.team.__rows_by_name("a").map(|r| r.len()), Some(1));
        assert_eq!(db.team.__rows_by_name("zzz"), Some(Vec::new()));
        assert!(db.team.__rows_by_status("Nope").is_none());
        assert_eq!(db.team.__with_scan(db.team.__rows_by_name("a"), |_| true, |v| v.len()), 1);
        assert_eq!(db.member.__with_fast_page(1, usize::MAX, |total, page| (total, page.len())), (3, 2));
        let (total, top) = db.member.__with_page(
            None,
            &MemberScanColumns { rank: true, ..Default::default() },
            |r| r.rank >= 3,
            |a, b| a.rank.cmp(&b.rank),
            true,
            0,
            1,
            |total, page| (total, page.iter().map(|p| p.rank).collect::<Vec<_>>()),
        );
        assert_eq!((total, top), (3, vec![5]));

        let card = db.member.get_card(m1).unwrap();
        assert_eq!((card.id, card.rank, card.nick.as_deref()), (m1, 3, Some("x")));
        assert_eq!(db.member.all_card().len(), 3);

        let full = db.member_with_relations(m1).unwrap();
        assert_eq!(full.team.map(|t| t.id), Some(1));
        assert!(full.mentor.is_none());
        let snap = db.snapshot();
        let _reader = db.reader();
        let _ = snap.team.watermark();
        drop(db);
        let _ = std::fs::remove_dir_all(&dir);
    }

    #[test]
    fn recovery_replays_the_log_up_to_the_target() {
        let a = temp("pitr-a");
        let b = temp("pitr-b");
        {
            let mut db = Database::open_at(a.clone());
            db.create_team(team(1, "a")).unwrap();
            db.create_team(team(2, "b")).unwrap();
        }
        std::fs::create_dir_all(&b).unwrap();
        std::fs::copy(a.join("_replication.log"), b.join("_replication.log")).unwrap();
        let mut db = Database::open_at(b.clone());
        assert_eq!(db.recover_to(0, 1).unwrap(), 1);
        assert!(db.team.get(1).is_some());
        assert!(db.team.get(2).is_none());
        assert_eq!(db.recover_to(1, 100).unwrap(), 2);
        assert!(db.team.get(2).is_some());
        let unknown = brintdb_changefeed::durable::PersistedEvent {
            offset: 9,
            row_index: 0,
            kind: brintdb_changefeed::ChangeKind::Inserted,
            model: "NoSuchModel".to_string(),
            bytes: Vec::new(),
        };
        assert!(db.apply_frame(&unknown).is_ok());
        let garbled = brintdb_changefeed::durable::PersistedEvent { model: "Team".to_string(), bytes: b"{".to_vec(), ..unknown };
        assert!(db.apply_frame(&garbled).is_err());
        drop(db);
        let _ = std::fs::remove_dir_all(&a);
        let _ = std::fs::remove_dir_all(&b);
    }

    #[test]
    #[should_panic(expected = "cannot read manifest")]
    fn an_unreadable_manifest_refuses_the_open() {
        let dir = temp("garbled");
        std::fs::create_dir_all(dir.join("team")).unwrap();
        std::fs::write(dir.join("team/manifest.json"), b"{ not json").unwrap();
        let _db = Database::open_at(dir);
    }

    #[test]
    #[should_panic(expected = "is at schema version v9, but this binary expects v1")]
    fn another_schema_version_refuses_the_open() {
        let dir = temp("stale");
        std::fs::create_dir_all(dir.join("member")).unwrap();
        std::fs::write(
            dir.join("member/manifest.json"),
            br#"{"row_count":0,"columns":[],"wal_enabled":true,"last_checkpoint":0,"compaction_epoch":0,"schema_version":9,"engine_version":2}"#,
        )
        .unwrap();
        let _db = Database::open_at(dir);
    }
}
)rs";

// Takes the same route as the type check but with "cargo test", so the handle tests above are
// compiled into the crate and executed. All of them reach this test as one exit status.
TEST(CargoTest, GeneratedHandleRunsAgainstTheRuntime) {
    const auto cargo = find_cargo();
    if (!cargo) GTEST_SKIP() << "cargo is not installed";
    GenConfig settings;
    settings.api = false;
    // The recovery test copies _replication.log from one data directory to another and replays it,
    // so the log has to be switched on.
    settings.replication = true;
    // Keep this in step with the Rust tests: their team() and member() helpers build struct
    // literals that name every field, and the finder names follow the markers here. For example,
    // @index(rank, team) gives find_by_rank_and_team, where (3, 1) matches one of the three
    // members and (5, 2) none.
    const Schema schema = test::parse_schema(R"(
enum Status { Open Closed }
Team { id: u64
 name: &string
 status: ^Status }
Member { id: +uuid
 team: *Team
 mentor: ?Team
 nick: ^string?
 rank: u32
 @index(rank, team)
 @projection(card: nick, rank) }
)");
    // The 1 is the schema version that the stale manifest test expects in its panic text, v9
    // against v1. Changing it here means changing that text too.
    auto text = emit_database(schema, 1, 2, settings);
    ASSERT_TRUE(text.has_value()) << text.error().display();
    const auto result = run_cargo(*cargo, schema, *text, kHandleTests, "test");
    ASSERT_FALSE(result.timed_out);
    // Both streams are shown because the Rust test harness reports failed assertions on standard
    // output, while compile errors go to standard error.
    EXPECT_EQ(result.status, 0) << result.out << result.err;
}

}  // namespace
}  // namespace brintdb::codegen::rust
