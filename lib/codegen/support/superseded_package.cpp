/*
 * Puts a package name into a fixed Rust source text whose `compile_error!` stops a build that
 * still compiles it.
 */
#include <codegen/support/superseded_package.hpp>

#include <fmt/format.h>

namespace brintdb::codegen {

namespace {

// An fmt pattern: both `{0}` take the same argument, and a literal brace added to the text must be
// doubled.
constexpr std::string_view kSupersededNotice = R"~(// Superseded by BrintDB. This file is NO LONGER GENERATED here.
//
// BrintDB now owns the build: the `{0}` package is emitted into, and
// compiled from, the BrintDB build cache instead of this directory. Nothing
// regenerates this copy, so leaving it compilable would let a build keep
// succeeding against a database that no longer tracks your schema.
//
//   brintdb build                     # compile the current packages
//   brintdb build --report -          # where every artifact landed
//
// Delete this directory once nothing reads it. BrintDB will not delete it
// for you, and it has left every file it did not generate untouched.
compile_error!("BrintDB no longer generates the `{0}` package here — it moved into the BrintDB build cache. Run `brintdb build`.");
)~";

}  // namespace

std::string superseded_package_notice(std::string_view package) {
    // `fmt::runtime` leaves the pattern to be parsed at run time, so a malformed one throws here.
    return fmt::format(fmt::runtime(kSupersededNotice), package);
}

}  // namespace brintdb::codegen
