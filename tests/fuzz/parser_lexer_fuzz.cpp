// The lexer alone: any byte string gives tokens up to Eof or one message,
// and the plain, positioned and compact tokenizations agree.
#include <parser/lexer.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view source(reinterpret_cast<const char*>(data), size);
    using brintdb::parser::lexer::Lexer;
    auto plain = Lexer(source).tokenize();
    auto positioned = Lexer(source).tokenize_with_pos();
    auto compact = Lexer(source).tokenize_list();
    if (plain.has_value() != positioned.has_value() || plain.has_value() != compact.has_value()) std::abort();
    if (!plain) {
        if (plain.error() != positioned.error() || plain.error() != compact.error()) std::abort();
        return 0;
    }
    if (plain->size() != positioned->size() || plain->size() != compact->size() || plain->empty()) std::abort();
    for (size_t i = 0; i < plain->size(); ++i) {
        if (!((*plain)[i] == (*positioned)[i].token) || !(compact->token(i) == (*plain)[i])) std::abort();
        if (compact->line(i) != (*positioned)[i].line || compact->column(i) != (*positioned)[i].column) std::abort();
        (void)(*plain)[i].debug_text();
    }
    return 0;
}
