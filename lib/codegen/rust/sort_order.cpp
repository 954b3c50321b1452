#include <codegen/rust/sort_order.hpp>

#include <codegen/rust/schema_types.hpp>
#include <codegen/rust/text_fill.hpp>

#include <fmt/format.h>

namespace brintdb::codegen::rust {

using Kind = FieldType::Kind;

bool sortable_kind(Kind kind) {
    switch (kind) {
        case Kind::U32:
        case Kind::U64:
        case Kind::I32:
        case Kind::I64:
        case Kind::F64:
        case Kind::Bool:
        case Kind::String:
        case Kind::StringN:
        case Kind::Uuid:
        case Kind::Timestamp:
        case Kind::Decimal:
        case Kind::Enum:
        case Kind::Bytes: return true;
        default: return false;
    }
}

namespace {

// A total order on f64 that keeps the numeric answers: -0.0 equals 0.0 (so
// stable ties stay), every NaN equals every other NaN and sorts after every
// number. `partial_cmp(..).unwrap_or(Equal)` is not a total order once a NaN
// is present, and `sort_by` may panic on such a comparator.
constexpr std::string_view kF64Order = R"rs(match (__x.is_nan(), __y.is_nan()) {
    (false, false) => __x.partial_cmp(&__y).unwrap_or(std::cmp::Ordering::Equal),
    (true, true) => std::cmp::Ordering::Equal,
    (true, false) => std::cmp::Ordering::Greater,
    (false, true) => std::cmp::Ordering::Less,
})rs";

}  // namespace

std::vector<SortComparator> sort_comparators(const std::vector<Field>& fields) {
    std::vector<SortComparator> out;
    for (const auto& field : fields) {
        const FieldType& inner = strip_nullable(field.field_type);
        if (!sortable_kind(inner.kind())) continue;
        if (!inner.is<FieldType::F64>()) {
            out.push_back({&field, fmt::format("a.{0}.cmp(&b.{0})", field.name)});
        } else if (field.field_type.is<FieldType::Nullable>()) {
            // Absent values first, as `Option`'s own order puts them.
            out.push_back({&field, fill(R"rs(match (a.$f$, b.$f$) {
    (None, None) => std::cmp::Ordering::Equal,
    (None, Some(_)) => std::cmp::Ordering::Less,
    (Some(_), None) => std::cmp::Ordering::Greater,
    (Some(__x), Some(__y)) => $order$,
})rs",
                                        {{"f", field.name}, {"order", std::string(kF64Order)}})});
        } else {
            out.push_back({&field, fill(R"rs({
    let (__x, __y) = (a.$f$, b.$f$);
    $order$
})rs",
                                        {{"f", field.name}, {"order", std::string(kF64Order)}})});
        }
    }
    return out;
}

}  // namespace brintdb::codegen::rust
