#pragma once

// Fills a Go text template from the context its emitter builds. Every name a
// template uses is set right beside it, so a failed render is a bug of that
// emitter: the placeholder then stays in the text, where the Go compiler
// reports it.

#include <codegen/support/template/template.hpp>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace brintdb::codegen::go {

inline std::string render(const support::Template& context, std::string_view text) {
    if (auto rendered = context.render(text)) return std::move(*rendered);
    return std::string(text);
}

// Lines of cells laid out the way gofmt lays out the fields of a struct or
// the specs of a const block: each line indented by one tab, every cell but
// the last padded with spaces to one more than the widest cell of its column,
// widths counted in characters as gofmt counts them.
inline std::string align_columns(const std::vector<std::vector<std::string>>& lines) {
    const auto width = [](const std::string& cell) {
        return static_cast<std::size_t>(std::count_if(cell.begin(), cell.end(), [](char c) {
            return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        }));
    };
    std::vector<std::size_t> widths;
    for (const auto& line : lines)
        for (std::size_t i = 0; i + 1 < line.size(); ++i) {
            if (widths.size() <= i) widths.push_back(0);
            widths[i] = std::max(widths[i], width(line[i]));
        }
    std::string text;
    for (const auto& line : lines) {
        text += '\t';
        for (std::size_t i = 0; i < line.size(); ++i) {
            text += line[i];
            if (i + 1 < line.size()) text.append(widths[i] + 1 - width(line[i]), ' ');
        }
        text += '\n';
    }
    return text;
}

}  // namespace brintdb::codegen::go
