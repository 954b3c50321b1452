#pragma once

// The offline migration transformer: the plan that `migrate build` fills
// from the recorded lineage, and the generator that turns it into a cargo
// package with one database core per schema version, one hop function per
// version step, the replay `run`, the escape runtime for TypeScript and
// Python transforms, and `main`.

#include <codegen/generated_code.hpp>
#include <codegen/migrate/package.hpp>
#include <parser/ast.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brintdb::codegen::transform {

using TransformPackage = GeneratedPackage;

// How one model's rows are rewritten in one hop. Every list keeps its order;
// the statements run renames, copies, fill_copies, removals, fills, inserts.
struct ModelRowPlan {
    std::string model;         // name in the destination version
    std::string source_model;  // name in the origin version (the old name of a renamed model)
    std::vector<std::pair<std::string, std::string>> renames;  // (old, new)
    std::vector<std::string> removals;
    std::vector<std::pair<std::string, std::string>> inserts;  // (field, JSON text), set in every row
    std::vector<std::pair<std::string, std::string>> copies;   // (source, target), into every row with the source
    // (source, target), only where the target is absent or null: a copy
    // answer for a field that becomes required must not overwrite values.
    std::vector<std::pair<std::string, std::string>> fill_copies;
    std::vector<std::pair<std::string, std::string>> fills;  // (field, JSON text), where absent or null

    bool operator==(const ModelRowPlan&) const = default;
};

// One version step.
struct TransformHop {
    std::string id;                   // the recording migration's id; names `authored_{id}`
    std::vector<ModelRowPlan> models;  // ordered by `model`, at most one per model
    std::optional<std::string> authored_body;   // the Rust transform body, written byte for byte
    std::optional<std::string> escape_program;  // interpreter of a TypeScript or Python transform
    std::vector<std::string> escape_args;
    std::uint32_t from = 0;
    std::uint32_t to = 0;

    bool operator==(const TransformHop&) const = default;
};

// One version of the range; the schema is borrowed from the plan's builder.
struct VersionSchema {
    const parser::ast::Schema* schema = nullptr;
    std::uint32_t version = 0;
};

struct TransformPlan {
    std::vector<VersionSchema> schemas;  // origin first, destination last
    std::vector<TransformHop> hops;      // replay order
};

struct TransformGenerator {
    // Checks the plan, then emits the cores (default settings, engine
    // generation 2), the authored modules, `src/main.rs` and the manifest.
    // Every core gets the default settings, whatever the project configures;
    // the calling thread's rust::GEN_CONFIG holds them afterwards.
    static std::expected<TransformPackage, CodegenError> generate(const TransformPlan& plan,
                                                                  std::string_view package_name);
};

// `src/main.rs`, parsed and printed as one file.
std::expected<std::string, CodegenError> emit_main_rs(const TransformPlan& plan);

// The replay `run` over the hops (at least one).
std::string emit_run_fn(const std::vector<TransformHop>& hops);

// The manifest of a transformer package named `package_name`.
std::string transformer_manifest(std::string_view package_name);

}  // namespace brintdb::codegen::transform
