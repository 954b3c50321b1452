// Any byte string must give tokens or a lexer message, and then a tree with
// diagnostics (recovering) or a tree or one error (strict): never a crash,
// a hang or a sanitizer report. The recovering parse must also keep its
// promise of diagnostics sorted by position.
#include <parser/parser.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view source(reinterpret_cast<const char*>(data), size);
    auto recovering = brintdb::parser::Parser::create(source);
    if (!recovering) return 0;
    auto result = recovering->parse_recover();
    bool seen_unpositioned = false;
    uint64_t last_line = 0;
    uint64_t last_column = 0;
    for (const auto& diagnostic : result.diagnostics) {
        if (!diagnostic.position) {
            seen_unpositioned = true;
            continue;
        }
        const auto [line, column] = std::pair{diagnostic.position->line, diagnostic.position->column};
        if (seen_unpositioned || line < last_line || (line == last_line && column < last_column)) std::abort();
        last_line = line;
        last_column = column;
        (void)diagnostic.display();
    }
    (void)result.schema.detect_many_to_many_relations();
    auto strict = brintdb::parser::Parser::create(source);
    if (auto schema = strict->parse()) (void)brintdb::parser::ast::debug_text(*schema);
    return 0;
}
