#include <codegen/support/template/template.hpp>

#include <fmt/format.h>

namespace brintdb::codegen::support {

namespace {

bool name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool name_char(char c) { return name_start(c) || (c >= '0' && c <= '9'); }

// The blanks at the start of the last line of `out`.
std::string current_indent(const std::string& out) {
    std::size_t start = out.rfind('\n');
    start = start == std::string::npos ? 0 : start + 1;
    std::size_t end = start;
    while (end < out.size() && (out[end] == ' ' || out[end] == '\t')) ++end;
    return out.substr(start, end - start);
}

// Appends `value`, indenting each of its later lines like the line it starts
// on; empty lines stay empty.
void insert(std::string& out, std::string_view value) {
    std::string indent = current_indent(out);
    std::size_t start = 0;
    while (true) {
        std::size_t nl = value.find('\n', start);
        std::string_view line = value.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        if (start > 0 && !line.empty()) out += indent;
        out += line;
        if (nl == std::string_view::npos) return;
        out += '\n';
        start = nl + 1;
    }
}

}  // namespace

Template& Template::set(std::string name, std::string value) {
    vars_.insert_or_assign(std::move(name), std::move(value));
    return *this;
}

std::expected<std::string, TemplateError> Template::render(std::string_view text) const {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t dollar = text.find('$', i);
        if (dollar == std::string_view::npos) {
            out += text.substr(i);
            break;
        }
        out += text.substr(i, dollar - i);
        if (dollar + 1 < text.size() && text[dollar + 1] == '$') {
            out += '$';
            i = dollar + 2;
            continue;
        }
        std::size_t end = dollar + 1;
        if (end < text.size() && name_start(text[end])) {
            while (end < text.size() && name_char(text[end])) ++end;
        }
        if (end > dollar + 1 && end < text.size() && text[end] == '$') {
            std::string_view name = text.substr(dollar + 1, end - dollar - 1);
            auto it = vars_.find(name);
            if (it == vars_.end()) {
                return std::unexpected(TemplateError{fmt::format("template variable `${}$` has no value", name)});
            }
            insert(out, it->second);
            i = end + 1;
            continue;
        }
        out += '$';
        i = dollar + 1;
    }
    return out;
}

std::string join(const std::vector<std::string>& fragments, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < fragments.size(); ++i) {
        if (i > 0) out += separator;
        out += fragments[i];
    }
    return out;
}

}  // namespace brintdb::codegen::support
