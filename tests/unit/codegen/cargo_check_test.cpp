// Generates database.rs for small schemas and type-checks it with cargo
// against the runtime packages: the strongest check that the emitted handle,
// finders and storage agree with each other and with the runtime API.

#include "schema_fixture.hpp"

#include <codegen/rust/database_emitter.hpp>
#include <codegen/rust/gen_config_slot.hpp>
#include <codegen/rust/schema_types.hpp>

#include <run_program.hpp>
#include <temp_dir.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace brintdb::codegen::rust {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> find_cargo() {
    std::vector<fs::path> dirs;
    if (const char* path = std::getenv("PATH")) {
        std::stringstream ss(path);
        std::string dir;
        while (std::getline(ss, dir, ':')) dirs.emplace_back(dir);
    }
    if (const char* home = std::getenv("HOME")) dirs.emplace_back(fs::path(home) / ".cargo/bin");
    for (const auto& dir : dirs)
        if (fs::exists(dir / "cargo")) return dir / "cargo";
    return std::nullopt;
}

// Methods the store calls whose emitters are still empty stubs (manifests and
// compaction; snapshot reads and journal recovery) get stand-ins as trait
// defaults: an inherent method of the same name, once emitted, takes
// precedence, so the stand-ins never clash and the whole file must compile.
std::string stand_ins(const Schema& schema) {
    std::string out = R"rs(
trait __PendingStore {
    fn write_manifest(&self, _root: &std::path::Path) -> std::io::Result<()> { Ok(()) }
    fn compact(&mut self) {}
    fn maintain(&mut self) {}
    fn __recover_to_committed(&mut self, _committed: usize) {}
}
trait __PendingReads {
    type Id;
    type Rec;
    fn get_at(&self, _snap: &brintdb_storage::Snapshot, _id: Self::Id) -> Option<Self::Rec> { None }
}
)rs";
    for (const auto& model : schema.models) {
        out += "impl __PendingStore for " + model.name + "Storage {}\n";
        for (const char* suffix : {"Storage", "StorageReader"})
            out += "impl __PendingReads for " + model.name + suffix + " { type Id = " + identity_type(schema, model) +
                   "; type Rec = " + model.name + "; }\n";
    }
    return out;
}

void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

TEST(CargoCheck, GeneratedDatabaseTypeChecksAgainstTheRuntime) {
    const auto cargo = find_cargo();
    if (!cargo) GTEST_SKIP() << "cargo is not installed";
    const GenConfig saved = GEN_CONFIG;
    GEN_CONFIG.api = false;  // the API derivations are the server crate's business
    GEN_CONFIG.replication = true;
    GEN_CONFIG.replication_log_retention = 5;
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
)");
    auto text = emit_database(schema, 1, 2);
    GEN_CONFIG = saved;
    ASSERT_TRUE(text.has_value()) << text.error().display();

    const testkit::TempDir dir("brintdb-cargo-check");
    const fs::path runtime = testkit::source_dir() / "runtime";
    std::string manifest = "[package]\nname = \"generated_check\"\nversion = \"0.1.0\"\nedition = \"2024\"\n\n"
                           "[dependencies]\n";
    for (const char* pkg : {"brintdb-storage", "brintdb-types", "brintdb-wal", "brintdb-changefeed", "brintdb-txn",
                            "brintdb-compaction"})
        manifest += std::string(pkg) + " = { path = \"" + (runtime / pkg).string() + "\" }\n";
    manifest += "serde = { version = \"1\", features = [\"derive\"] }\nserde_json = \"1\"\n"
                "rust_decimal = { version = \"1\", features = [\"serde-with-str\"] }\n\n[workspace]\n";
    write(dir.path() / "Cargo.toml", manifest);
    write(dir.path() / "src/lib.rs", "pub mod database;\n");
    write(dir.path() / "src/database.rs", *text + stand_ins(schema));
    fs::copy_file(runtime / "Cargo.lock", dir.path() / "Cargo.lock");

    testkit::RunOptions options;
    options.cwd = dir.path();
    options.env["CARGO_TARGET_DIR"] = testkit::cargo_target_dir().string();
    options.timeout = std::chrono::minutes(10);
    const auto result = run_program(*cargo, {"check", "--offline", "--quiet", "--message-format", "short"}, options);
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.status, 0) << result.err;
}

}  // namespace
}  // namespace brintdb::codegen::rust
