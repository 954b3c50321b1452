/*
 * Turns a model's fields into the Rust source of a static table that the list handler checks a
 * request against. `emit_list_rules` sorts the fields into sortable names, filter rules and
 * refused names, and `value_rule` supplies the Rust test of a filter value together with the words
 * of its error, so the two stay in step. A field can end up with neither a filter rule nor a
 * refusal: plain text needs no test, and a field named like one of the list's own query keys is
 * not refused.
 */
#include <codegen/api/list_params.hpp>

#include <codegen/api/filters.hpp>
#include <codegen/api/naming.hpp>
#include <codegen/api/sort.hpp>

#include <codegen/rust/text_fill.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>

namespace brintdb::codegen::api {

using Kind = FieldType::Kind;
using rust::fill;
using rust::rust_string_literal;
using rust::strip_nullable;

namespace {

// How a filter value must read: the test of `want` (a `&str`) and the text
// completing "{key} must be …". None for plain text, which every value is.
struct ValueRule {
    // A Rust expression pasted as it stands into the closure `|want| …`, so it may use `want` and
    // whatever the generated module has in scope.
    std::string parses;
    std::string expected;
};

// `type` must be the Rust name of `T`: the test parses by the name, while the text takes its range
// from `T`. For `u32` the text reads "an integer from 0 to 4294967295".
template <typename T>
ValueRule integer_rule(std::string_view type) {
    return {fmt::format("want.parse::<{}>().is_ok()", type),
            fmt::format("an integer from {} to {}", std::numeric_limits<T>::min(), std::numeric_limits<T>::max())};
}

std::optional<ValueRule> value_rule(const Schema& schema, const FieldType& inner) {
    switch (inner.kind()) {
        case Kind::U32: return integer_rule<std::uint32_t>("u32");
        case Kind::U64: return integer_rule<std::uint64_t>("u64");
        case Kind::I32: return integer_rule<std::int32_t>("i32");
        case Kind::I64: return integer_rule<std::int64_t>("i64");
        case Kind::F64: return ValueRule{"want.parse::<f64>().is_ok()", "a number, NaN, inf or -inf"};
        case Kind::Bool: return ValueRule{"want.parse::<bool>().is_ok()", "true or false"};
        case Kind::Uuid: return ValueRule{"want.parse::<Uuid>().is_ok()", "a UUID"};
        case Kind::Timestamp:
            return ValueRule{"want.parse::<brintdb_types::Timestamp>().is_ok()", "an RFC 3339 date and time"};
        case Kind::Decimal: return ValueRule{"want.parse::<rust_decimal::Decimal>().is_ok()", "a decimal number"};
        case Kind::Enum: {
            // The test has serde read the value as the generated enum, while the text lists the
            // variants of the schema, for instance "one of: Open, Closed".
            const std::string& name = inner.get<FieldType::Enum>()->name;
            std::string variants;
            if (const auto* def = schema.find_enum(name))
                for (const auto& variant : def->variants) variants += (variants.empty() ? "" : ", ") + variant;
            return ValueRule{fmt::format("serde_json::from_value::<super::{}>(serde_json::Value::String(want.to_owned())).is_ok()", name),
                             "one of: " + variants};
        }
        case Kind::Bytes: {
            // `len()` of a Rust `str` counts UTF-8 bytes, whereas the `StringN` tests below count
            // characters: "é" is two towards this limit and one towards theirs.
            const auto n = inner.get<FieldType::Bytes>()->size;
            return ValueRule{fmt::format("want.len() <= {}", n), fmt::format("at most {} bytes", n)};
        }
        case Kind::StringN: {
            const auto& s = *inner.get<FieldType::StringN>();
            if (s.exact)
                return ValueRule{fmt::format("want.chars().count() == {}", s.chars),
                                 fmt::format("exactly {} characters", s.chars)};
            return ValueRule{fmt::format("want.chars().count() <= {}", s.chars),
                             fmt::format("at most {} characters", s.chars)};
        }
        default: return std::nullopt;
    }
}

}  // namespace

std::string list_limit_doc(const GenConfig& config) {
    // With a default of 50 and a maximum of 500 this reads "Max rows (default 50; more than 500
    // reads as 500); 0 answers only the total".
    return fmt::format("Max rows (default {}; more than {} reads as {}); 0 answers only the total",
                       config.page_default_limit, config.page_max_limit, config.page_max_limit);
}

std::string emit_list_rules(const EmitContext& ctx, const Model& model) {
    std::string sortable;
    for (const auto& comparator : sort_comparators(model.fields))
        sortable += (sortable.empty() ? "" : ", ") + rust_string_literal(comparator.field->name);
    const auto filterable = api_filterable_fields(model);
    std::string filters;
    for (const Field* field : filterable) {
        // Nullability is stripped first, so a nullable `u32` gets the same test as a plain one.
        const auto rule = value_rule(ctx.schema, strip_nullable(field->field_type));
        // A field without a rule is still filterable; it is kept out of `unfilterable` below
        // because it is in `filterable`.
        if (!rule) continue;
        filters += fill(R"rs(brintdb_query_params::FilterRule {
    key: $key$,
    parses: |want| $parses$,
    expected: $expected$,
},
)rs",
                        {{"key", rust_string_literal(field->name)},
                         {"parses", rule->parses},
                         {"expected", rust_string_literal(rule->expected)}});
    }
    std::string unfilterable;
    for (const Field& field : model.fields) {
        // The search compares addresses, so `filterable` has to point into `model.fields` itself;
        // a pointer to a copy of a field would put that field among the refused ones.
        if (std::find(filterable.begin(), filterable.end(), &field) != filterable.end() ||
            std::find(kListKeys.begin(), kListKeys.end(), field.name) != kListKeys.end())
            continue;
        unfilterable += (unfilterable.empty() ? "" : ", ") + rust_string_literal(field.name);
    }
    // `RULES` is a constant, which lets Rust give `&RULES` a static lifetime. That holds as long
    // as the pasted closures capture nothing and use only `want`.
    return fill(R"rs(
/// What a list of `$Model$` reads beyond its page window, as the OpenAPI
/// document declares it: the fields a sort may name, how each filter value
/// must read, and the fields no filter reads.
fn __$model$_list_rules() -> &'static brintdb_query_params::ListRules {
    const RULES: brintdb_query_params::ListRules = brintdb_query_params::ListRules {
        sortable: &[$sortable$],
        filters: &[
            $filters$
        ],
        unfilterable: &[$unfilterable$],
    };
    &RULES
}
)rs",
                {{"Model", model.name},
                 {"model", to_snake_case(model.name)},
                 {"sortable", sortable},
                 {"filters", filters},
                 {"unfilterable", unfilterable}});
}

}  // namespace brintdb::codegen::api
