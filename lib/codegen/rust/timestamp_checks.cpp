/*
 * Builds the Rust statements that bring a record's timestamps into their stored form and refuse
 * those out of range. `emit_record_prelude` starts a walk at each field of the model, and the walk
 * descends through arrays, structs and optional values, carrying the Rust expression that reaches
 * the value and the dotted path shown in errors. Containers collect their inner statements
 * separately, so one that holds no timestamp adds no text.
 */
#include <codegen/rust/timestamp_checks.hpp>

#include <codegen/rust/schema_types.hpp>

#include <fmt/format.h>

namespace brintdb::codegen::rust {

namespace {

// Bounds the recursion, which would not end for a struct that contains itself. Depth starts at 0,
// and a value at depth 9 gets no statements.
constexpr std::uint32_t kMaxDepth = 8;

std::string concat(const std::vector<std::string>& statements) {
    std::string out;
    for (const auto& s : statements) out += s;
    return out;
}

}  // namespace

void emit_timestamp_checks(const Schema& schema, const FieldType& type, const std::string& place,
                           const std::string& model, const std::string& path, std::vector<std::string>& out,
                           std::uint32_t depth) {
    if (depth > kMaxDepth) return;
    if (const auto* ts = type.get<FieldType::Timestamp>()) {
        // Flooring comes before the range check so that the value tested is the one stored. In
        // microseconds, 1234567 becomes 1000000 for seconds and 1234000 for milliseconds; other
        // units are only checked.
        if (ts->unit == parser::ast::TimestampUnit::Seconds)
            out.push_back(fmt::format("{0} = {0}.floor_to_micros(1000000);\n", place));
        else if (ts->unit == parser::ast::TimestampUnit::Millis)
            out.push_back(fmt::format("{0} = {0}.floor_to_micros(1000);\n", place));
        out.push_back(fmt::format("__brintdb_timestamp_in_range({1}, {2}, &{0})?;\n", place,
                                  rust_string_literal(model), rust_string_literal(path)));
    } else if (const auto* array = type.get<FieldType::FixedArray>()) {
        std::vector<std::string> inner;
        // `iter_mut` yields references, hence the dereference in the place. The path stays that of
        // the array, so an error does not tell which element failed.
        emit_timestamp_checks(schema, *array->element, "(*__ts_elem)", model, path, inner, depth + 1);
        if (!inner.empty())
            out.push_back(fmt::format("for __ts_elem in {}.iter_mut() {{ {} }}\n", place, concat(inner)));
    } else if (const auto* s = type.get<FieldType::StructType>()) {
        const auto* def = schema.find_struct(s->name);
        if (!def) return;
        for (const auto& f : def->fields)
            emit_timestamp_checks(schema, f.field_type, place + "." + f.name, model, path + "." + f.name, out,
                                  depth + 1);
    } else if (const auto* os = type.get<FieldType::OptionalStructType>()) {
        const auto* def = schema.find_struct(os->name);
        if (!def) return;
        std::vector<std::string> inner;
        for (const auto& f : def->fields)
            emit_timestamp_checks(schema, f.field_type, "__ts_struct." + f.name, model, path + "." + f.name, inner,
                                  depth + 1);
        if (!inner.empty())
            out.push_back(fmt::format("if let Some(__ts_struct) = &mut {} {{ {} }}\n", place, concat(inner)));
    } else if (const auto* n = type.get<FieldType::Nullable>()) {
        std::vector<std::string> inner;
        emit_timestamp_checks(schema, *n->inner, "(*__ts_opt)", model, path, inner, depth + 1);
        if (!inner.empty())
            out.push_back(fmt::format("if let Some(__ts_opt) = &mut {} {{ {} }}\n", place, concat(inner)));
    }
}

std::string emit_record_prelude(const Schema& schema, const Model& model) {
    std::vector<std::string> statements;
    for (const auto& field : model.fields)
        emit_timestamp_checks(schema, field.field_type, "record." + field.name, model.name, field.name, statements, 0);
    // Empty text means the record needs no change, and `emit_storage_writes` then declares its
    // parameter without `mut`.
    if (statements.empty()) return {};
    return "#[allow(unused_mut)] let mut record = record;\n" + concat(statements);
}

}  // namespace brintdb::codegen::rust
