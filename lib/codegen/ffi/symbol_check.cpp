/*
 * Enters the library's private items, fixed entry points and schema-derived exports into one name
 * table, each with a description of its source, and returns the table's verdict. Private names go
 * in bare and the others through `ctx.symbol`, so the comparison uses the names as they are
 * finally spelled.
 */
#include <codegen/ffi/symbol_check.hpp>

#include <codegen/bindings/selection.hpp>
#include <codegen/ffi/ffi_generator.hpp>
#include <codegen/ffi/identity_models.hpp>
#include <codegen/support/name_table.hpp>

#include <fmt/format.h>

namespace brintdb::codegen::ffi {

std::expected<void, CodegenError> check_exported_symbols(const FfiContext& ctx) {
    support::NameTable table("in the C library");
    for (const auto& name : private_item_names()) table.add(name, "the library's own items");
    for (const auto& stem : spine_stems()) table.add(ctx.symbol(stem), "the library's fixed entry points");
    table.add(ctx.symbol("fingerprint_ok"), "the header's fingerprint check");
    for (const auto& model : identity_model_names(ctx.schema)) {
        const std::string source = fmt::format("model '{}'", model.name);
        // Both synchronous and asynchronous suffixes are covered: a model with snake name `user`
        // enters `user_get` and `user_get_async`, among others.
        for (std::string_view suffix : kRecordExportSuffixes)
            table.add(ctx.symbol(model.snake + "_" + std::string(suffix)), source);
    }
    for (const auto& column : bindings::arrow_exports(ctx.schema))
        table.add(ctx.symbol(column.stem), fmt::format("column '{}.{}'", column.model->name, column.field->name));
    for (const auto& op : bindings::relation_ops(ctx.schema)) table.add(ctx.symbol(op.stem), bindings::relation_source(op));
    return table.result();
}

}  // namespace brintdb::codegen::ffi
