#include <codegen/ffi/symbol_check.hpp>

#include <codegen/bindings/selection.hpp>
#include <codegen/ffi/identity_models.hpp>
#include <codegen/ffi/record_exports.hpp>
#include <codegen/ffi/spine_emitters.hpp>
#include <codegen/support/name_table.hpp>

#include <fmt/format.h>

namespace brintdb::codegen::ffi {

namespace {

std::string relation_source(const bindings::RelationOp& op) {
    using bindings::RelationKind;
    if (op.kind == RelationKind::Resolve) return fmt::format("the reference '{}.{}'", op.model->name, op.field->name);
    if (!op.junction) return fmt::format("the list of '{}' whose '{}' refers to '{}'", op.other, op.back_reference,
                                         op.model->name);
    return fmt::format("the many-to-many relation '{}.{}' / '{}.{}'", op.junction->left_model,
                       op.junction->left_field, op.junction->right_model, op.junction->right_field);
}

}  // namespace

std::expected<void, CodegenError> check_exported_symbols(const FfiContext& ctx) {
    support::NameTable table("in the C library");
    for (const auto& name : private_item_names()) table.add(name, "the library's own items");
    for (const auto& stem : spine_stems()) table.add(ctx.symbol(stem), "the library's fixed entry points");
    for (const auto& model : identity_model_names(ctx.schema)) {
        const std::string source = fmt::format("model '{}'", model.name);
        for (std::string_view suffix : kRecordExportSuffixes)
            table.add(ctx.symbol(model.snake + "_" + std::string(suffix)), source);
    }
    for (const auto& column : bindings::arrow_exports(ctx.schema))
        table.add(ctx.symbol(column.stem), fmt::format("column '{}.{}'", column.model->name, column.field->name));
    for (const auto& op : bindings::relation_ops(ctx.schema)) table.add(ctx.symbol(op.stem), relation_source(op));
    return table.result();
}

}  // namespace brintdb::codegen::ffi
