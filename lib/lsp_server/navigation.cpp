#include <lsp_server/navigation.hpp>

#include <lsp_server/text.hpp>
#include <validation/unicode.hpp>

namespace brintdb::lsp_server {

namespace {

namespace unicode = validation::unicode;

// The character that ends just before byte `at`.
char32_t character_before(std::string_view line, size_t at) {
    size_t start = at - 1;
    while (start > 0 && at - start < 4 && (static_cast<unsigned char>(line[start]) & 0xC0) == 0x80) --start;
    size_t length = 1;
    const char32_t c = unicode::decode_one(line, start, length);
    return start + length == at ? c : U'\uFFFD';
}

bool is_whole_occurrence(std::string_view line, size_t at, size_t size) {
    if (at > 0 && is_identifier_char(character_before(line, at))) return false;
    if (at + size < line.size()) {
        size_t length = 1;
        if (is_identifier_char(unicode::decode_one(line, at + size, length))) return false;
    }
    return true;
}

// The recorded position of the first item called `name`, if it has one.
template <class T>
std::optional<validation::Position> position_of_first(const std::vector<T>& items, std::string_view name) {
    for (const auto& item : items) {
        if (item.name == name) return item.position;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> word_at_position(std::string_view text, uint32_t line, uint32_t character) {
    const auto row = line_at(text, line);
    if (!row) return std::nullopt;
    const std::vector<char32_t> chars = characters(*row);
    if (character > chars.size()) return std::nullopt;
    size_t start = character;
    while (start > 0 && is_identifier_char(chars[start - 1])) --start;
    size_t end = character;
    while (end < chars.size() && is_identifier_char(chars[end])) ++end;
    if (start == end) return std::nullopt;
    return to_utf8(chars.data() + start, chars.data() + end);
}

std::optional<Range> definition_range(const parser::ast::Schema& schema, std::string_view word) {
    // A name without a recorded position leads on to the next kind.
    std::optional<validation::Position> found = position_of_first(schema.models, word);
    if (!found) found = position_of_first(schema.structs, word);
    if (!found) found = position_of_first(schema.enums, word);
    if (!found) return std::nullopt;
    const uint32_t line = clamp_u32(found->line == 0 ? 0 : found->line - 1);
    const uint32_t start = clamp_u32(found->column == 0 ? 0 : found->column - 1);
    const uint32_t end = clamp_u32(uint64_t{start} + character_count(word));
    return Range{{line, start}, {line, end}};
}

std::vector<TextEdit> rename_edits(std::string_view text, std::string_view word, const std::string& new_name) {
    // One substring search over the whole text. A word holds no line end,
    // so an occurrence never spans lines, and a line end on either side is
    // as good a boundary as the line's start or end.
    std::vector<TextEdit> edits;
    if (word.empty()) return edits;
    const uint64_t word_chars = character_count(word);
    uint64_t line = 0;
    size_t line_start = 0;
    size_t counted_to = 0;  // line feeds before here are in `line`
    for (size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + word.size())) {
        if (!is_whole_occurrence(text, at, word.size())) continue;
        const std::string_view passed = text.substr(counted_to, at - counted_to);
        if (const uint64_t feeds = count_line_feeds(passed); feeds > 0) {
            line += feeds;
            line_start = counted_to + passed.rfind('\n') + 1;
        }
        counted_to = at;
        const uint64_t start = character_count(text.substr(line_start, at - line_start));
        const auto row = clamp_u32(line);
        edits.push_back({{{row, clamp_u32(start)}, {row, clamp_u32(start + word_chars)}}, new_name});
    }
    return edits;
}

}  // namespace brintdb::lsp_server
