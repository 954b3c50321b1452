// Decisions of the transaction, snapshot-read, recovery and column-export
// emitters, on small schemas. What the generated code does at run time is
// proven by the cargo test in txn_cargo_test.cpp and, for the coordinated
// tier, by the generated-code suite tests/generated/coordinated.

#include "schema_fixture.hpp"

#include <codegen/rust/column_export_emitter.hpp>
#include <codegen/rust/concurrent_transaction_emitter.hpp>
#include <codegen/rust/coordinated_transaction_emitter.hpp>
#include <codegen/rust/recovery_emitter.hpp>
#include <codegen/rust/snapshot_reads_emitter.hpp>
#include <codegen/rust/transaction_emitter.hpp>

namespace brintdb::codegen::rust {
namespace {

using test::parse_schema;

using test::contains;
using test::squash;
std::size_t count(const std::string& text, std::string_view needle) {
    const std::string flat = squash(text), what = squash(needle);
    std::size_t n = 0;
    for (auto at = flat.find(what); at != std::string::npos; at = flat.find(what, at + 1)) ++n;
    return n;
}

std::string tier1_of(const Schema& schema, const GenConfig& settings = GenConfig{}) {
    support::Printer printer;
    return emit_tier1_transactions(EmitContext{schema, settings, printer});
}

TEST(TxEmitters, NoIdentityModelMeansNoTransactionsAndNoStoreRecoveryMethods) {
    const Schema schema = parse_schema("Line { text: string }\n");
    EXPECT_EQ(tier1_of(schema), "");
    EXPECT_EQ(emit_reindex_and_recovery(schema, schema.models[0]), "");
    const std::string reads = emit_snapshot_reads("Uuid", "Line", false, "&ids");
    EXPECT_TRUE(contains(reads, "let row_index = self.id_to_row.get(&id, &ids)?;"));
    EXPECT_TRUE(contains(reads, "if !snap.visible(row_index) { return None; }"));
    EXPECT_TRUE(contains(reads, "for row_index in 0..snap.watermark()"));
    EXPECT_FALSE(contains(reads, "id_versions"));
}

TEST(TxEmitters, SnapshotReadsOfAnIdentityModelSearchTheVersionListAndSortRows) {
    const std::string reads = emit_snapshot_reads("u64", "User", true, "self");
    EXPECT_TRUE(contains(reads, "pub fn get_at(&self, snap: &brintdb_storage::Snapshot, id: u64) -> Option<User>"));
    // The search and the sort are the storage engine's (its tests cover them).
    EXPECT_TRUE(contains(reads, "let row_index = snap.version_of(&self.id_to_row, &self.id_versions, &id, self)?; self.read_at(row_index)"));
    EXPECT_TRUE(contains(reads, "snap.visible_rows(&self.id_to_row, &self.id_versions)"));
    EXPECT_LT(squash(reads).find("fnget_at"), squash(reads).find("fnall_at"));
}

TEST(TxEmitters, CommitWritesTheJournalBeforeAnyStoreAndSyncsItOnce) {
    GenConfig settings;
    settings.max_retries = 0;
    const Schema schema = parse_schema("Post { id: +u64\n title: &string }\nComment { id: +u64\n post: *Post }\n");
    const std::string tx = tier1_of(schema, settings);
    // The handle is the runtime's: its commit (the journal's one write and
    // sync before any store's files, a failed commit voiding the journal
    // before the stores are cut back) and rollback are written once there.
    EXPECT_TRUE(contains(tx, "pub struct TxHandle<'db> { core: brintdb_txn::local::Local<'db, Database>, }"));
    EXPECT_TRUE(contains(tx, "pub fn commit(self) -> Result<(), TxError> { self.core.commit() }"));
    EXPECT_TRUE(contains(tx, "pub fn rollback(self) -> Result<(), TxError> { self.core.rollback() }"));
    EXPECT_TRUE(contains(tx, "const DEFAULT_TXN_RETRIES: u32 = 0;"));
    // Nothing reaches the journal before the commit.
    EXPECT_FALSE(contains(tx, "_txn_intent"));
    // The default policy restricts.
    EXPECT_TRUE(contains(tx, "const __ref_post: brintdb_txn::Ref<Self, PostStorage> = brintdb_txn::Ref { field: \"post\", on_delete: brintdb_txn::OnDelete::Restrict,"));
    EXPECT_TRUE(contains(tx, "PostStorage(Post, u64, \"Post\", post, id, __claims_post, validate_post, brintdb_txn::model::encode, None, [CommentStorage::__ref_post], [], __fill_auto_values),"));
    // No many-to-many relation: a commit has no links to retract.
    EXPECT_FALSE(contains(tx, "const LINKS: bool = true;"));
}

TEST(TxEmitters, UpdateTakesTheIdentityFromTheKeyBeforeValidation) {
    const Schema schema = parse_schema("User { id: +u64\n email: &string }\n");
    const std::string flat = squash(tier1_of(schema));
    // Every model's update is the runtime's one update over the model's
    // store, which takes the identity from `id` before the admission.
    EXPECT_NE(flat.find(squash("pub fn update_user(&mut self, id: u64, record: User) -> Result<bool, TxError> { self.core.update::<UserStorage>(id, record) }")),
              std::string::npos);
    // The user's claims are its own; the rest of the admission is the
    // runtime's, which validates the record by the store's own field checks.
    EXPECT_NE(flat.find(squash("UserStorage(User, u64, \"User\", user, id, __claims_user, validate_user,")),
              std::string::npos);
    EXPECT_NE(flat.find(squash("brintdb_txn::tx_models!(Database, DatabaseSnapshot, __TxStaged;")), std::string::npos);
}

TEST(TxEmitters, ColumnExportOnlyForPlainNumericUuidAndTimestampColumns) {
    const Schema schema = parse_schema(R"(
User { id: u64 }
Row { id: +uuid
 score: f64
 flag: bool
 title: string
 createdAt: timestamp(ms)
 maybe: u32?
 owner: *User
 other: ?User
 n: i32 }
)");
    const Model& row = schema.models[1];
    std::string exported;
    for (const auto& field : row.fields)
        if (!emit_column_export(schema, field).empty()) exported += field.name + " ";
    EXPECT_EQ(exported, "id score createdAt owner n ");
    EXPECT_TRUE(contains(emit_column_export(schema, row.fields[4]),
                         "pub fn export_col_createdAt(&self, indices: &[usize]) -> "
                         "std::io::Result<brintdb_storage::ColumnExport> { self.createdAt_col.export(indices) }"));
}

TEST(TxEmitters, ConcurrentTierServesIdentityModelsOnlyAndClaimsOnlyWhenSomeFieldIsClaimed) {
    EXPECT_EQ(emit_tier2_concurrent(parse_schema("Line { text: string }\n")), "");
    const std::string tier = emit_tier2_concurrent(parse_schema("A { id: +u64 }\nB { text: string }\nC { id: +u64 }\n"));
    EXPECT_TRUE(contains(tier, "pub fn create_a(&mut self, record: A) -> Result<u64, TxError> { self.core.create::<AStorage>(record) }"));
    EXPECT_TRUE(contains(tier, "pub fn all_c(&self) -> Vec<C>"));
    EXPECT_FALSE(contains(tier, "create_b"));
    // `n` is the identity and `seq` is unique: neither is claimed; `ticket` is.
    // The claim is made by the admission both handles share, and enters the
    // write set the runtime builds for both.
    const Schema claiming = parse_schema("A { n: +u32\n seq: &+u64\n ticket: +u64 }\n");
    const std::string admitted = tier1_of(claiming);
    EXPECT_TRUE(contains(admitted, "if let Some(__claims) = h.sequence_claims() {\n__claims.insert((\"A\", \"ticket\", record.ticket as u64));"));
    EXPECT_FALSE(contains(admitted, "__claims.insert((\"A\", \"n\""));
    EXPECT_FALSE(contains(admitted, "__claims.insert((\"A\", \"seq\""));
    EXPECT_TRUE(contains(admitted, "fn __claims_a<H: brintdb_txn::TxView<Database>>"));
}

// The concurrent tier is the runtime's: its attempts, and the apply of a
// buffer that won its turn, which commits it as a transaction does.
TEST(TxEmitters, ConcurrentApplyStagesTheBufferThenCommitsAsATransactionDoes) {
    const std::string out = emit_tier2_concurrent(parse_schema("Post { id: +u64\n title: &string }\n"));
    EXPECT_TRUE(contains(out, "brintdb_txn::shared::run_concurrent(&self.inner, &self.seq, retries, f)"));
    EXPECT_TRUE(contains(out, "pub struct ConcurrentTxHandle { core: brintdb_txn::shared::Shared<Database>, }"));
    EXPECT_TRUE(contains(out, "impl brintdb_txn::shared::WrapsShared<Database> for ConcurrentTxHandle"));
    EXPECT_FALSE(contains(out, "_txn_intent"));
}

TEST(TxEmitters, CoordinatedOnlyIdentityModelsTakePartAndEveryItemIsNativeOnly) {
    EXPECT_EQ(emit_tier3_coordinated(parse_schema("Line { text: string }\n").models), "");

    const Schema schema = parse_schema("Line { text: string }\nUser { id: +u64\n name: string }\nTag { id: u32 }\n");
    const std::string out = emit_tier3_coordinated(schema.models);
    EXPECT_EQ(count(out, "#[cfg(not(target_arch = \"wasm32\"))]"), 3u);
    // The commit loop, and the refresh of the stores of models with an
    // identity from the shared files, are the runtime's.
    EXPECT_TRUE(contains(out, "brintdb_txn::coordinated::run_coordinated("));
    EXPECT_EQ(count(out, "self.line."), 0u);
    // Brokers are detached on every model: here those without an identity,
    // the rest by the runtime's `join`.
    EXPECT_EQ(count(out, "__db.line.attach_broker(None);"), 1u);
    EXPECT_TRUE(contains(out, "brintdb_txn::coordinated::join(&mut __db, &__client, __turn)?;"));
}

TEST(TxEmitters, CoordinatedSequenceClaimsAddTheirKeysAndTheImmediateRefresh) {
    // The write set's claim keys and the refresh after a conflict on one are
    // the runtime's, the same for a schema with claims and one without.
    const char* schemas[] = {"Ticket { id: +uuid\n number: +u32 }\n", "Ticket { id: +u64\n number: &+u32 }\n"};
    for (const char* schema : schemas) {
        SCOPED_TRACE(schema);
        const std::string out = emit_tier3_coordinated(parse_schema(schema).models);
        EXPECT_EQ(count(out, "brintdb_txn::coordinated::run_coordinated("), 1u);
        EXPECT_EQ(count(out, "staged_sequence_keys"), 0u);
    }
}

}  // namespace
}  // namespace brintdb::codegen::rust
