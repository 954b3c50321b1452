#pragma once

// Fills a Go text template from the context its emitter builds. Every name a
// template uses is set right beside it, so a failed render is a bug of that
// emitter: the placeholder then stays in the text, where the Go compiler
// reports it.

#include <codegen/support/template/template.hpp>

#include <string>
#include <string_view>

namespace brintdb::codegen::go {

inline std::string render(const support::Template& context, std::string_view text) {
    if (auto rendered = context.render(text)) return std::move(*rendered);
    return std::string(text);
}

}  // namespace brintdb::codegen::go
