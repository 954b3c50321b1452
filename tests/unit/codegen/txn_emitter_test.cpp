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

std::string squash(std::string_view text) {
    std::string out;
    for (char c : text)
        if (c != ' ' && c != '\n') out.push_back(c);
    return out;
}
bool contains(const std::string& text, std::string_view needle) {
    return squash(text).find(squash(needle)) != std::string::npos;
}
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
    const std::string reads = emit_snapshot_reads("Uuid", "Line", false);
    EXPECT_TRUE(contains(reads, "if !snap.visible(row_index) { return None; }"));
    EXPECT_TRUE(contains(reads, "for row_index in 0..snap.watermark()"));
    EXPECT_FALSE(contains(reads, "id_versions"));
}

TEST(TxEmitters, SnapshotReadsOfAnIdentityModelSearchTheVersionListAndSortRows) {
    const std::string reads = emit_snapshot_reads("u64", "User", true);
    EXPECT_TRUE(contains(reads, "pub fn get_at(&self, snap: &brintdb_storage::Snapshot, id: u64) -> Option<User>"));
    // The search and the sort are the storage engine's (its tests cover them).
    EXPECT_TRUE(contains(reads, "let row_index = snap.version_of(&self.id_versions, &id)?; self.read_at(row_index)"));
    EXPECT_TRUE(contains(reads, "brintdb_storage::engine::visible_rows(&self.id_versions, snap.watermark())"));
    EXPECT_LT(squash(reads).find("fnget_at"), squash(reads).find("fnall_at"));
}

TEST(TxEmitters, CommitWritesTheJournalBeforeAnyStoreAndSyncsItOnce) {
    GenConfig settings;
    settings.max_retries = 0;
    const Schema schema = parse_schema("Post { id: +u64\n title: &string }\nComment { id: +u64\n post: *Post }\n");
    const std::string tx = tier1_of(schema, settings);
    const std::string flat = squash(tx);
    // The commit writes every touched store's rows and the commit record to
    // the journal in one write and leaves its sync running (the runtime's
    // `commit_begin`); the rows are folded into the maps meanwhile; the
    // stores' columns are written only after the sync (`commit_finish`), and
    // the commit goes on only after them.
    const auto begin = flat.find(squash("self.journal_mark = brintdb_txn::commit::commit_begin(&mut *self.db, &__touched)?;"));
    const auto fold = flat.find(squash("__s.fold(__from);"), begin);
    const auto finish = flat.find(squash("brintdb_txn::commit::commit_finish(&mut *self.db, &__touched, self.journal_mark)?;"), fold);
    const auto done = flat.find(squash("self.journal_mark = None; self.committed = true;"), finish);
    ASSERT_NE(begin, std::string::npos);
    ASSERT_NE(fold, std::string::npos);
    ASSERT_NE(finish, std::string::npos);
    ASSERT_NE(done, std::string::npos);
    // A failed commit takes its records out of the journal before the
    // stores are cut back, and the folded rows out of the maps.
    const auto voided = flat.find(squash("let mut __rollback_failure: Option<TxError> = brintdb_txn::commit::journal_void(&mut *self.db, self.journal_mark.take());"));
    const auto cut = flat.find(squash("brintdb_txn::commit::cut_back(&mut *self.db, __marks, self.folded, &mut __rollback_failure);"), voided);
    ASSERT_NE(voided, std::string::npos);
    EXPECT_NE(cut, std::string::npos);
    EXPECT_TRUE(contains(tx, "const DEFAULT_TXN_RETRIES: u32 = 0;"));
    // Nothing reaches the journal before the commit.
    EXPECT_FALSE(contains(tx, "_txn_intent"));
    // The default policy restricts.
    EXPECT_TRUE(contains(tx, "const __ref_post: brintdb_txn::Ref<Self, PostStorage> = brintdb_txn::Ref { field: \"post\", on_delete: brintdb_txn::OnDelete::Restrict,"));
    EXPECT_TRUE(contains(tx, "PostStorage(Post, u64, \"Post\", post, id, __claims_post, validate_post, brintdb_txn::model::encode, None, [CommentStorage::__ref_post], [], __fill_auto_values),"));
    // No sequence claims in this schema: no claim set.
    EXPECT_FALSE(contains(tx, "staged_sequence_keys"));
}

TEST(TxEmitters, UpdateTakesTheIdentityFromTheKeyBeforeValidation) {
    const Schema schema = parse_schema("User { id: +u64\n email: &string }\n");
    const std::string flat = squash(tier1_of(schema));
    // Every model's update is the one generic update over the model's store.
    EXPECT_NE(flat.find(squash("self.__tx_update::<UserStorage>(id, record)")), std::string::npos);
    const auto set = flat.find(squash("M::set_id(&mut record, id.clone());"));
    const auto admit = flat.find(squash("let record = brintdb_txn::view::admit::<Database, Self, M>(self, record, Some(&__seen))?;"), set);
    ASSERT_NE(set, std::string::npos);
    EXPECT_NE(admit, std::string::npos);
    // The user's claims are its own; the rest of the admission is the
    // runtime's, which validates the record by the store's own field checks.
    EXPECT_NE(flat.find(squash("UserStorage(User, u64, \"User\", user, id, __claims_user, validate_user,")),
              std::string::npos);
    EXPECT_NE(flat.find(squash("fn admit_fields(record: $record) -> Result<$record, ValidationError> { $store::__admit_fields(record) }")),
              std::string::npos);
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
    EXPECT_TRUE(contains(tier, "pub fn create_a(&mut self, mut record: A)"));
    EXPECT_TRUE(contains(tier, "pub fn all_c(&self) -> Vec<C>"));
    EXPECT_FALSE(contains(tier, "create_b"));
    EXPECT_FALSE(contains(tier, "staged_sequence_keys"));
    // `n` is the identity and `seq` is unique: neither is claimed; `ticket` is.
    // The claim is made by the admission both handles share.
    const Schema claiming = parse_schema("A { n: +u32\n seq: &+u64\n ticket: +u64 }\n");
    const std::string admitted = tier1_of(claiming);
    EXPECT_TRUE(contains(admitted, "if let Some(__claims) = h.sequence_claims() {\n__claims.insert((\"A\", \"ticket\", record.ticket as u64));"));
    EXPECT_FALSE(contains(admitted, "__claims.insert((\"A\", \"n\""));
    EXPECT_FALSE(contains(admitted, "__claims.insert((\"A\", \"seq\""));
    const std::string claimed = emit_tier2_concurrent(claiming);
    EXPECT_TRUE(contains(claimed, "staged_sequence_keys: std::collections::BTreeSet<(&'static str, &'static str, u64)>"));
    EXPECT_TRUE(contains(claimed, "for (__mtag, __fname, __val) in &self.staged_sequence_keys"));
}

// The concurrent apply stages the whole buffer in memory, then commits it as
// a transaction does; rows become resolvable only after the commit.
TEST(TxEmitters, ConcurrentApplyStagesTheBufferThenCommitsAsATransactionDoes) {
    const std::string flat = squash(emit_tier2_concurrent(parse_schema("Post { id: +u64\n title: &string }\n")));
    const auto stage = flat.find(squash("let __row = __s.stage_bytes(*__deleted, __bytes)?;"));
    const auto begin = flat.find(squash("let __mark = match brintdb_txn::commit::commit_begin(self, &__touched) {"), stage);
    const auto finish = flat.find(squash("if let Err(e) = brintdb_txn::commit::commit_finish(self, &__touched, __mark) {"), begin);
    const auto voided = flat.find(squash("self.__abandon_concurrent_buffer(&__marks, &__wal_marks, __mark, e)"), finish);
    const auto reindex = flat.find(squash("__s.publish(__from);"), voided);
    ASSERT_NE(stage, std::string::npos);
    ASSERT_NE(begin, std::string::npos);
    ASSERT_NE(finish, std::string::npos);
    ASSERT_NE(voided, std::string::npos);
    ASSERT_NE(reindex, std::string::npos);
    EXPECT_TRUE(contains(flat, squash("let mut __rollback_failure: Option<TxError> = brintdb_txn::commit::journal_void(self, journal_mark);")));
    EXPECT_FALSE(contains(flat, "_txn_intent"));
}

TEST(TxEmitters, CoordinatedOnlyIdentityModelsTakePartAndEveryItemIsNativeOnly) {
    EXPECT_EQ(emit_tier3_coordinated(parse_schema("Line { text: string }\n").models), "");

    const Schema schema = parse_schema("Line { text: string }\nUser { id: +u64\n name: string }\nTag { id: u32 }\n");
    const std::string out = emit_tier3_coordinated(schema.models);
    EXPECT_EQ(count(out, "#[cfg(not(target_arch = \"wasm32\"))]"), 3u);
    // Only the stores of models with an identity are refreshed from the shared files.
    EXPECT_TRUE(contains(out, "for __s in self.stores() { __s.refresh(); }"));
    EXPECT_EQ(count(out, "self.line."), 0u);
    // Brokers are detached on every model, with or without an identity.
    EXPECT_EQ(count(out, "__db.line.attach_broker(None);"), 1u);
    EXPECT_TRUE(contains(out, "for __s in __db.stores() { __s.replace_broker(None); }"));
}

TEST(TxEmitters, CoordinatedSequenceClaimsAddTheirKeysAndTheImmediateRefresh) {
    const struct {
        const char* schema;
        std::size_t claims;
    } cases[] = {
        {"Ticket { id: +uuid\n number: +u32 }\n", 1},
        // A unique or identity sequence is no claim.
        {"Ticket { id: +u64\n number: &+u32 }\n", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.schema);
        const std::string out = emit_tier3_coordinated(parse_schema(c.schema).models);
        EXPECT_EQ(count(out, "staged_sequence_keys: std::collections::BTreeSet::new(),"), c.claims);
        EXPECT_EQ(count(out, "fn __brintdb_ws_parts(key: &[u8]) -> Vec<&[u8]>"), c.claims);
        EXPECT_EQ(count(out, "match __turn { Err(__outcome) =>"), c.claims);
        EXPECT_EQ(count(out, "match __turn { Err(_) =>"), 1 - c.claims);
    }
}

}  // namespace
}  // namespace brintdb::codegen::rust
