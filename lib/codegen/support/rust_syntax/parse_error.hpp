#pragma once

#include <cstdint>
#include <string>

namespace brintdb::codegen::rust_syntax {

// Why a text is not a Rust source file, and where. `message()` is the text the
// generators wrap into their own errors, e.g. "3:14: expected `;`, found `}`".
struct ParseError {
    std::uint32_t line = 0;
    std::uint32_t column = 0;
    std::string what;

    std::string message() const;
};

}  // namespace brintdb::codegen::rust_syntax
