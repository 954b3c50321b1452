#pragma once

// Entry of the Python binding generator: the PyO3 extension source of an
// app's `pyo3` package, its manifest, the delivered file name, the entry
// module `brintdb.py` that checks the extension's fingerprint, and the stub
// `brintdb.pyi`.

#include <codegen/generated_code.hpp>
#include <parser/ast.hpp>

#include <expected>
#include <string>
#include <string_view>

namespace brintdb::codegen::python {

struct PyO3Generator {
    // The module name, the init symbol's stem and the delivered file's stem.
    static constexpr std::string_view EXTENSION_STEM = "_brintdb_native";

    // `src/lib.rs`, parsed and pretty-printed. Refuses a schema whose
    // generated names would clash in the module.
    static std::expected<GeneratedCode, CodegenError> generate(const parser::ast::Schema& schema);
    static std::string cargo_toml(std::string_view package, std::string_view core_package);
    static std::string extension_file();
    static std::expected<GeneratedCode, CodegenError> python_module(const parser::ast::Schema& schema,
                                                                    std::string_view fingerprint);
    static std::expected<GeneratedCode, CodegenError> type_stub(const parser::ast::Schema& schema);
};

}  // namespace brintdb::codegen::python
