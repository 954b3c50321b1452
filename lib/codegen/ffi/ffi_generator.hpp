#pragma once

// Entry of the C ABI generator: the library source of an app's C ABI
// package, its manifest and the C header that declares the same symbols.

#include <codegen/generated_code.hpp>
#include <parser/ast.hpp>

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace brintdb::codegen::ffi {

struct FfiGenerator {
    // The library source ("Layer-0 C-ABI spine"), parsed and pretty-printed.
    // Refuses a prefix that cannot start identifiers and a schema whose
    // exported symbols would clash.
    static std::expected<GeneratedCode, CodegenError> generate(const parser::ast::Schema& schema,
                                                               std::string_view prefix);
    // `brintdb.h`; never fails. The prefix and fingerprint go in verbatim.
    static GeneratedCode generate_header(const parser::ast::Schema& schema, std::string_view prefix,
                                         std::string_view fingerprint);
    static std::string cargo_toml(std::string_view name, std::string_view core_package);
};

// The stems of the library's fixed entry points (lifecycle, error, buffer,
// snapshot and completion registration), and the names of its private items,
// for the symbol check.
const std::vector<std::string>& spine_stems();
const std::vector<std::string>& private_item_names();

}  // namespace brintdb::codegen::ffi
