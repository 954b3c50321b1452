/*
 * Rebuilds the identifiers that the generated Rust will declare and enters them in name tables, so
 * that two schema sources claiming one name end in an error. Names are grouped by the scope they
 * share: one table per model for its index fields and finder methods, then one for the fields of
 * the database handle. An identifier that is not entered here takes no part in the check.
 */
#include <codegen/rust/name_collisions.hpp>

#include <codegen/rust/handle_members.hpp>
#include <codegen/rust/index_keys.hpp>
#include <codegen/rust/junction_keys.hpp>
#include <codegen/support/name_table.hpp>

#include <fmt/format.h>

#include <string>

namespace brintdb::codegen::rust {

namespace {

using support::NameTable;

// `sep` goes between names and not before the first: `a` and `b` give `a, b` in a message and
// `a_and_b` in a finder name.
std::string join(const std::vector<const Field*>& fields, const char* sep) {
    std::string out;
    for (const Field* f : fields) out += (out.empty() ? "" : sep) + f->name;
    return out;
}

std::expected<void, CodegenError> check_model(const Model& model) {
    NameTable table(fmt::format("in model '{}'", model.name));
    for (const Field* field : indexed_fields(model)) {
        const std::string source = fmt::format("the index of field '{}'", field->name);
        table.add(field->name + "_index", source);
        table.add("find_by_" + field->name, source);
        // The suffixed form can meet another field's plain one: indexed fields `x` and `x_at` both
        // claim `find_by_x_at`.
        table.add("find_by_" + field->name + "_at", source);
        if (field->unique) {
            table.add("get_by_" + field->name, source);
            table.add("get_by_" + field->name + "_at", source);
        }
    }
    for (const Field* field : ordered_indexed_fields(model))
        table.add("find_by_" + field->name + "_range", fmt::format("the ordered index of field '{}'", field->name));
    for (const auto& index : composite_indexes(model)) {
        const std::string source = fmt::format("@index({})", join(index.fields, ", "));
        // An indexed field `a_and_b` and `@index(a, b)` both arrive at `find_by_a_and_b`, so
        // composite finders share the table of the single-field ones.
        const std::string finder = "find_by_" + join(index.fields, "_and_");
        table.add(index.ident, source);
        table.add(finder, source);
        table.add(finder + "_at", source);
    }
    return table.result();
}

}  // namespace

std::expected<void, CodegenError> check_generated_names(const Schema& schema) {
    // The first model with a clash ends the check; handle names are looked at once the models have
    // passed.
    for (const auto& model : schema.models)
        if (auto ok = check_model(model); !ok) return ok;
    NameTable members("in the database handle");
    // The fixed fields take part because a model whose identifier came out as `seq` would declare
    // that struct field twice.
    for (const char* fixed : {"changefeed", "broker", "_lock", "_txn_journal", "seq"})
        members.add(fixed, fmt::format("its own field '{}'", fixed));
    for (const auto& model : schema.models)
        members.add(model_field_ident(model), fmt::format("model '{}'", model.name));
    for (const auto& relation : collect_relation_targets(schema)) {
        members.add(junction_field_ident(relation),
                    fmt::format("the junction of '{}.{}' and '{}.{}'", relation.left_model, relation.left_field,
                                relation.right_model, relation.right_field));
    }
    return members.result();
}

}  // namespace brintdb::codegen::rust
