#pragma once

// Reads a command line against a declarative definition (spec.hpp).

#include <expected>
#include <string>
#include <vector>

#include "brintdb/cli/matches.hpp"
#include "brintdb/cli/spec.hpp"

namespace brintdb::cli {

// The parser's answer when there is nothing to run: a help page, the
// version line or an argument error, with the stream and exit status.
struct Exit {
    int status = 0;
    std::string out;  // written to standard output
    std::string err;  // written to standard error
};

// Parses `args` (argv without the program path) against `root`.
std::expected<Matches, Exit> parse(const Command& root, const std::vector<std::string>& args);

// An argument error found after parsing (by the record conversion), rendered
// like the parser's own errors: status 2, message and usage on stderr.
Exit argument_error(const Command& root, const std::string& message);

// The help page of the command reached by `path` (names below the root).
// The long page shows long help and long about texts where they exist.
std::string render_help(const Command& root, const std::vector<std::string>& path, bool long_page);

}  // namespace brintdb::cli
