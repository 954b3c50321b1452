/*
 * Composes each message as one string and sends it to standard output or standard error, gated by
 * a process-wide level. Most message functions check the level, paint the symbol and go through
 * write_line to write_text, which alone touches the stream. The level starts at normal, so
 * set_verbosity has to run before the first message it should affect. The colour choice is cached,
 * so later changes to the environment have no effect.
 */
#include "brintdb/ui.hpp"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include <unistd.h>

namespace brintdb::ui {
namespace {

std::uint8_t g_level = kNormal;
std::optional<bool> g_colour;

constexpr std::string_view kBoldBlue = "\x1b[1;34m";
constexpr std::string_view kBoldGreen = "\x1b[1;32m";
constexpr std::string_view kBoldYellow = "\x1b[1;33m";
constexpr std::string_view kBoldRed = "\x1b[1;31m";
constexpr std::string_view kBold = "\x1b[1m";
constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kReset = "\x1b[0m";

// The first matching rule wins. CLICOLOR_FORCE set to anything but "0", even to nothing, beats
// NO_COLOR, so having both set to 1 gives colour. NO_COLOR counts by presence alone.
bool decide_colour() {
    const char* force = std::getenv("CLICOLOR_FORCE");
    if (force != nullptr && std::string_view(force) != "0") return true;
    if (std::getenv("NO_COLOR") != nullptr) return false;
    const char* clicolor = std::getenv("CLICOLOR");
    if (clicolor != nullptr && std::string_view(clicolor) == "0") return false;
    // The state of standard output also decides the colour of messages written to standard error.
    return isatty(STDOUT_FILENO) == 1;
}

std::string paint(std::string_view style, std::string_view text) {
    if (!colour_enabled()) return std::string(text);
    std::string out;
    out.reserve(style.size() + text.size() + kReset.size());
    out.append(style).append(text).append(kReset);
    return out;
}

// One complete line per call, flushed, so stdout and stderr interleave in order.
void write_text(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

void write_line(std::FILE* stream, std::string_view symbol, std::string_view text) {
    std::string out;
    // The 2 covers the space and the newline.
    out.reserve(symbol.size() + text.size() + 2);
    out.append(symbol).append(" ").append(text).append("\n");
    write_text(stream, out);
}

bool shown() { return g_level >= kNormal; }

}  // namespace

void set_verbosity(bool verbose, bool quiet) {
    g_level = quiet ? kQuiet : static_cast<std::uint8_t>(kNormal + (verbose ? 1 : 0));
}

std::uint8_t verbosity() { return g_level; }
bool is_quiet() { return g_level == kQuiet; }

bool colour_enabled() {
    if (!g_colour) g_colour = decide_colour();
    return *g_colour;
}

std::string bold(std::string_view text) { return paint(kBold, text); }

void info(std::string_view text) {
    if (shown()) write_line(stdout, paint(kBoldBlue, "ℹ"), text);
}

void success(std::string_view text) {
    if (shown()) write_line(stdout, paint(kBoldGreen, "✓"), text);
}

void warning(std::string_view text) {
    if (shown()) write_line(stdout, paint(kBoldYellow, "⚠"), text);
}

void error(std::string_view text) { write_line(stderr, paint(kBoldRed, "✗"), text); }

void warning_diagnostic(std::string_view text) { write_line(stderr, paint(kBoldYellow, "⚠"), text); }

void detail(std::string_view text) {
    // Symbol and text are painted separately because paint ends with a reset, which would leave
    // the text undimmed.
    if (g_level >= kVerbose) write_line(stdout, paint(kDim, "·"), paint(kDim, text));
}

void step(std::string_view symbol, std::string_view text) {
    if (shown()) write_line(stdout, symbol, text);
}

void line(std::string_view text) {
    if (shown()) write_text(stdout, std::string(text) + "\n");
}

void raw(std::string_view text) {
    // Adds no newline, unlike line(), so the caller supplies its own.
    if (shown()) write_text(stdout, text);
}

}  // namespace brintdb::ui
