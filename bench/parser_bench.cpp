// Lex + parse + validate of a generated schema: 2,000 models of 20 fields
// (about 2 MB), and ten times that to show the cost grows linearly. The
// bytes/second counter is the throughput; the target is 50 MB/s on one core.
#include "generated_schema.hpp"

#include <parser/parser.hpp>

#include <benchmark/benchmark.h>

#include <string>

namespace {

void parse_and_validate(benchmark::State& state) {
    const std::string source = brintdb::bench::generate_schema(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto parser = brintdb::parser::Parser::create(source);
        if (!parser) {
            state.SkipWithError(parser.error().c_str());
            return;
        }
        auto result = parser->parse_recover();
        if (!result.diagnostics.empty()) {
            state.SkipWithError(result.diagnostics.front().display().c_str());
            return;
        }
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(source.size()));
    state.counters["input_MB"] = static_cast<double>(source.size()) / 1e6;
}

}  // namespace

BENCHMARK(parse_and_validate)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();
