#pragma once

// The order a list sorts a field's values in: the comparators the core's
// list plan ranks scan views by and the server's sort of whole records
// uses, so that both answer a sort alike.

#include <codegen/rust/emit_context.hpp>

#include <string>
#include <vector>

namespace brintdb::codegen::rust {

// Whether a field whose type, through nullable wrappers, is of `kind` can be
// sorted by (and filtered on): the scalar, text, enum and bytes kinds.
bool sortable_kind(FieldType::Kind kind);

// The ascending order of one sortable field over rows `a` and `b`.
struct SortComparator {
    const Field* field;
    std::string compare;
};
// One comparator per sortable field, in declaration order.
std::vector<SortComparator> sort_comparators(const std::vector<Field>& fields);

}  // namespace brintdb::codegen::rust
