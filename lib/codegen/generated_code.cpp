#include <codegen/generated_code.hpp>

#include <algorithm>

namespace brintdb::codegen {

std::size_t GeneratedCode::line_count() const {
    const auto feeds = static_cast<std::size_t>(std::count(content.begin(), content.end(), '\n'));
    const bool open_last_line = !content.empty() && content.back() != '\n';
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
