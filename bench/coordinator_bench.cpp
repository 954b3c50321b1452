// Acknowledged commits per second with 1, 4 and 16 writer connections, each
// commit one turn (RequestTurn, Grant, Committed with one 64-byte row, Ack),
// under the `never` and `always` fsync policies. Writers are threads of this
// process, each on its own connection over a Unix socket in /tmp.

#include <benchmark/benchmark.h>

#include "coordinator/server.hpp"
#include "test_client.hpp"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace {

using namespace brintdb::coordinator;
namespace fs = std::filesystem;

struct ScratchDir {
    fs::path path;
    ScratchDir() {
        std::string pattern = (fs::temp_directory_path() / "brintdb-bench-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~ScratchDir() { fs::remove_all(path); }
};

void commits(benchmark::State& state, FsyncPolicy policy) {
    const int writers = static_cast<int>(state.range(0));
    const int per_writer = static_cast<int>(state.range(1));
    ScratchDir dir;
    CoordinatorConfig config;
    config.fsync = policy;
    auto opened = Coordinator::open_with_config(dir.path, dir.path / kSocketFileName, config);
    if (!opened) {
        state.SkipWithError(opened.error().text().c_str());
        return;
    }
    std::shared_ptr<Coordinator> coordinator = *opened;
    std::thread loop([&] { (void)coordinator->run(); });

    std::atomic<long> acked{0};
    std::atomic<bool> failed{false};
    std::atomic<std::uint64_t> next_key{0};  // keys never repeat, so no write set conflicts
    for (auto _ : state) {
        std::vector<std::thread> threads;
        for (int w = 0; w < writers; ++w) {
            threads.emplace_back([&] {
                testing::Client client(dir.path / kSocketFileName);
                const std::string row(64, 'r');
                for (int i = 0; i < per_writer; ++i) {
                    auto grant = client.request_turn({std::to_string(next_key++)}, 0, 30'000);
                    if (!grant || (*grant)["type"] != "Grant") {
                        failed = true;
                        return;
                    }
                    auto ack = client.commit((*grant)["turn_id"], {{"bench", static_cast<std::uint64_t>(i), 0, row}});
                    if (!ack || (*ack)["type"] != "Ack") {
                        failed = true;
                        return;
                    }
                    ++acked;
                }
            });
        }
        for (auto& t : threads) t.join();
    }
    coordinator->shutdown();
    loop.join();
    if (failed) state.SkipWithError("a writer was refused");
    state.SetItemsProcessed(acked.load());
    state.counters["commits_per_s"] = benchmark::Counter(static_cast<double>(acked.load()), benchmark::Counter::kIsRate);
}

void BM_CommitsNever(benchmark::State& state) { commits(state, FsyncPolicy::never()); }
void BM_CommitsAlways(benchmark::State& state) { commits(state, FsyncPolicy::always()); }

// Arguments: writer connections, commits per writer per iteration.
BENCHMARK(BM_CommitsNever)->Args({1, 400})->Args({4, 100})->Args({16, 25})->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CommitsAlways)->Args({1, 100})->Args({4, 25})->Args({16, 8})->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
