#pragma once

// Small text helpers of the migration package emitters.

#include <codegen/support/template/template.hpp>

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace brintdb::codegen::migrate_text {

// The template with its variables filled. The emitters set every variable
// they name, so a failure is a fault of this file; it is written into the
// text as a compile error, which the final parse or cargo reports.
inline std::string fill(std::string_view text,
                        std::initializer_list<std::pair<const std::string, std::string>> vars) {
    auto rendered = support::Template(vars).render(text);
    if (rendered) return *rendered;
    return "compile_error!(\"" + rendered.error().message + "\");";
}

}  // namespace brintdb::codegen::migrate_text
