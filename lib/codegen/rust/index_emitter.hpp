#pragma once

// The secondary-index finders of a model store and of its reader:
// `find_by_{field}`, `get_by_{field}` and their `_at` forms, over the finder
// bodies of one index map (`emit_index_probe`) that both share: the hash
// index of a field, or the ordered map of a field that has one.

#include <codegen/rust/schema_types.hpp>

#include <optional>
#include <string>
#include <utility>

namespace brintdb::codegen::rust {

struct IndexProbe {
    std::string record_type;   // element type of the results
    std::string index_field;   // `{field}_index`, `{field}_ordered` or `{a}_{b}_index`
    std::string key_type = "brintdb_storage::IndexKey";  // the key type of that map
    std::string find_name;     // `find_by_{field}`
    std::string find_at_name;  // `find_by_{field}_at`
    std::string params;        // after the receiver (and `snap`)
    std::string arg_key;       // key text of the parameters
    std::string key_fn;        // `{Model}Storage::__{index}_key`, the key of the parameters
    std::string args;          // the parameters' names, as `key_fn` takes them
    std::string record_args;   // the same read from the fields of `__rec`
    // The tag and value of a key the live forms build on the stack instead of
    // `arg_key`; empty where the key needs the heap.
    std::optional<std::pair<std::string, std::string>> stack_key;
    bool live = true;          // also emit the live forms
    std::optional<std::pair<std::string, std::string>> unique;  // `get_by_{field}`, `get_by_{field}_at`
    std::string subject;       // the index as the doc comments name it
    // What the live forms call with the key for the ids: the map's `get`,
    // or the owner's `__{field}_ids` for a unique map.
    std::string probe_fn;
    // A unique map whose getter checks its candidates on the records it reads.
    std::string holding_map;
};

// Key function (with the live forms), live finder, snapshot finder, live
// getter, snapshot getter, in that order, leaving out the forms the flags do
// not ask for.
std::string emit_index_probe(const IndexProbe& probe);

// A record's field (`record.field`) as the finder of that field takes it,
// and so as the index's key function takes it.
std::string finder_record_arg(const Schema& schema, const Field& field, const std::string& record);
// The same of a value of the field held in `value`.
std::string finder_value_arg(const Schema& schema, const Field& field, const std::string& value);
// `__{field}_ids` of each unique map field of `model`, for the store
// (`storage`) or its reader handle: the ids its index holds under a key,
// each kept only where the key its live row holds (read through the owner's
// id map and columns) is that key.
std::string emit_unique_map_probes(const Schema& schema, const Model& model, bool storage);

// Finders of a store (`storage` on) or of its reader (only the `_at` forms).
std::string emit_secondary_indexes(const Schema& schema, const Model& model, bool storage);

}  // namespace brintdb::codegen::rust
