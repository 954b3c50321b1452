/*
 * Builds the flag, option and positional descriptions that command definitions are made of, and
 * finds subcommands by name.
 */
#include "brintdb/cli/spec.hpp"

#include <algorithm>
#include <cctype>

namespace brintdb::cli {
namespace {

std::string upper(std::string_view id) {
    std::string out(id);
    // The unsigned char parameter matters: toupper is undefined for negative values, which a plain
    // char may hold.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::toupper(c); });
    return out;
}

}  // namespace

std::string Arg::long_name() const {
    std::string out = "--" + id;
    std::replace(out.begin() + 2, out.end(), '_', '-');
    return out;
}

Arg flag(std::string id, std::string help) {
    Arg arg;
    arg.kind = ArgKind::Flag;
    arg.id = std::move(id);
    arg.help = std::move(help);
    return arg;
}

Arg option(std::string id, std::string help) {
    Arg arg;
    arg.kind = ArgKind::Option;
    // Must run before id is moved from on the next line; "page_size" becomes "PAGE_SIZE".
    arg.value_name = upper(id);
    arg.id = std::move(id);
    arg.help = std::move(help);
    return arg;
}

Arg positional(std::string id, std::string help) {
    Arg arg;
    arg.kind = ArgKind::Positional;
    arg.has_long = false;
    arg.value_name = upper(id);
    arg.id = std::move(id);
    arg.help = std::move(help);
    return arg;
}

// Matches the exact name, case included. The pointer leads into the subcommands vector, so
// changing that vector can invalidate it.
const Command* Command::find_subcommand(std::string_view word) const {
    for (const auto& sub : subcommands) {
        if (sub.name == word) return &sub;
    }
    return nullptr;
}

}  // namespace brintdb::cli
