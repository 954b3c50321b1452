#include <malloc.h>

#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "brintdb/cli/parser.hpp"
#include "brintdb/definition.hpp"
#include "brintdb/dispatch.hpp"
#include "brintdb/record.hpp"

#include <codegen/support/template/template.hpp>

namespace {

int print_exit(const brintdb::cli::Exit& exit) {
    std::fwrite(exit.out.data(), 1, exit.out.size(), stdout);
    std::fwrite(exit.err.data(), 1, exit.err.size(), stderr);
    return exit.status;
}

}  // namespace

int main(int argc, char** argv) {
    // Large buffers (a syntax tree, a generated file) get pages of their own
    // that go back when freed. Left to itself the allocator serves them from
    // the heap once a first one is freed and keeps their pages, so the peak
    // of each step of a large generate stays held through the next.
    ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    ::mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
    // Arguments stay as the operating system's bytes; text options check UTF-8 themselves.
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);

    auto matches = brintdb::cli::parse(brintdb::build_definition(), args);
    if (!matches) return print_exit(matches.error());

    auto cli = brintdb::to_record(std::move(*matches));
    if (!cli) return print_exit(brintdb::cli::argument_error(brintdb::build_definition(), cli.error()));

    // Running out of memory (a schema far too large for this machine) ends
    // with a message and a status, not an abort.
    brintdb::CliResult<> outcome;
    try {
        outcome = brintdb::run(std::move(*cli));
    } catch (const brintdb::codegen::support::TemplateFailure& failure) {
        // An emitter whose entry has no error result: still a clear error.
        outcome = brintdb::fail(brintdb::CliError::Codegen(failure.error().display()));
    } catch (const std::bad_alloc&) {
        outcome = brintdb::fail(brintdb::CliError::Other(
            "out of memory: the work did not fit in this machine's memory; nothing more was written"));
    }
    if (!outcome) {
        std::string line = "error: " + outcome.error().display() + "\n";
        std::fflush(stdout);
        std::fwrite(line.data(), 1, line.size(), stderr);
        return outcome.error().exit_code();
    }
    return 0;
}
