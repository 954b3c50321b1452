#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "brintdb/error.hpp"

namespace brintdb::commands::dev {

// What the dispatcher hands to `dev` after its preparation chain.
struct DevRequest {
    std::string schema;  // the schema path found, as text
    std::optional<std::string> output;
    std::uint64_t debounce = 200;
    bool clear = true;
};

CliResult<> run(DevRequest request);

}  // namespace brintdb::commands::dev
