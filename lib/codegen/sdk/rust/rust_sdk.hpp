#pragma once

// `src/lib.rs` of the Rust REST client SDK: record, create-input and
// projection structs and an async reqwest client, parsed and pretty-printed.

#include <codegen/generated_code.hpp>
#include <parser/ast.hpp>

#include <expected>
#include <string>
#include <utility>

namespace brintdb::codegen::rust_sdk {

using parser::ast::FieldType;
using parser::ast::Schema;

std::expected<GeneratedCode, CodegenError> generate(const Schema& schema);

// (JSON fallback, Rust type) of a field type, nullable layers looked through.
// The fallback `serde_json::Value` already admits null and is never wrapped.
std::pair<bool, std::string> rust_type(const Schema& schema, const FieldType& type);

}  // namespace brintdb::codegen::rust_sdk
