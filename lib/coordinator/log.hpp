#pragma once

// The coordinator's diagnostic records: a level, a target naming the module
// and a message. Records go nowhere until a program installs a sink; the
// `brintdb` program installs none. Tests install one to see them.

#include <functional>
#include <string>
#include <string_view>

namespace brintdb::coordinator::log {

enum class Level { Info, Warning };

inline constexpr std::string_view kServerTarget = "brintdb_coordinator::server";

using Sink = std::function<void(Level, std::string_view target, std::string_view message)>;

// Replaces the sink; an empty function removes it.
void set_sink(Sink sink);

void write(Level level, std::string_view target, const std::string& message);

inline void info(const std::string& message) { write(Level::Info, kServerTarget, message); }
inline void warn(const std::string& message) { write(Level::Warning, kServerTarget, message); }

}  // namespace brintdb::coordinator::log
