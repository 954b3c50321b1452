#pragma once

// The database cores of a migration package, emitted side by side.

#include <codegen/generated_code.hpp>
#include <parser/ast.hpp>

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace brintdb::codegen::migrate_cores {

struct CoreRequest {
    const parser::ast::Schema* schema = nullptr;
    std::uint32_t schema_version = 0;
    std::uint32_t engine_generation = 0;
};

// One result per request, in request order. Every core is emitted with the
// default settings, whatever the calling thread's slot held; the calling
// thread's slot holds the defaults afterwards.
std::vector<std::expected<std::string, CodegenError>> emit_cores(const std::vector<CoreRequest>& requests);

}  // namespace brintdb::codegen::migrate_cores
