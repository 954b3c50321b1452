// The language server's own costs on the parser benchmark's schema, without
// the pipes: decoding a full-text change message, analysing and storing the
// text (to compare with lex + parse + validation alone in bench_parser), and
// rename's scan against a plain substring count over the same text.
#include "generated_schema.hpp"

#include <lsp_server/backend.hpp>
#include <lsp_server/navigation.hpp>
#include <lsp_server/utf16.hpp>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <string>

namespace {

using namespace brintdb::lsp_server;

// Stands in for the editor and drops what the backend sends. Handing the diagnostics pointer to
// DoNotOptimize keeps the compiler from discarding the work that produced them.
class NullClient final : public Client {
public:
    void publish_diagnostics(const std::string&, std::vector<Diagnostic> diagnostics, int32_t) override {
        benchmark::DoNotOptimize(diagnostics.data());
    }
    void log_message(std::string) override {}
};

// Call this after the timing loop, when the iteration count is final. The total is iterations
// times size, from which the library derives bytes per second.
void set_bytes(benchmark::State& state, size_t size) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
    state.counters["input_MB"] = static_cast<double>(size) / 1e6;
}

void decode_change_message(benchmark::State& state) {
    const std::string text = brintdb::bench::generate_schema(static_cast<int>(state.range(0)));
    // The message is built once, outside the loop, so only decoding is timed.
    const std::string body = nlohmann::json{{"jsonrpc", "2.0"},
                                            {"method", "textDocument/didChange"},
                                            {"params",
                                             {{"textDocument", {{"uri", "file:///s.brint"}, {"version", 2}}},
                                              {"contentChanges", {{{"text", text}}}}}}}
                                 .dump();
    // The last argument turns exceptions off: malformed input would give a discarded value instead
    // of a throw.
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(body, nullptr, false));
    // The rate counts the schema text and not the longer escaped message, which keeps it
    // comparable with the other benchmarks.
    set_bytes(state, text.size());
}

void analyse_and_store(benchmark::State& state) {
    const std::string text = brintdb::bench::generate_schema(static_cast<int>(state.range(0)));
    NullClient client;
    Utf16Codec codec;
    // The client and codec are declared first, so they are destroyed after the backend that was
    // given them.
    Backend backend(client, codec);
    int32_t version = 0;
    // One backend serves all passes under the same URI, and the rising version makes each change
    // newer than the last.
    for (auto _ : state) backend.on_change("file:///s.brint", text, ++version);
    set_bytes(state, text.size());
}

void rename_scan(benchmark::State& state) {
    const std::string text = brintdb::bench::generate_schema(static_cast<int>(state.range(0)));
    // The name exists only with more than 1000 models, which both registered sizes satisfy.
    for (auto _ : state) benchmark::DoNotOptimize(rename_edits(text, "Entity1000", "Renamed"));
    set_bytes(state, text.size());
}

// The baseline for rename_scan: it finds the bytes without regard to token boundaries. At both
// sizes there are three hits, the declaration of Entity1000 and the two references from
// Entity1001.
void substring_count(benchmark::State& state) {
    const std::string text = brintdb::bench::generate_schema(static_cast<int>(state.range(0)));
    const std::string_view haystack = text;
    for (auto _ : state) {
        size_t count = 0;
        for (size_t at = haystack.find("Entity1000"); at != std::string_view::npos;
             at = haystack.find("Entity1000", at + 10)) {
            ++count;
        }
        benchmark::DoNotOptimize(count);
    }
    set_bytes(state, text.size());
}

}  // namespace

// The second size is four times the first, so a linear cost shows as a steady byte rate.
BENCHMARK(decode_change_message)->Arg(2000)->Arg(8000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(analyse_and_store)->Arg(2000)->Arg(8000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(rename_scan)->Arg(2000)->Arg(8000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(substring_count)->Arg(2000)->Arg(8000)->Unit(benchmark::kMillisecond)->UseRealTime();
