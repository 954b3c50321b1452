// The Go package has one scope for types, constants and functions, one for
// the methods of `DB` and one per struct for its fields. Schema names land in
// them by joining (`Get` + `UserAt`, `{Enum}{Variant}`, PascalCase of
// fields), so two sources can meet on one name; the package would then fail
// to compile after generate succeeded. This check refuses such a schema.

#include <codegen/bindings/go/go_names.hpp>

#include <codegen/bindings/selection.hpp>
#include <codegen/ffi/identity_models.hpp>
#include <codegen/support/generation_support.hpp>
#include <codegen/support/name_table.hpp>

#include <fmt/format.h>

#include <array>

namespace brintdb::codegen::go {

namespace {

// What the package declares itself, and the imports its files bring in.
constexpr std::array kPackageItems = {
    "Error", "DB", "Snapshot", "Result", "Open", "Version", "C", "json", "errors", "fmt", "sync", "atomic", "unsafe",
    "ErrInvalidArg", "ErrIO", "ErrPanic", "ErrValidation", "ErrLocked",
    "arrow", "cdata", "takeError", "takeBuffer", "bytesPtr", "asyncResult", "asyncCompletions", "asyncNextToken",
    "asyncRegister", "deliverCompletion", "ensureAsyncRegistered", "runAsync", "erroredResult", "decodeBool", "readOne", "readList", "foundResult",
    "brintdbFingerprint", "brintdbGoRegister",
};

constexpr std::array kHandleItems = {"ptr", "Close", "Commit", "Checkpoint", "Compact", "Snapshot"};

void add_fields(std::string_view type, const std::vector<parser::ast::Field>& fields,
                std::expected<void, CodegenError>& result) {
    if (!result) return;
    support::NameTable table(fmt::format("in the fields of Go type `{}`", type));
    for (const auto& field : fields) table.add(to_pascal_case(field.name), fmt::format("field '{}'", field.name));
    result = table.result();
}

}  // namespace

std::expected<void, CodegenError> check_go_names(const parser::ast::Schema& schema, std::string_view prefix) {
    support::NameTable package("in the Go package");
    for (const char* item : kPackageItems) package.add(item, "the package's own items");
    package.add(std::string(prefix) + "GoCompletion", "the package's own items");
    for (const auto& e : schema.enums) package.add(e.name, fmt::format("enum '{}'", e.name));
    for (const auto& s : schema.structs) package.add(s.name, fmt::format("struct '{}'", s.name));
    for (const auto& model : schema.models) package.add(model.name, fmt::format("model '{}'", model.name));
    for (const auto& e : schema.enums)
        for (const auto& variant : e.variants)
            package.add(e.name + variant, fmt::format("variant '{}' of enum '{}'", variant, e.name));
    if (auto ok = package.result(); !ok) return ok;

    support::NameTable methods("in the methods of `DB`");
    for (const char* item : kHandleItems) methods.add(item, "the handle's own methods");
    for (const auto& model : ffi::identity_model_names(schema)) {
        const std::string source = fmt::format("model '{}'", model.name);
        for (std::string_view verb : {"Insert", "Get", "Count", "All", "Update", "Delete"}) {
            methods.add(fmt::format("{}{}", verb, model.name), source);
            methods.add(fmt::format("{}{}Async", verb, model.name), fmt::format("the async methods of {}", source));
        }
        methods.add(fmt::format("Get{}At", model.name), fmt::format("the snapshot reads of {}", source));
        methods.add(fmt::format("All{}At", model.name), fmt::format("the snapshot reads of {}", source));
    }
    for (const auto& op : bindings::relation_ops(schema)) methods.add(op.method, bindings::relation_source(op));
    for (const auto& column : bindings::arrow_exports(schema))
        methods.add(column.method, fmt::format("column '{}.{}'", column.model->name, column.field->name));
    if (auto ok = methods.result(); !ok) return ok;

    std::expected<void, CodegenError> result;
    for (const auto& s : schema.structs) add_fields(s.name, s.fields, result);
    for (const auto& model : schema.models) add_fields(model.name, model.fields, result);
    return result;
}

}  // namespace brintdb::codegen::go
