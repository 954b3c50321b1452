// Any argument vector must end in a record, a help page, the version line
// or an argument error — never a crash. The input's NUL bytes separate the
// arguments, as the operating system would have handed them over.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "brintdb/cli/parser.hpp"
#include "brintdb/definition.hpp"
#include "brintdb/record.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> args;
    std::string current;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    if (!current.empty() || size == 0) args.push_back(current);
    if (size == 0) args.clear();

    static const brintdb::cli::Command definition = brintdb::build_definition();
    auto matches = brintdb::cli::parse(definition, args);
    if (!matches) {
        // Help and version exit 0 with text on stdout; errors exit 2 on stderr.
        const auto& exit = matches.error();
        if (exit.status != 0 && exit.status != 2) __builtin_trap();
        return 0;
    }
    auto record = brintdb::to_record(std::move(*matches));
    // A successful parse always converts: the definitions require what the record needs.
    if (!record) __builtin_trap();
    return 0;
}
