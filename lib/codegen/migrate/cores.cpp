#include <codegen/migrate/cores.hpp>

#include <codegen/rust/database_emitter.hpp>
#include <codegen/rust/gen_config_slot.hpp>

#include <exception>
#include <system_error>
#include <thread>

namespace brintdb::codegen::migrate_cores {

// The cores share nothing but their inputs, and the settings slot is per
// thread, so each is emitted on a thread of its own: a package of several
// versions then costs about as much as its largest core.
std::vector<std::expected<std::string, CodegenError>> emit_cores(const std::vector<CoreRequest>& requests) {
    std::vector<std::expected<std::string, CodegenError>> results(requests.size(), std::string());
    std::vector<std::exception_ptr> failures(requests.size());
    const auto emit_one = [&](std::size_t i) {
        try {
            rust::GEN_CONFIG = GenConfig{};
            const CoreRequest& request = requests[i];
            results[i] = rust::emit_database(*request.schema, request.schema_version, request.engine_generation,
                                             GenConfig{});
        } catch (...) {
            failures[i] = std::current_exception();
        }
    };
    {
        std::vector<std::jthread> workers;
        std::size_t started = 0;
        try {
            for (; started < requests.size(); ++started) workers.emplace_back(emit_one, started);
        } catch (const std::system_error&) {
            // No room for another thread: this one emits the rest.
        }
        for (std::size_t i = started; i < requests.size(); ++i) emit_one(i);
    }
    rust::GEN_CONFIG = GenConfig{};
    for (const auto& failure : failures)
        if (failure) std::rethrow_exception(failure);
    return results;
}

}  // namespace brintdb::codegen::migrate_cores
