#pragma once

#include <string>
#include <string_view>

#include "brintdb/error.hpp"

namespace brintdb::commands {

// What a command answers until its handler is built: never a silent success.
inline CliError not_available(std::string_view command) {
    return CliError::Message("`brintdb " + std::string(command) + "` is not available in this build");
}

}  // namespace brintdb::commands
