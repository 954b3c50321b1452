/*
 * Counts lines of generated text and turns a generator error into a prefixed message.
 */
#include <codegen/generated_code.hpp>

#include <algorithm>

namespace brintdb::codegen {

std::size_t line_count(std::string_view text) {
    const auto feeds = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    // "a\nb" has one feed and an open last line, giving 2; "a\n" gives 1 and empty text 0.
    const bool open_last_line = !text.empty() && text.back() != '\n';
    return feeds + (open_last_line ? 1 : 0);
}

std::string CodegenError::display() const {
    switch (kind) {
        case Kind::Template: return "Template error: " + message;
        case Kind::InvalidSchema: return "Invalid schema: " + message;
        case Kind::Generation: return "Generation failed: " + message;
    }
    return message;
}

}  // namespace brintdb::codegen
