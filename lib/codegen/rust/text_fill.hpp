#pragma once

// Fills the `$name$` placeholders of a Rust text template through the shared
// template builder (multi-line values keep the indentation of their line).
// Every name an emitter uses is supplied by the emitter itself, so a missing
// one is a bug of that emitter: the placeholder is then left in the text,
// where the parse of the finished file reports it.

#include <codegen/support/template/template.hpp>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brintdb::codegen::rust {

using TemplateVars = std::vector<std::pair<std::string_view, std::string>>;

// The values are moved into the builder: one may be megabytes of text.
inline std::string fill(std::string_view text, TemplateVars vars) {
    support::Template builder;
    for (auto& [name, value] : vars) builder.set(std::string(name), std::move(value));
    if (auto rendered = builder.render(text)) return std::move(*rendered);
    return std::string(text);
}

}  // namespace brintdb::codegen::rust
