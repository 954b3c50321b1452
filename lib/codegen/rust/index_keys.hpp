#pragma once

// Index selections of a model and the key encodings every index shares: the
// hash-index key of a value (one tag character, then the value's text), the
// ordered key, the composite key, and the statements that keep the in-memory
// index maps in step with the writes.

#include <codegen/rust/schema_types.hpp>

#include <map>
#include <string>
#include <vector>

namespace brintdb::codegen::rust {

struct CompositeIndex {
    std::string ident;                  // `{a}_{b}_index`
    std::vector<const Field*> fields;   // in the directive's order
};

// Fields with an index map: every `*T` / `?T` reference, and every other
// non-identity field marked `&` or `^` whose type is a key type. None without
// an identity field.
std::vector<const Field*> indexed_fields(const Model& model);
std::vector<CompositeIndex> composite_indexes(const Model& model);
// Indexed fields whose declared type has an ordered key. Such a field keeps
// its ids in `{field}_ordered` alone: its equality finders, checks and reader
// lookups probe that map, and it has no `{field}_index`.
std::vector<const Field*> ordered_indexed_fields(const Model& model);
bool has_ordered_index(const Model& model, const Field& field);

// Indexed fields with a `{field}_index` hash map: the indexed fields that are
// not ordered.
std::vector<const Field*> hash_indexed_fields(const Model& model);
// The hash-indexed unique fields: their `{field}_index` is a unique map, which
// a probe asks through the owner's `__{field}_ids`, so that each id is
// checked against the key its row holds.
std::vector<const Field*> unique_map_fields(const Model& model);
// The ids a field's hash index holds under `key` (a `&str` or `&IndexKey`
// expression) as `owner` (a store, a reader handle) reads them.
std::string hash_index_probe(const Field& field, const std::string& owner, const std::string& key);
bool has_f64_key_field(const Model& model);

std::string emit_timestamp_floor_or(const FieldType& type, const std::string& value);
std::string normalized_key_expr(const FieldType& type, const std::string& value);
std::string index_key_expr(const Schema& schema, const FieldType& type, const std::string& value);
std::string ordered_key_expr(const FieldType& type, const std::string& value);
// The function that keys an index's values: `{owner}::__{index}_key`, or the
// identity where an ordered index keys a value as it stands (no key function
// is emitted for it then).
std::string index_key_fn(const Model& model, const Field& field, const std::string& owner);
std::string finder_arg_type(const Schema& schema, const Field& field);

// The `__ik_{label}_{field}` bindings of one record in one write path: one
// per distinct field that some hash index of the write uses, in field order.
struct KeyBindings {
    std::string statements;
    std::map<std::string, std::string> by_field;
};
KeyBindings emit_index_key_bindings(const Schema& schema, const Model& model, const std::string& record,
                                    const std::string& label);
std::string record_field_key(const Schema& schema, const Field& field, const std::string& record,
                             const KeyBindings& bindings);
inline std::string index_key_for_field(const Schema& schema, const Field& field, const std::string& record,
                                       const KeyBindings& bindings) {
    return record_field_key(schema, field, record, bindings);
}

std::string emit_composite_key(const std::vector<std::string>& parts);
// The type of a hash index's field: key text to the ids that hold it, the
// one id of a key kept inline.
std::string hash_index_type(const std::string& id, bool unique);
// The type of an ordered index's field: key value to the ids that hold it,
// ascending, the one id of a key kept inline.
std::string ordered_index_type(const std::string& key, const std::string& id);
// The type of the version map: every row of each id, ascending, a single
// version kept inline.
std::string id_to_row_type(const std::string& id);
std::string id_versions_type(const std::string& id);

}  // namespace brintdb::codegen::rust
