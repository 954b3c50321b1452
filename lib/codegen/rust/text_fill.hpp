#pragma once

// Fills `$name$` placeholders of a Rust text template. `$$` stands for a
// literal dollar sign. An unknown name is left in place, so the parse of the
// finished file reports it.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brintdb::codegen::rust {

using TemplateVars = std::vector<std::pair<std::string_view, std::string>>;

inline std::string fill(std::string_view text, const TemplateVars& vars) {
    std::string out;
    out.reserve(text.size() + 64);
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '$') {
            out.push_back(text[i++]);
            continue;
        }
        const std::size_t end = text.find('$', i + 1);
        if (end == std::string_view::npos) {
            out.append(text.substr(i));
            break;
        }
        const std::string_view name = text.substr(i + 1, end - i - 1);
        if (name.empty()) {
            out.push_back('$');
            i = end + 1;
            continue;
        }
        bool found = false;
        for (const auto& [key, value] : vars) {
            if (key == name) {
                out += value;
                found = true;
                break;
            }
        }
        if (!found) out.append(text.substr(i, end - i + 1));
        i = end + 1;
    }
    return out;
}

}  // namespace brintdb::codegen::rust
