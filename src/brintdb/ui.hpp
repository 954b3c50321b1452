#pragma once

// Human-readable status output with one process-wide verbosity level.
// Every kind of message has a fixed symbol, colour and stream, so every
// command looks alike under --quiet, --verbose and the machine modes.

#include <cstdint>
#include <string>
#include <string_view>

namespace brintdb::ui {

inline constexpr std::uint8_t kQuiet = 0;
inline constexpr std::uint8_t kNormal = 1;
inline constexpr std::uint8_t kVerbose = 2;

// Quiet wins over verbose: 0 when quiet, else 1, plus 1 when verbose.
void set_verbosity(bool verbose, bool quiet);
std::uint8_t verbosity();
bool is_quiet();

void info(std::string_view text);
void success(std::string_view text);
void warning(std::string_view text);
// Standard error, shown even when quiet.
void error(std::string_view text);
// A schema warning: standard error, shown even when quiet.
void warning_diagnostic(std::string_view text);
// Verbose level only; symbol and text dimmed.
void detail(std::string_view text);
// A command's banner line: the caller's symbol and the text, uncoloured.
void step(std::string_view symbol, std::string_view text);
void line(std::string_view text);

// Writes text to standard output unless quiet: banners and blank lines of
// commands that print outside the message kinds above.
void raw(std::string_view text);

// Whether ANSI colour is used; decided on first use and kept.
bool colour_enabled();

// Wraps text in the escape sequence when colour is on.
std::string bold(std::string_view text);

}  // namespace brintdb::ui
