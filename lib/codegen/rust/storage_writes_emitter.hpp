#pragma once

// `{Model}Storage::insert`, `update` and `delete`: every write appends one
// whole row version (log record first, then the columns, the tombstone byte
// last) and then brings the identity maps and the indexes up to date.
//
// Also the statement fragments of that write path which the transaction,
// compaction, scan and binding emitters reuse, so the same text is written the
// same way everywhere.

#include <codegen/rust/emit_context.hpp>
#include <codegen/rust/schema_types.hpp>

#include <string>
#include <vector>
#include <utility>

namespace brintdb::codegen::rust {

std::string emit_storage_writes(const EmitContext& ctx, const Model& model);
// `impl ModelWrites` of a model with an identity: what its writes need of it.
std::string emit_store_writes_impl(const EmitContext& ctx, const Model& model);

// `let __record_json = serde_json::to_vec(&record)...;`
std::string emit_record_json(const Model& model);
// The statements with every `.expect("...")` turned into `?`, for a block
// that returns its I/O errors instead of panicking.
std::string without_expects(const std::string& body);
// The log append of a write: row index, deleted flag, record JSON.
std::string emit_wal_append(const Model& model, bool deleted, bool buffered);
// The unique checks of every hash-indexed `&` field (never counting `id` itself).
std::string emit_unique_insert_checks(const Schema& schema, const Model& model);
std::string emit_storage_unique_check(const Schema& schema, const Field& field, const Model& model);
// Refuses a bounded string longer than its column slot (rule "string_n").
std::string emit_slot_capacity_checks(const Schema& schema, const Model& model);
std::string emit_checkpoint_trigger();
// One `visit.unique(..)`/`visit.index(..)` line per index of the model, with
// the key of a record `r` through the key function its finders use.
std::string emit_index_list(const Schema& schema, const Model& model);
// `brintdb_wal::FsyncPolicy::Always` or `::Never` from the settings.
std::string emit_fsync_policy(const EmitContext& ctx);
// `use brintdb_types::InlineStr;` when some identity is a bounded string.
std::string emit_inline_str_import(const Schema& schema);
// The body of `read_at` over `receiver` and `row`.
std::string emit_read_at(const Schema& schema, const Model& model, const std::string& receiver,
                         const std::string& row);

// `while self.{column}.len() < __anchor { statement }`.
std::string emit_anchor_loop(const std::string& column, const std::string& statement);
std::vector<std::string> collect_anchor_tokens(const std::vector<std::pair<std::string, std::string>>& pairs);

// Enum discriminant arms, one per variant in declaration order.
std::vector<std::string> enum_variant_idents(const parser::ast::EnumDef& def);
std::vector<std::string> emit_to_u8_arms(const parser::ast::EnumDef& def);
std::vector<std::string> emit_as_str_arms(const parser::ast::EnumDef& def);
std::vector<std::string> emit_from_u8_arms(const parser::ast::EnumDef& def);

// The word step of PascalCase: each non-empty word with its first character upper-cased.
void append_pascal_words(const std::vector<std::string>& words, std::string& out);

}  // namespace brintdb::codegen::rust
