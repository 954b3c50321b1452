/*
 * Prints a wrongly typed read of a parsed argument to stderr and aborts, so control never returns.
 */
#include "brintdb/cli/matches.hpp"

#include <cstdio>
#include <cstdlib>

namespace brintdb::cli {

void type_mismatch(const std::string& id, const char* wanted) {
    std::fprintf(stderr, "Mismatch between definition and access of `%s`. Could not downcast to %s\n", id.c_str(),
                 wanted);
    std::abort();
}

}  // namespace brintdb::cli
