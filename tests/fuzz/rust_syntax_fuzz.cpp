// Lexes, parses and prints arbitrary bytes. Nothing may crash, whatever
// parses must print to a text that parses again and prints to itself, and
// printing part by part (format_source) must give the whole tree's bytes and
// errors (parse_file, print_file).
#include <codegen/support/rust_syntax/lexer.hpp>
#include <codegen/support/rust_syntax/parser.hpp>
#include <codegen/support/rust_syntax/printer.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace brintdb::codegen::rust_syntax;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    (void)lex(text);
    auto printed = format_source(text);
    auto tree = parse_file(text);
    if (printed.has_value() != tree.has_value() ||
        (!printed && printed.error().message() != tree.error().message())) {
        std::fprintf(stderr, "part by part and whole tree disagree on whether or how the text fails\n");
        std::abort();
    }
    if (!printed) return 0;
    if (print_file(*tree) != *printed) {
        std::fprintf(stderr, "part by part differs from the whole tree\n--- part by part ---\n%s\n", printed->c_str());
        std::abort();
    }
    auto again = format_source(*printed);
    if (!again) {
        std::fprintf(stderr, "printed text does not parse: %s\n--- printed ---\n%s\n", again.error().message().c_str(),
                     printed->c_str());
        std::abort();
    }
    if (*again != *printed) {
        std::fprintf(stderr, "printing is not idempotent\n--- first ---\n%s\n--- second ---\n%s\n", printed->c_str(),
                     again->c_str());
        std::abort();
    }
    return 0;
}
