// The whole-database handle: `Database`, `DatabaseReader`, `DatabaseSnapshot`
// and the one `impl Database` block of opening, snapshot, maintenance,
// replica apply, point-in-time recovery and commit. Everything that repeats
// per collection is built once per list below and spliced into the frame;
// models come first in declaration order, then junctions.

#include <codegen/rust/handle_emitter.hpp>

#include <codegen/rust/emit_context.hpp>
#include <codegen/rust/handle_members.hpp>
#include <codegen/rust/junction_keys.hpp>
#include <codegen/rust/name_collisions.hpp>
#include <codegen/rust/schema_types.hpp>
#include <codegen/rust/text_fill.hpp>

#include <fmt/format.h>

namespace brintdb::codegen::rust {

// The result is used twice: as the member name in the generated structs and as the directory in
// front of `/manifest.json`. Changing the naming rule here would therefore also change where a
// generated database looks for the manifests of existing data.
std::string model_field_ident(const Model& model) { return to_snake_case(model.name); }

// Emits one quoted array element, such as `"user/manifest.json",`, for the `__MANIFESTS` list of
// the generated `__check_versions`. That function joins the element to the data root, so the path
// has to stay relative: Rust's `Path::join` discards the root when it is handed an absolute path.
std::string emit_storage_version_check(const std::string& manifest_path) {
    return fmt::format("{},\n", rust_string_literal(manifest_path));
}

namespace {

// The check of one store's manifest, once for every store; `__check_versions`
// runs it over the stores' manifest paths. Under fsync = "never" no save is
// synced, so a manifest that does not parse is one a power loss tore: it is
// read as lost (`check_versions_unsynced`) and the open rebuilds it.
const char* kManifestVersionCheck = R"rs(
/// Refuses one store's files when its manifest names another schema or
/// engine version.$lost$
fn __check_manifest_version(__mf: &std::path::Path) -> Result<(), OpenError> {
    brintdb_storage::Manifest::$check$(__mf, EXPECTED_SCHEMA_VERSION, EXPECTED_ENGINE_VERSION).map_err(|__r| match __r {
        brintdb_storage::VersionRefusal::Mismatch(__m) => OpenError::VersionMismatch(__m),
        brintdb_storage::VersionRefusal::Unreadable(__e) => __open_error(__e),
    })
}

/// The refusal of an open that failed on `e`: what the files hold
/// (`InvalidData`, the message naming the file) is damage, the rest I/O.
fn __open_error(e: std::io::Error) -> OpenError {
    if e.kind() == std::io::ErrorKind::InvalidData {
        OpenError::Damaged(e.to_string())
    } else {
        OpenError::Io(e)
    }
}
)rs";

}  // namespace

namespace {

// One row per stored collection, made by `collections` and turned into generated lines by
// `build_lists`. The two flags give three kinds: a model with an identity (`model` and `looped`),
// a model without one (`model` only) and a junction (neither). The kind decides which lists a
// collection contributes to, so a further kind would need a decision at each branch of
// `build_lists`.
struct Collection {
    std::string member;       // field of Database, DatabaseReader, DatabaseSnapshot
    std::string store_type;   // `{Model}Storage` or `{A}{B}Link`
    std::string reader_type;  // `{Model}StorageReader` or `{A}{B}LinkReader`
    std::string manifest;     // relative to the data root
    bool model = false;
    // A model with an identity: its store is reached through `TxDatabase::stores`.
    bool looped = false;
    // A model's name as the transaction journal records it.
    std::string tag{};
};

// The order of the returned rows reaches the generated program. It becomes the field order of the
// three structs, in which Rust drops their fields, and the order of the opening and checkpoint
// statements within each list.
std::vector<Collection> collections(const Schema& schema, const std::vector<ManyToManyRelation>& junctions) {
    std::vector<Collection> out;
    for (const auto& model : schema.models) {
        const std::string member = model_field_ident(model);
        // The initialisers are positional and must follow the member order of `Collection`. A
        // model `User` with the identifier `user` gives `user`, `UserStorage`,
        // `UserStorageReader`, `user/manifest.json`, true, whether it has an identity, and `User`.
        out.push_back({member, model.name + "Storage", model.name + "StorageReader", member + "/manifest.json", true,
                       model.has_identity(), model.name});
    }
    // A junction row stops after the `model` flag, so `looped` and `tag` keep their defaults and
    // the junction is handled by direct member access rather than through the stores.
    for (const auto& relation : junctions) {
        const std::string type = junction_type_ident(relation);
        // The directory is composed from the two model names and does not use the member
        // identifier. Sides that become `user` and `tag` give `user_tag_link/manifest.json`,
        // whatever name `junction_field_ident` returns for the field.
        out.push_back({junction_field_ident(relation), type, type + "Reader",
                       fmt::format("{}_{}_link/manifest.json", to_snake_case(relation.left_model),
                                   to_snake_case(relation.right_model)),
                       false});
    }
    return out;
}

// The same number sizes the in-memory change feed, on both the `new` and the open path, and is
// handed to the durable broker when it opens. It is written without a type suffix, so Rust infers
// the integer type from each call.
std::string capacity_literal(const GenConfig& settings) { return std::to_string(settings.changefeed_capacity); }

// Whether any registered read snapshot forbids a compaction pass now. A
// poisoned sequencer lock counts as "a snapshot is live": skipping a pass is
// always safe, reclaiming a version a reader still sees is not.
const char* kSnapshotGuard = R"rs(
if brintdb_txn::lease::snapshot_live(&self.seq) {
    return;
}
)rs";

// One registered read snapshot of the commit sequencer: what
// `Database::snapshot()` and every transaction tier hold while they read.
const char* kSnapshotLease = R"rs(
/// One registered read snapshot of the commit sequencer, released when the
/// lease is dropped.
use brintdb_txn::SnapshotLease as __SnapshotLease;
/// The transaction machinery's view of the database and its stores.
use brintdb_txn::{TxDatabase as _, TxStore as _};
)rs";

// Fragments of Rust text, collected once and then spliced into `kHandle` directly or through one
// of the wrapping functions below. The fragments depend on names bound where they land: most speak
// to `self`, while `settles`, `junction_joins`, `link_sweeps` and `journal_recovery` speak to a
// variable `__db`. Moving a fragment to another placeholder means checking that its names exist
// there.
struct Lists {
    std::string db_fields, reader_fields, snapshot_fields;
    // The statements for new and open run before the `Database` value exists, so they work on
    // local variables named after the members. `recovery_cuts` is spliced into a method and
    // reaches the same collections through `self`.
    std::string new_stmts, version_checks, open_stmts, recovery_cuts;
    std::string snapshot_inits, reader_inits, checkpoints;
    // `junction_checkpoints` is kept apart from `checkpoints` because `commit` needs the
    // junctions' part alone, next to the lighter commit of the models.
    std::string compacts, maintains, background_maintains, commits, junction_checkpoints, settles;
    std::string detach, reattach, model_apply_arms, junction_apply_arms;
    std::string link_sweeps;
    // With no store to checkpoint, emptying the journal is all there is to it.
    std::string retire_journal = R"rs(
let Some(__j) = self._txn_journal.as_mut() else { return Ok(()) };
if __j.size()? == 0 {
    return Ok(());
}
__j.wait_group()?;
__j.truncate()
)rs";
    // Entries of the `Self { ... }` literal. A looped model contributes a whole `name: value,`
    // entry, the other collections a shorthand `name,` that picks up the local variable prepared
    // by `new_stmts` or `open_stmts`.
    std::string new_inits, open_inits, new_attach, journal_recovery;
    std::string junction_joins;
    // True once the schema has a model with an identity. It selects between code that walks
    // `stores()` and code that addresses the members one by one, here and in the wrapping
    // functions.
    bool any_looped = false;
};

// Works in passes whose order matters. The first fills the lists from the collection rows, the
// second adds the replay arms of models with an identity, then the store-wide calls are put in
// front of what the first pass gathered, and last come the junctions' replay arms and link sweeps.
// Prepending any earlier would place the store-wide calls behind nothing and let later additions
// to the lists go unconsidered.
Lists build_lists(const Schema& schema, const std::vector<ManyToManyRelation>& junctions) {
    Lists l;
    for (const auto& c : collections(schema, junctions)) {
        // The three variables serve all the `fill` templates of this loop. `$tag$` is named only
        // by the templates for models, where it selects the model's rows from the journal.
        const SharedVars v{{"m", c.member}, {"S", c.store_type}, {"tag", rust_string_literal(c.tag)}};
        l.db_fields += fmt::format("pub {}: {},\n", c.member, c.store_type);
        l.reader_fields += fmt::format("pub {}: {},\n", c.member, c.reader_type);
        l.snapshot_fields += fmt::format("pub {}: brintdb_storage::Snapshot,\n", c.member);
        // Manifest paths are gathered for all three kinds, ahead of the early `continue`, so the
        // version check covers looped models and junctions alike. The generated open runs that
        // check before it opens the broker, the journal or a store.
        l.version_checks += emit_storage_version_check(c.manifest);
        l.snapshot_inits += fmt::format("{0}: self.{0}.snapshot(),\n", c.member);
        l.reader_inits += fmt::format("{0}: self.{0}.reader(),\n", c.member);
        // A looped model takes part in checkpoint, commit, broker changes and upkeep through
        // `stores()`. Leaving the loop early keeps it out of the per-member lists, where it would
        // be handled a second time.
        if (c.looped) {
            // Opened in the struct literal; attached and maintained through `TxDatabase::stores`.
            l.new_inits += fill("$m$: $S$::new(),\n", v);
            // The store is opened while the struct literal is being evaluated, after the
            // collections of `open_stmts`. When the `?` returns an error there is no `Database`
            // value yet, so its `Drop` does not run and nothing is settled on a half-opened
            // directory.
            l.open_inits += fill("$m$: $S$::__try_new_at(&root, __journal.model($tag$)).map_err(__open_error)?,\n", v);
            l.recovery_cuts += fill("__cuts.extend_from_slice(&self.$m$.__upkeep.recovery_cuts);\n", v);
            continue;
        }
        // These collections are bound to a `let` first, because they have to be attached before
        // they are moved into the struct. The change feed is cloned since the original is itself
        // moved into the struct afterwards.
        l.new_stmts += fill("let mut $m$ = $S$::new();\n$m$.attach_changefeed(changefeed.clone());\n", v);
        // Only a model's constructor takes rows from the journal. With the member `user` and the
        // tag `User`, the line becomes `let mut user = UserStorage::__try_new_at(&root,
        // __journal.model("User")).map_err(__open_error)?;`, while a junction is opened from the
        // root alone.
        l.open_stmts += fill(c.model ? "let mut $m$ = $S$::__try_new_at(&root, __journal.model($tag$)).map_err(__open_error)?;\n"
                                     : "let mut $m$ = $S$::__try_new_at(&root).map_err(__open_error)?;\n",
                             v);
        // The broker is attached on the open path only, as `new` builds a database whose broker is
        // `None`. Cloning the option clones the `Arc` inside it, so the collections append to one
        // log and draw their offsets from one sequence.
        l.open_stmts += fill("$m$.attach_changefeed(changefeed.clone());\n$m$.attach_broker(broker.clone());\n", v);
        // Models keep their cuts inside `__upkeep`, junctions directly on the link type. The
        // journal's own cut is added after these by the generated `recovery_cuts`, so the list
        // ends with it.
        l.recovery_cuts += fill(c.model ? "__cuts.extend_from_slice(&self.$m$.__upkeep.recovery_cuts);\n"
                                        : "__cuts.extend_from_slice(&self.$m$.recovery_cuts);\n",
                                v);
        // Only models are given the commit sequencer. It is the same `Arc` that `snapshot`
        // registers its lease on, and it must be cloned here because the original moves into the
        // struct.
        if (c.model) {
            l.new_stmts += fill("$m$.attach_sequencer(seq.clone());\n", v);
            l.open_stmts += fill("$m$.attach_sequencer(seq.clone());\n", v);
        }
        // The shorthand entry works only because `new_stmts` and `open_stmts` have bound a
        // variable of exactly this name; the two sides must be changed together.
        l.new_inits += c.member + ",\n";
        l.open_inits += c.member + ",\n";
        // Here `?` ends the checkpoint at the first failure, which also leaves the journal alone:
        // in the generated `checkpoint`, `__retire_journal` comes after these lines and is reached
        // only when they succeeded.
        l.checkpoints += fmt::format("self.{}.checkpoint()?;\n", c.member);
        // Unlike the checkpoint lines, these hand their result to `__keep` and go on, so one
        // failing collection does not stop the rest from settling. Both forms rely on `__db` and
        // `__keep` being bound by `emit_settle_body`.
        l.settles += c.model ? fmt::format("__keep(brintdb_storage::maintain::settle(&mut __db.{}));\n", c.member)
                             : fmt::format("__keep(__db.{}.settle());\n", c.member);
        // `recover_to` replays frames out of the broker's own log. A collection still attached to
        // it would record the replayed changes there again, so the brokers are taken away for the
        // length of the replay.
        l.detach += fmt::format("self.{}.attach_broker(None);\n", c.member);
        // `broker` is the value that `recover_to` took out of `self.broker`, hence the fresh
        // `Some`. These lines run before the replay's result is examined, so a failed replay still
        // leaves the collections attached.
        l.reattach += fmt::format("self.{}.attach_broker(Some(broker.clone()));\n", c.member);
        // Reached only by models without an identity, since looped models left the loop above.
        // Their compaction and maintenance are listed here and run behind the snapshot guard that
        // `emit_guarded_pass` puts in front of them.
        if (c.model) {
            l.compacts += fmt::format("self.{}.compact();\n", c.member);
            l.maintains += fmt::format("self.{}.maintain();\n", c.member);
            l.commits += fmt::format("self.{}.commit()?;\n", c.member);
        } else {
            // For a junction a commit is a full checkpoint, so the same call appears in two lists:
            // `checkpoints` for the explicit checkpoint and this one for the end of `commit`.
            l.junction_checkpoints += fmt::format("self.{}.checkpoint()?;\n", c.member);
            // `__g` is the sync group, bound by the `if let` that `emit_join_sync` writes around
            // these lines. Without a group they do not run.
            l.junction_joins += fmt::format("__db.{}.log.join(__g);\n", c.member);
        }
    }
    // Replay by tag exists only for models with an identity. A frame that carries the tag of
    // another model finds no arm here and, unless a junction arm matches, ends in the frame's `_
    // => Ok(())`.
    for (const auto& model : schema.models) {
        if (!model.has_identity()) continue;
        const std::string tag = rust_string_literal(model.name), member = model_field_ident(model);
        // Produces an arm such as `"User" => self.user.apply(ev.kind, &ev.bytes),`. The literal is
        // the model's declared name, not the snake-case member, and has to equal the tag stored in
        // the frames.
        l.model_apply_arms += fmt::format("{} => self.{}.apply(ev.kind, &ev.bytes),\n", tag, member);
        l.any_looped = true;
    }
    // With at least one store to walk, the store-wide calls go in front of the per-member lines,
    // so models with an identity are handled before the remaining collections. This has to follow
    // the first loop, which builds the text being extended.
    if (l.any_looped) {
        // Looped stores are created inside the struct literal and cannot be attached there, so
        // they are attached right after it. Both `new` and the open splice this line, and the open
        // does so before it joins the sync group and recovers.
        l.new_attach = "brintdb_txn::commit::attach_stores(&mut __db);\n";
        // The `?` keeps the order strict: if a store fails to checkpoint, neither the remaining
        // collections nor the journal's retirement are reached.
        l.checkpoints = "brintdb_txn::handle::try_each_store(self, |__s| __s.checkpoint_files())?;\n" + l.checkpoints;
        l.commits = "brintdb_txn::handle::try_each_store(self, |__s| __s.commit_files())?;\n" + l.commits;
        // `replace_broker(None)` does for the stores what `attach_broker(None)` does for the other
        // members. The pair has to stay symmetrical with the reattach below, or some collections
        // would stay detached after a recovery.
        l.detach = "for __s in self.stores() {\n__s.replace_broker(None);\n}\n" + l.detach;
        l.reattach = "for __s in self.stores() {\n__s.replace_broker(Some(broker.clone()));\n}\n" + l.reattach;
        // Replaces the default body of `__retire_journal`, which only waits for the sync group and
        // truncates. That default suffices without stores, but here rows named by the journal
        // belong to stores, so the call is given the whole database.
        l.retire_journal = "brintdb_txn::commit::retire_journal(self)\n";
        // Each entry of `__journal.open` pairs a model tag with a length, and the store with that
        // tag is cut back to it: an entry (`User`, 120) calls `recover_to(120)` on the `User`
        // store. An entry that matches no store changes nothing. The open must run this before it
        // retires the journal, which is where the lengths come from.
        l.journal_recovery = R"rs(
for (__model, __len) in &__journal.open {
    for __s in __db.stores() {
        if __s.tag() == __model.as_str() {
            __s.recover_to(*__len as usize);
        }
    }
}
)rs";
    }
    // The replay arm is added for each junction, before the test that may skip the rest of the
    // body. A junction without a sweep can therefore still be replayed.
    for (const auto& relation : junctions) {
        l.junction_apply_arms += emit_junction_apply_arm(schema, relation);
        const Model* left = schema.find_model(relation.left_model);
        const Model* right = schema.find_model(relation.right_model);
        // The sweep looks up both ends in `id_to_row` and asks their tombstones, so it is
        // generated only when both models are found and both have an identity.
        if (!left || !right || !left->has_identity() || !right->has_identity()) continue;
        // A link goes when the row of either end is marked deleted; an end without a row, or a
        // tombstone that cannot be read, does not count as deleted. The doomed pairs are collected
        // into a Vec first because the iterator borrows `left_index`, which `try_unlink` has to
        // change. If user 7 is deleted and linked to tags 1 and 2, both pairs are collected and
        // then unlinked.
        l.link_sweeps += fill(R"rs(
{
    let __live = __db.$j$.left_index.iter().flat_map(|(__l, __rs)| __rs.iter().map(move |__r| (*__l, *__r)));
    let __gone: Vec<_> = __live.filter(|(__l, __r)| {
        __db.$a$.id_to_row.get(__l, &__db.$a$).is_some_and(|__row| __db.$a$.tombstones.is_deleted(__row).unwrap_or(false))
            || __db.$b$.id_to_row.get(__r, &__db.$b$).is_some_and(|__row| __db.$b$.tombstones.is_deleted(__row).unwrap_or(false))
    }).collect();
    for (__l, __r) in __gone {
        let _ = __db.$j$.try_unlink(__l, __r);
    }
}
)rs",
                              {{"j", junction_field_ident(relation)},
                               {"a", model_field_ident(*left)},
                               {"b", model_field_ident(*right)}});
    }
    // The lock condition is written once around all sweeps, and not at all when no junction
    // qualifies. In the open the sweeps come after the journal recovery, so they judge the
    // tombstones of stores that have already been cut back.
    if (!l.link_sweeps.empty()) {
        l.link_sweeps = R"rs(
// A committed transaction retracts its deleted records' links after its
// commit record; a crash in between leaves links whose end is a deleted
// record, which would come back with a record created again under the same
// key. The writer that holds the directory retracts them here.
if __db._lock.is_some() {
)rs" + l.link_sweeps + "}\n";
    }
    return l;
}

// The open's last step before recovery: the logs join one sync group.
std::string emit_join_sync(const Lists& l) {
    // The group returned for the stores is kept in `__db.__sync`, where `defer_sync` and
    // `sync_stats` find it later. The line is emitted for any schema, and junction logs are joined
    // by a separate block only when there are junctions. That block borrows `__sync` and touches
    // other fields by direct path, which Rust accepts as disjoint borrows.
    std::string out = "__db.__sync = brintdb_txn::commit::join_sync_group(&mut __db);\n";
    if (!l.junction_joins.empty()) out += "if let Some(__g) = &__db.__sync {\n" + l.junction_joins + "}\n";
    return out;
}

// A pass over every store that a live read snapshot calls off, then `rest`
// over the collections the stores do not reach.
std::string emit_guarded_pass(const Lists& l, const char* each, const std::string& rest) {
    // Without stores the guard is written out in the method body and returns early, so `rest` runs
    // only when no snapshot is live.
    if (!l.any_looped) return kSnapshotGuard + rest;
    // `each` is the method called on the stores, so `compact_files` gives a closure `|__s|
    // __s.compact_files()`. The call yields a bool, false when the pass was called off.
    const std::string pass = fmt::format("brintdb_txn::handle::unless_snapshot_live(self, |__s| __s.{}())", each);
    // With nothing to follow, the bool is dropped by the semicolon. Otherwise a pass that was
    // called off must also skip `rest`, hence the negated test and the `return` in front of it.
    if (rest.empty()) return pass + ";\n";
    return "if !" + pass + " {\nreturn;\n}\n" + rest;
}

// The settle of every collection, the first failure returned.
std::string emit_settle_body(const Lists& l) {
    // With stores, the library's `settle` supplies `__db` and `__keep` as closure arguments. The
    // variant without further collections names neither of them, which spares the generated code
    // unused-variable warnings.
    if (l.any_looped) {
        if (l.settles.empty()) return "brintdb_txn::handle::settle(self, |_, _| {})\n";
        return "brintdb_txn::handle::settle(self, |__db, __keep| {\n" + l.settles + "})\n";
    }
    // Builds by hand the two names the settle lines expect. `get_or_insert` stores an error only
    // while none is held, so if the first and third collections fail, the first one's error is
    // returned and the second and third are still tried. Retiring the journal goes through
    // `__keep` as well and comes last.
    return R"rs(
let __db = self;
let mut __failed = None;
let mut __keep = |__r: std::io::Result<()>| {
    if let Err(__e) = __r {
        __failed.get_or_insert(__e);
    }
};
)rs" + l.settles + "__keep(__db.__retire_journal());\n__failed.map_or(Ok(()), Err)\n";
}

// Every policy other than `Never` becomes `Always`. The result is spliced as a variant of two
// separate Rust enums, that of the journal and that of the broker, so both must know either name.
std::string fsync_variant(const GenConfig& settings) {
    return settings.fsync == FsyncPolicy::Never ? "Never" : "Always";
}

// The same setting picks the manifest check and, through `fsync_variant`, the logs' policy. They
// belong together: a manifest that fails to parse may be taken as lost only where saves are not
// synced, while under synced saves the plain check is used.
std::string emit_manifest_version_check(const GenConfig& settings) {
    if (settings.fsync == FsyncPolicy::Never) {
        // The `$lost$` text starts with a line break because its placeholder stands at the end of
        // a doc comment line. Each further line has to bring its own `///`, or the sentence would
        // land in the Rust code.
        return fill(kManifestVersionCheck,
                    {{"check", "check_versions_unsynced"},
                     {"lost", "\n/// A manifest that does not parse, which a power loss leaves of an unsynced\n"
                              "/// save, is lost: the open rebuilds it."}});
    }
    return fill(kManifestVersionCheck, {{"check", "check_versions"}, {"lost", ""}});
}

// The emitted statement binds `broker` in both cases, as the lines after it in the open read its
// watermark to seed the sequencer and clone it for the collections. It therefore has to stay ahead
// of them in the frame.
std::string emit_broker_open(const GenConfig& settings) {
    // The type is spelled out because `None` alone does not tell Rust what `broker` holds, and the
    // open calls methods on its content before the struct literal could settle the type.
    if (!settings.replication) {
        return "let broker: Option<std::sync::Arc<std::sync::Mutex<brintdb_changefeed::durable::DurableBroker>>> = "
               "None;\n";
    }
    // With replication on, a log that cannot be opened stops the open like any
    // other storage file: running on without it would leave followers and
    // point-in-time recovery silently behind.
    return fill(R"rs(
let __broker_path = root.join("_replication.log");
let broker = match brintdb_changefeed::durable::DurableBroker::open(&__broker_path, brintdb_changefeed::durable::FsyncPolicy::$policy$, $cap$) {
    Ok(b) => Some(std::sync::Arc::new(std::sync::Mutex::new(b))),
    Err(e) => {
        return Err(OpenError::Io(std::io::Error::new(e.kind(), format!("Failed to open replication log {}: {}", __broker_path.display(), e))));
    }
};
)rs",
                {{"policy", fsync_variant(settings)}, {"cap", capacity_literal(settings)}});
}

// Appended to the `rest` of `maintain`, so a live snapshot puts off the trim together with the
// compaction. No code is emitted when replication is off, and a retention of 0 keeps the whole
// log.
std::string emit_log_trim(const GenConfig& settings) {
    if (!settings.replication || settings.replication_log_retention == 0) return {};
    // The retention counts offsets back from the watermark: at watermark 1000 with a retention of
    // 300 the log is pruned through 700. The saturating subtraction matters for a young log, where
    // watermark 200 gives 0 instead of wrapping to a huge offset. A poisoned broker lock skips the
    // trim.
    return fill(R"rs(
if let Some(__broker) = &self.broker {
    if let Ok(mut __b) = __broker.lock() {
        let __wm = __b.watermark();
        let _ = __b.prune_through(__wm.saturating_sub($n$));
    }
}
)rs",
                {{"n", std::to_string(settings.replication_log_retention)}});
}

// The order inside `__try_open_with_lock` carries the recovery: versions are checked before
// anything is opened, the journal is read before the stores that need its rows, and it is emptied
// only after attaching, cutting back and sweeping. In `close`, `__closed` is set even when
// settling failed, so the drop that follows does not settle again. A database with a journal but
// no directory lock is not settled on drop either.
const char* kHandle = R"rs(
/// Main database struct
pub struct Database {
    $db_fields$
    /// Shared change feed: every collection emits a
    /// field-blind `(model, row_index)` signal here on insert/link.
    /// The generated WS endpoint subscribes to it; standalone callers
    /// can ignore it.
    pub changefeed: brintdb_changefeed::ChangeFeed,
    /// Durable replication broker: `Some` on the
    /// per-tenant `open_at` path (durable log under the data root),
    /// `None` on the lock-free `new()` convenience path.  Shared across
    /// every collection behind an `Arc<Mutex<..>>` so one global offset
    /// sequences all changes; the generated `/replicate` WS endpoint
    /// streams from it to a resumable follower.
    pub broker: Option<std::sync::Arc<std::sync::Mutex<brintdb_changefeed::durable::DurableBroker>>>,
    /// The directory's writer lock; `None` without one (`new()`, `connect`).
    _lock: Option<brintdb_storage::DirLock>,
    /// The transaction journal at the data root; `None` on the `new()` path.
    _txn_journal: Option<brintdb_wal::WalManager>,
    /// The commit sequencer, seeded from the broker's watermark.
    seq: std::sync::Arc<std::sync::Mutex<brintdb_txn::CommitSequencer>>,
    /// `close` settled the files already: the drop has nothing left to do.
    __closed: bool,
    /// The sync group every log of the database shares (`brintdb_wal::group`).
    __sync: Option<std::sync::Arc<brintdb_wal::SyncGroup>>,
}

/// A read-only, lock-free view of the whole database.
/// One per reader thread; each field shares the writer's column files
/// via independent descriptors.  Read through a `DatabaseSnapshot`
/// captured on the writer (`Database::snapshot()`) for a cross-model
/// consistent, torn-row-free view while the single writer keeps
/// appending.  Exposes only `&self` reads — it cannot mutate.
pub struct DatabaseReader {
    $reader_fields$
}

/// Why `Database::try_open_at` refused a data directory.
#[derive(Debug)]
pub enum OpenError {
    /// Another process holds the directory's writer lock.
    Locked(std::io::Error),
    /// The files were written for another schema or engine version.
    VersionMismatch(String),
    /// The directory or one of its files cannot be read or written.
    Io(std::io::Error),
    /// A file of the directory is damaged: the message names the file, the
    /// row where there is one, and what was wrong. The open changed nothing.
    Damaged(String),
}

impl std::fmt::Display for OpenError {
    fn fmt(&self, f: &mut std::fmt::Formatter<'_>) -> std::fmt::Result {
        match self {
            OpenError::Locked(e) => write!(f, "{}", e),
            OpenError::VersionMismatch(message) => write!(f, "{}", message),
            OpenError::Io(e) => write!(f, "cannot open the data directory: {}", e),
            OpenError::Damaged(message) => write!(f, "{}", message),
        }
    }
}

impl std::error::Error for OpenError {}

/// A cross-collection read snapshot: one watermark per collection, all
/// captured at the same commit boundary by `Database::snapshot()`.
pub struct DatabaseSnapshot {
    $snapshot_fields$
    /// Registered with the commit sequencer until the snapshot drops, so no
    /// compaction renumbers the rows its watermarks count.
    _lease: __SnapshotLease,
}

$lease$

impl Drop for Database {
    /// A database dropped without `close` settles its files as `close`
    /// does, and reports a failure on standard error. Not while a panic
    /// unwinds: a write it interrupted may be half made in memory, and the
    /// logs hold every write acknowledged, for the next open to replay. Not
    /// in one of several processes that write the directory in turns
    /// either: their logs are emptied only in a turn.
    fn drop(&mut self) {
        let __coordinated = self._lock.is_none() && self._txn_journal.is_some();
        brintdb_txn::handle::settle_on_drop(self.__closed || __coordinated, || self.settle());
    }
}

$manifest_check$

impl Database {
    pub fn new() -> Self {
        let changefeed = brintdb_changefeed::ChangeFeed::new($cap$);
        let seq = std::sync::Arc::new(std::sync::Mutex::new(brintdb_txn::CommitSequencer::new(0)));
        $new_stmts$
        let mut __db = Self {
            $new_inits$
            changefeed,
            broker: None,
            _lock: None,
            _txn_journal: None,
            seq,
            __closed: false,
            __sync: None,
        };
        $new_attach$
        __db
    }

    /// Open the whole database rooted at `root`: every model and
    /// junction collection is opened under `root` via `new_at`, so a
    /// single generated binary serves whichever data dir it is handed.
    /// A per-tenant process passes that tenant's dir (e.g.
    /// `<data>/<tenant>`), making tenant isolation the filesystem
    /// boundary — no query logic, no `.brint` read at runtime.  `new()`
    /// is exactly `open_at(".")`.
    pub fn open_at(root: std::path::PathBuf) -> Self {
        match Self::try_open_at(root) {
            Ok(__db) => __db,
            Err(OpenError::Locked(__e)) => panic!("another writer already holds this data dir \
             (BrintDB is single-writer-per-process, #89): {:?}", __e),
            Err(__e) => panic!("{}", __e),
        }
    }

    /// `open_at` that returns its refusals: `Locked` when another process
    /// holds the directory, `VersionMismatch` when the files were written for
    /// another schema or engine version, `Damaged` when a file is damaged,
    /// `Io` when the directory or one of its files cannot be opened. It never
    /// panics on what it finds in the files.
    pub fn try_open_at(root: std::path::PathBuf) -> Result<Self, OpenError> {
        let __lock = match brintdb_storage::DirLock::acquire(&root) {
            Ok(__l) => __l,
            Err(__e) if __e.kind() == std::io::ErrorKind::WouldBlock => return Err(OpenError::Locked(__e)),
            Err(__e) => return Err(OpenError::Io(__e)),
        };
        Self::__try_open_with_lock(root, Some(__lock))
    }

    /// Refuses files written for another schema or engine version.
    fn __check_versions(root: &std::path::Path) -> Result<(), OpenError> {
        const __MANIFESTS: &[&str] = &[
            $version_checks$
        ];
        for __path in __MANIFESTS {
            __check_manifest_version(&root.join(__path))?;
        }
        Ok(())
    }

    /// The open of `open_at` (with the lock) and of `connect` (without).
    fn __open_with_lock(root: std::path::PathBuf, _lock: Option<brintdb_storage::DirLock>,) -> Self {
        match Self::__try_open_with_lock(root, _lock) {
            Ok(__db) => __db,
            Err(__e) => panic!("{}", __e),
        }
    }

    /// `__open_with_lock` with its refusals returned.
    fn __try_open_with_lock(root: std::path::PathBuf, _lock: Option<brintdb_storage::DirLock>,) -> Result<Self, OpenError> {
        Self::__check_versions(&root)?;
        let changefeed = brintdb_changefeed::ChangeFeed::new($cap$);
        $broker_open$
        let __seq_start = match &broker {
            Some(b) => b.lock().map(|g| g.watermark()).unwrap_or(0),
            None => 0,
        };
        let seq = std::sync::Arc::new(std::sync::Mutex::new(brintdb_txn::CommitSequencer::new(__seq_start)));
        let mut _txn_journal = brintdb_wal::WalManager::open(root.join("_txn_journal.log"), brintdb_wal::FsyncPolicy::$policy$)
            .map_err(OpenError::Io)?;
        // The rows of committed transactions, which each store replays where
        // its files lack them, and the models a transaction of the earlier
        // journal form (or a failed rollback) left to cut back. A damaged
        // journal could hide either: refused.
        let __journal = brintdb_wal::journal::read(&_txn_journal).map_err(__open_error)?;
        $open_stmts$
        let mut __db = Self {
            $open_inits$
            changefeed,
            broker,
            _lock,
            _txn_journal: Some(_txn_journal),
            seq,
            __closed: false,
            __sync: None,
        };
        $new_attach$
        $join_sync$
        $journal_recovery$
        $link_sweeps$
        // Every transaction in the journal is resolved now, and its rows are
        // synced in their models' files before the journal is emptied: an
        // empty journal keeps a later open from cutting rows written after
        // this one.
        __db.__retire_journal().map_err(OpenError::Io)?;
        Ok(__db)
    }

    /// Empties the transaction journal once its rows are in synced files.
    fn __retire_journal(&mut self) -> std::io::Result<()> {
        $retire_journal$
    }

    /// Capture a consistent read snapshot across all collections.
    /// Called on the single writer, so — because the writer is never
    /// mid-mutation between calls — the per-collection watermarks are
    /// captured atomically as of one commit boundary.
    /// Hand the returned snapshot to `DatabaseReader` accessors for a
    /// cross-model-consistent read view; rows appended after this call
    /// are invisible and no reader can observe a torn row.
    pub fn snapshot(&self) -> DatabaseSnapshot {
        DatabaseSnapshot {
            $snapshot_inits$
            _lease: __SnapshotLease::register(&self.seq),
        }
    }

    /// Force a WAL checkpoint across every collection:
    /// fsync all columns and truncate every model WAL now, bounding
    /// the WALs and shortening the next reopen.  Models fsync-then-
    /// truncate their WAL; junctions fsync their key columns and
    /// flags, then empty their link log.  Runs automatically every
    /// `WAL_CHECKPOINT_INTERVAL` mutations per collection; this is the
    /// explicit, force-now entry point.  Single-writer only.
    ///
    /// Under `fsync = "never"` it syncs nothing, neither the files nor
    /// the logs' cuts: each manifest still reaches its place by a rename,
    /// so a process crash leaves the old one or the new one, and the writes
    /// are the kernel's to flush on its own schedule (a power loss may leave
    /// a manifest unreadable, which the next open rebuilds).
    pub fn checkpoint(&mut self) -> std::io::Result<()> {
        $checkpoints$
        // Every model's rows are in synced files now, the journal's too.
        self.__retire_journal()
    }

    /// Brings the files up to every write acknowledged so far: each model
    /// exchanges a compaction's rewrite built beside the writer (waiting for
    /// its build if it is under way) and checkpoints the rows it holds in
    /// memory and in its log, each
    /// junction empties its log, and the transaction journal is emptied, so
    /// the next open replays nothing. A store that holds nothing its files
    /// lack costs nothing. `close` and the drop run it, and a server runs it
    /// once its last request has finished. A store that fails keeps its log
    /// whole, which the next open replays; the others settle all the same,
    /// and the first failure is returned. Under `fsync = "never"` nothing is
    /// synced. Single-writer only.
    pub fn settle(&mut self) -> std::io::Result<()> {
        $settle_body$
    }

    /// Runs `f` with the syncs of its writes put off and returns what it
    /// returned, with the ticket that waits for them: a writer that shares
    /// the database with others (a server's requests, the threads of a
    /// shared handle) lets go of it first and then waits, so that the writes
    /// made meanwhile share its sync. The writes are visible to readers as
    /// soon as they are made, before they are durable; an answer computed
    /// from them waits for the ticket. Without a sync group (`fsync =
    /// "never"`, a directory other processes write too) every write is made
    /// as it always is, and the ticket waits for nothing.
    pub fn defer_sync<T>(&mut self, f: impl FnOnce(&mut Self) -> T) -> (T, brintdb_wal::Durable) {
        brintdb_txn::handle::defer_sync(self.__sync.clone(), self, f)
    }

    /// What the database's sync group did since the open: the syncs of its
    /// logs, the batches that made them and the writes those held; `None`
    /// without a group.
    pub fn sync_stats(&self) -> Option<brintdb_wal::SyncStats> {
        self.__sync.as_ref().map(|__g| __g.stats())
    }

    /// Closes the database: `settle`, then the directory's lock is given
    /// back. A failure is returned; the database is closed all the same, and
    /// the logs keep what its files lack for the next open to replay.
    pub fn close(mut self) -> std::io::Result<()> {
        let __settled = self.settle();
        self.__closed = true;
        __settled
    }

    /// The files the open cut shorter than it found them (rows past the
    /// committed ones that no log record held, and the last write of a log
    /// or of the journal that a crash tore, as a power loss leaves them),
    /// each also said on standard error when the open made the cut.
    pub fn recovery_cuts(&self) -> Vec<brintdb_storage::engine::RecoveryCut> {
        let mut __cuts = Vec::new();
        $recovery_cuts$
        __cuts.extend(self._txn_journal.as_ref().and_then(|__j| __j.recovery_cut()).cloned());
        __cuts
    }

    /// Force compaction across every model: reclaim the
    /// dead (superseded/tombstoned) row versions the mutation surface
    /// leaves behind, in-process under the single-writer lock.
    /// Each model checkpoints, rewrites its files dropping dead rows,
    /// then reopens to rebuild its in-memory maps.  Runs automatically
    /// once a model's dead versions are at least
    /// `COMPACTION_DEAD_THRESHOLD` and 30 % of its versions, its
    /// rewrite built beside the writer; this is the explicit, force-now
    /// entry point, which waits for nothing to be built beside it.
    /// Junctions are skipped — an append-only link table accumulates no
    /// dead versions.  Single-writer only.
    ///
    /// No row still visible to a live snapshot may be reclaimed: while
    /// any snapshot is registered on the sequencer (or its lock is
    /// poisoned), the whole pass is skipped rather than narrowed.
    pub fn compact(&mut self) {
        $compacts$
    }

    /// Run maintenance deferred off the hot write turn: for
    /// every model, finish the compaction whose rewrite is being built
    /// beside the writer (waiting for the build), or reclaim dead row
    /// versions IFF a compaction is due (put off by a snapshot or a
    /// transaction, or called for by the dead versions the files hold).
    /// Call this at an operator / coordinator idle point so the
    /// rewrite+remap cost lands here, not on a user write.  Cheap when
    /// nothing is due (a per-model check).  Snapshot-safety is the same as
    /// `compact()` — a live prepare snapshot defers the whole pass.
    /// Single-writer only.
    pub fn maintain(&mut self) {
        $maintains$
    }

    /// The maintenance a server runs where no request waits for it: every
    /// model exchanges a compaction's rewrite that was built beside the
    /// writer, or starts the one its dead versions call for with its
    /// rewrite on a thread of its own. It never waits for a rewrite, so it
    /// holds the writer only for an exchange; cheap when nothing is due.
    /// Nothing while a snapshot lives.  Single-writer only.
    pub fn maintain_in_background(&mut self) {
        $background_maintains$
    }

    /// Open a read-only handle over the whole database.  The returned `DatabaseReader` shares every collection's
    /// files via independent descriptors, so it (and any clones handed
    /// to reader threads) reads the committed prefix lock-free while
    /// this writer keeps mutating.
    pub fn reader(&self) -> DatabaseReader {
        DatabaseReader {
            $reader_inits$
        }
    }

    /// Apply one replicated change frame on the browser read-replica
    /// follower.
    ///
    /// Dispatches on the frame's **opaque model tag** (a generated
    /// closed set — the follower never reads a `.brint` schema at
    /// runtime) to the matching generated collection, which decodes
    /// the opaque row bytes and replays through the SAME generated
    /// mutation surface the server used.  An unknown tag is ignored
    /// (forward-compatible with a server that gained a model).  The
    /// change feed / broker are `None` on a follower, so applying
    /// neither re-emits nor re-journals — it is a pure local replay.
    ///
    /// Idempotent by absolute position for an in-order, from-zero
    /// replay: the follower reproduces the server's exact physical
    /// layout row-for-row.
    pub fn apply_frame(&mut self, ev: &brintdb_changefeed::durable::PersistedEvent,) -> Result<(), ApplyError> {
        match ev.model.as_str() {
            $model_apply_arms$
            $junction_apply_arms$
            _ => Ok(()),
        }
    }

    /// Point-in-time recovery: replay durable-broker frames in
    /// `(base_offset .. target_offset]` through `apply_frame`, then
    /// commit, leaving this database at exactly the state as of broker
    /// offset `target_offset`.
    ///
    /// The recovery recipe: restore a full base backup (taken at broker
    /// offset `base_offset`, recorded in the archive header) into this
    /// data dir, place the retained `_replication.log` alongside it, then
    /// `open_at` and call `recover_to(base_offset, target_offset)`. The
    /// base's committed columns already contain every change through
    /// `base_offset` (the generated mutation records to the broker only
    /// *after* the column commit), so replay begins strictly *after* it —
    /// exactly like the follower's reload-resume skips frames `<= watermark`.
    ///
    /// Recovery reuses the SAME opaque-model-tag `apply_frame` the
    /// browser follower uses — there is no second decode/apply
    /// path, and the broker offset is the only ordering key (never a
    /// decoded field). Reads the log via `DurableBroker::read_from` in
    /// bounded batches so a long log does not materialize at once.
    ///
    /// Idempotent by id: even if a boundary frame `<= base_offset` were
    /// re-applied (it is not, given the strict `>` filter), the
    /// superseding-version append means `get`/`all` still resolve one
    /// record per id — double-apply is read-safe.
    ///
    /// Returns the highest offset actually applied (`base_offset` if the
    /// log holds nothing after it, capped at the log's watermark if
    /// `target_offset` runs past the retained tail). Errors if there is
    /// no broker (the standalone `new()` path has no `_replication.log`
    /// to replay) or a frame fails to apply.
    pub fn recover_to(&mut self, base_offset: u64, target_offset: u64,) -> Result<u64, ApplyError> {
        let Some(broker) = self.broker.take() else {
            return Err(brintdb_txn::handle::no_broker());
        };
        $detach$
        let result = brintdb_txn::handle::replay_frames(&broker, base_offset, target_offset, |__ev| self.apply_frame(__ev));
        $reattach$
        self.broker = Some(broker);
        let applied = result?;
        self.commit().map_err(|e| ApplyError::Decode(e.to_string()))?;
        Ok(applied)
    }

    /// Commit every collection:
    /// flush all model columns + tombstones and fsync junction id
    /// columns.  Native: an fsync durability boundary.  Wasm arena
    /// backend: per-column `flush` is a no-op — durability instead
    /// comes from the transport writing the arena blobs to
    /// IndexedDB/OPFS in one transaction after this returns.  So on
    /// the follower this is the "arenas are consistent, safe to
    /// persist" barrier the transport's async commit waits on.
    pub fn commit(&mut self) -> std::io::Result<()> {
        $commits$
        $junction_checkpoints$
        Ok(())
    }
}
)rs";

}  // namespace

// Entry point of the handle: it turns the schema and the settings in `ctx` into the finished text
// and returns it, leaving the context's printer untouched.
std::expected<std::string, CodegenError> emit_database_handle(const EmitContext& ctx) {
    const Schema& schema = ctx.schema;
    // Names are checked before any text is built, so a collision comes back as a `CodegenError`
    // instead of as Rust with duplicate items.
    if (auto ok = check_generated_names(schema); !ok) return std::unexpected(std::move(ok.error()));
    // Both the rows of `collections` and the later junction pass of `build_lists` work from this
    // one list, which keeps members, replay arms and sweeps in agreement.
    const auto junctions = collect_relation_targets(schema);
    const Lists l = build_lists(schema, junctions);
    // The keys have to match the `$...$` names in `kHandle`. Some placeholders occur more than
    // once, `cap` and `new_attach` in both `new` and the open, so a value must be valid Rust at
    // each place. Fragments with placeholders of their own, such as the broker's opening, have
    // been filled before they are passed in here.
    return fill(kHandle, {{"db_fields", l.db_fields},
                          {"reader_fields", l.reader_fields},
                          {"snapshot_fields", l.snapshot_fields},
                          {"cap", capacity_literal(ctx.settings)},
                          {"new_stmts", l.new_stmts},
                          {"new_inits", l.new_inits},
                          {"open_inits", l.open_inits},
                          {"new_attach", l.new_attach},
                          {"journal_recovery", l.journal_recovery},
                          {"join_sync", emit_join_sync(l)},
                          {"retire_journal", l.retire_journal},
                          {"version_checks", l.version_checks},
                          {"broker_open", emit_broker_open(ctx.settings)},
                          {"policy", fsync_variant(ctx.settings)},
                          {"open_stmts", l.open_stmts},
                          {"link_sweeps", l.link_sweeps},
                          {"snapshot_inits", l.snapshot_inits},
                          {"checkpoints", l.checkpoints},
                          {"recovery_cuts", l.recovery_cuts},
                          {"lease", kSnapshotLease},
                          {"manifest_check", emit_manifest_version_check(ctx.settings)},
                          {"compacts", emit_guarded_pass(l, "compact_files", l.compacts)},
                          {"maintains", emit_guarded_pass(l, "maintain_files", l.maintains + emit_log_trim(ctx.settings))},
                          {"background_maintains", emit_guarded_pass(l, "maintain_files_in_background", l.background_maintains)},
                          {"reader_inits", l.reader_inits},
                          {"model_apply_arms", l.model_apply_arms},
                          {"junction_apply_arms", l.junction_apply_arms},
                          {"detach", l.detach},
                          {"reattach", l.reattach},
                          {"commits", l.commits},
                          {"junction_checkpoints", l.junction_checkpoints},
                          {"settle_body", emit_settle_body(l)}});
}

}  // namespace brintdb::codegen::rust
