#pragma once

// The end keys of a many-to-many junction: which key type each end has, how
// wide it is, the junction's two identifiers, and the fragments that move one
// key between a value, a fixed column and a frame's bytes. The junction
// storage, the database handle and the bindings all go through this file, so
// a key is encoded one way everywhere.

#include <codegen/rust/schema_types.hpp>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace brintdb::codegen::rust {

using parser::ast::ManyToManyRelation;

// The many-to-many relations that get a junction: both end models have an
// identity of a fixed-size key type. In detection order, one per self-relation.
std::vector<ManyToManyRelation> collect_relation_targets(const Schema& schema);

// A model's relation to itself through two different list fields: the right
// end's field is the reverse of the left end's (followers of following).
bool is_directed_self_relation(const ManyToManyRelation& relation);

// A snapshot traversal for `Database` and `DatabaseReader` alike: the records
// linked to `id` as of `snap`, `{a}_{a_field}_at` from the left end, or
// `{b}_{b_field}_at` from the right end (only a directed self-relation has it).
std::string emit_snapshot_traversal(const Schema& schema, const ManyToManyRelation& relation, bool right_to_left);

// (left, right) key types; an end that resolves to no key kind is `uuid`.
std::pair<FieldType, FieldType> link_key_types(const Schema& schema, const ManyToManyRelation& relation);
std::pair<std::string, std::string> link_key_type_tokens(const Schema& schema, const ManyToManyRelation& relation);
std::size_t junction_key_width(const FieldType& key);

std::string junction_field_ident(const ManyToManyRelation& relation);  // `{a}_{b}_link`
std::string junction_type_ident(const ManyToManyRelation& relation);   // `{A}{B}Link`

// Appends the key's bytes to the byte vector `buffer` (a statement).
std::string emit_junction_key_bytes(const FieldType& key, const std::string& buffer, const std::string& value);
// The column's append call of the key (an expression of its result).
std::string emit_junction_key_append(const Schema& schema, const FieldType& key, const std::string& column,
                                     const std::string& value);
// The key stored at `row` of the column (an expression).
std::string emit_junction_key_read(const Schema& schema, const FieldType& key, const std::string& column,
                                   const std::string& row);
// The same read as the open makes it, inside a function returning
// `std::io::Result`: a failed read is returned, and a bounded-string key
// that is not UTF-8 or not of the key width is damage (`InvalidData`)
// naming `file` (relative to the data root) and the row.
std::string emit_junction_key_open_read(const Schema& schema, const FieldType& key, const std::string& column,
                                        const std::string& row, const std::string& file);
// The key decoded from a byte slice of exactly the key width (an expression).
std::string emit_junction_slot_decode(const Schema& schema, const FieldType& key, const std::string& slot);

// The junction's arm of `Database::apply_frame`, matching on its tag.
std::string emit_junction_apply_arm(const Schema& schema, const ManyToManyRelation& relation);

}  // namespace brintdb::codegen::rust
