#pragma once

// The result of every generator: the generated text with a one-line
// description, or the error that stopped it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace brintdb::codegen {

// Line feeds, plus one for a last line that does not end in one.
std::size_t line_count(std::string_view text);

struct GeneratedCode {
    std::string content;
    std::string description;

    std::size_t line_count() const { return codegen::line_count(content); }
};

struct CodegenError {
    enum class Kind : std::uint8_t { Template = 0, InvalidSchema = 1, Generation = 2 };

    Kind kind = Kind::Generation;
    std::string message;

    static CodegenError template_error(std::string message) { return {Kind::Template, std::move(message)}; }
    static CodegenError invalid_schema(std::string message) { return {Kind::InvalidSchema, std::move(message)}; }
    static CodegenError generation(std::string message) { return {Kind::Generation, std::move(message)}; }

    // "Template error: {}", "Invalid schema: {}" or "Generation failed: {}".
    std::string display() const;

    bool operator==(const CodegenError&) const = default;
};

}  // namespace brintdb::codegen
