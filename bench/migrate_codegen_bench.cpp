// Generation of the migration packages, cargo excluded: a transformer of 5
// hops over a 200-model schema (six version cores, five hop functions; the
// target is under 2 s), and the engine hop of the same schema.
#include <codegen/migrate/engine.hpp>
#include <codegen/migrate/transform.hpp>
#include <parser/parser.hpp>

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <string>

namespace {

using namespace brintdb;

// The shape of the codegen_200 schema: a unique code, an indexed number, an
// enum, an optional text, a decimal, a timestamp and a reference back.
std::string schema_text(int models) {
    std::string out = "enum Level { Low, Mid, High }\n";
    for (int m = 1; m <= models; ++m) {
        out += fmt::format(
            "\nModel{} {{\n    id: +u64\n    code: &string(32)\n    rank: ^i64\n    level: Level\n"
            "    note: string?\n    price: decimal\n    seen_at: timestamp(ms)\n",
            m);
        if (m > 1) out += fmt::format("    previous: ?Model{} @on_delete(set_null)\n", m - 1);
        out += "}\n";
    }
    return out;
}

parser::ast::Schema parse(const std::string& text) {
    auto parser = parser::Parser::new_with_validation(text, false);
    if (!parser) return {};
    auto schema = parser->parse_unvalidated();
    return schema ? *schema : parser::ast::Schema{};
}

void BM_TransformerFiveHops(benchmark::State& state) {
    const auto schema = parse(schema_text(200));
    codegen::transform::TransformPlan plan;
    for (std::uint32_t v = 1; v <= 6; ++v) plan.schemas.push_back({&schema, v});
    for (std::uint32_t v = 1; v <= 5; ++v) {
        codegen::transform::TransformHop hop;
        hop.id = fmt::format("2024010100000{}", v);
        hop.from = v;
        hop.to = v + 1;
        plan.hops.push_back(hop);
    }
    for (auto _ : state) {
        auto package = codegen::transform::TransformGenerator::generate(plan, "bench-transform-1-6");
        if (!package) state.SkipWithError(package.error().message.c_str());
        benchmark::DoNotOptimize(package);
    }
}
BENCHMARK(BM_TransformerFiveHops)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_EngineHop(benchmark::State& state) {
    const auto schema = parse(schema_text(200));
    for (auto _ : state) {
        auto package = codegen::engine::EngineMigrationGenerator{schema, 1, 1, 2}.generate("bench-engine-1-2");
        if (!package) state.SkipWithError(package.error().message.c_str());
        benchmark::DoNotOptimize(package);
    }
}
BENCHMARK(BM_EngineHop)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
