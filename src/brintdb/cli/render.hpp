#pragma once

// Text pieces shared by the help pages and the parser's error messages.

#include <string>
#include <vector>

#include "brintdb/cli/spec.hpp"

namespace brintdb::cli {

// The commands from the root down to the one a page or error is about.
using CommandPath = std::vector<const Command*>;

// "--schema <SCHEMA>", "--json", "<DIR>", "[ARGS]..." as errors and usage show it.
std::string arg_display(const Arg& arg);

// "brintdb migrate create [OPTIONS] --schema <SCHEMA> <DESCRIPTION>"
std::string usage_line(const CommandPath& path);

std::string help_page(const CommandPath& path, bool long_page);

// "error: {message}\n\nUsage: {usage}\n\nFor more information, try '--help'.\n"
std::string error_text(const CommandPath& path, const std::string& message);

// The `help` subcommand that the program and every command with subcommands get.
inline constexpr const char* kHelpCommandAbout = "Print this message or the help of the given subcommand(s)";

}  // namespace brintdb::cli
