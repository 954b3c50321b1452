// Any bytes given as a `brintdb.toml` must give a record or a refusal, and a
// refusal's report must be well-formed text; never a crash.

#include "brintdb/config/reader.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto config = brintdb::config::parse_config(text, "brintdb.toml");
    if (config) {
        (void)config->gen_config();
        (void)config->resolved_targets();
        (void)config->auth.env_exports();
    } else if (config.error().text().empty()) {
        std::abort();
    }
    return 0;
}
