/*
 * Expands `$name$` templates into generated text. `expand` scans a template and hands each name to
 * a callback, which appends the value through `insert` so that its later lines keep the current
 * indentation. `expand_vars` is the callback over a list of values, with the check for unused
 * ones, and `Printer::emit`, `render`, `fill` and `fill_shared` differ in where the text goes and
 * how a fault is reported. `Template` keeps its values in a map and calls `expand` directly,
 * without the check for unused values.
 */
#include <codegen/support/template/template.hpp>

#include <fmt/format.h>

namespace brintdb::codegen::support {

namespace {

// Digits are left out here, so a name cannot begin with one: `$1$` is copied through as plain
// text.
bool name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool name_char(char c) { return name_start(c) || (c >= '0' && c <= '9'); }

// The blanks at the start of the last line of `out`.
std::string_view current_indent(const std::string& out) {
    // Without a newline the text is a single line, and the search for blanks starts at 0.
    std::size_t start = out.rfind('\n');
    start = start == std::string::npos ? 0 : start + 1;
    std::size_t end = start;
    while (end < out.size() && (out[end] == ' ' || out[end] == '\t')) ++end;
    return std::string_view(out).substr(start, end - start);
}

// Appends `value`, indenting each of its later lines like the line it starts
// on; empty lines stay empty.
void insert(std::string& out, std::string_view value) {
    if (value.find('\n') == std::string_view::npos) {
        out += value;
        return;
    }
    // Copied into its own string because `current_indent` returns a view into `out`, which the
    // appends below may reallocate.
    const std::string indent(current_indent(out));
    std::size_t start = 0;
    while (true) {
        std::size_t nl = value.find('\n', start);
        std::string_view line = value.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        // The first line already stands behind the template's own indentation. After four blanks,
        // "a\n\nb" becomes "    a", an empty line and "    b".
        if (start > 0 && !line.empty()) out += indent;
        out += line;
        if (nl == std::string_view::npos) return;
        out += '\n';
        start = nl + 1;
    }
}

// Appends `text` to `out` with each `$name$` replaced through `substitute`,
// which inserts the value and returns true, or returns false for a name
// without one (whose name then goes to `missing`).
template <class Substitute>
bool expand(std::string& out, std::string_view text, Substitute&& substitute, std::string_view& missing) {
    out.reserve(out.size() + text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        // The scan covers the template text alone. Inserted values go straight to `out`, so a `$`
        // inside a value is not expanded again.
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
        // A name counts when it has at least one character and a closing `$`. In `$x:expr` the
        // name stops at `:`, so this test fails.
        if (end > dollar + 1 && end < text.size() && text[end] == '$') {
            std::string_view name = text.substr(dollar + 1, end - dollar - 1);
            if (!substitute(name)) {
                // A view into `text`, valid as long as the template text lives. What was appended
                // before the fault stays in `out`.
                missing = name;
                return false;
            }
            i = end + 1;
            continue;
        }
        // Writes the lone `$` and resumes right after it, so a later `$` can still open a name: in
        // `$a $b$`, `$a ` is copied and `$b$` is replaced.
        out += '$';
        i = dollar + 1;
    }
    return true;
}

// Appends the template to `out`; the error names `name` and the variable.
// A value the text does not use is an error unless the values are `shared`.
std::expected<void, CodegenError> expand_vars(std::string& out, std::string_view name, std::string_view text,
                                              const TemplateVars& vars, bool shared = false) {
    std::vector<bool> used(vars.size(), false);
    const auto substitute = [&](std::string_view var) {
        // The first entry with the name wins. A second entry with the same name is never marked as
        // used, so the strict check below reports it.
        for (std::size_t k = 0; k < vars.size(); ++k) {
            if (vars[k].first != var) continue;
            used[k] = true;
            const TemplateValue& value = vars[k].second;
            if (const std::string* piece = value.text()) {
                insert(out, *piece);
            } else {
                // The callback writes into a printer of its own, so its whole output can be
                // indented as one piece. It runs again for each place that names the variable.
                Printer nested;
                (*value.callback())(nested);
                insert(out, nested.text());
            }
            return true;
        }
        return false;
    };
    std::string_view missing;
    if (!expand(out, text, substitute, missing))
        return std::unexpected(
            CodegenError::template_error(fmt::format("template {} has no value for `${}$`", name, missing)));
    // Reached after a complete expansion, so a missing value is reported before an unused one.
    for (std::size_t k = 0; k < vars.size(); ++k) {
        if (!used[k] && !shared)
            return std::unexpected(
                CodegenError::template_error(fmt::format("template {} does not use `${}$`", name, vars[k].first)));
    }
    return {};
}

// An emitter's template is named by the place that fills it: `file.cpp:line`.
std::string place_name(const std::source_location& where) {
    std::string_view file = where.file_name();
    if (const std::size_t slash = file.rfind('/'); slash != std::string_view::npos) file.remove_prefix(slash + 1);
    return fmt::format("{}:{}", file, where.line());
}

}  // namespace

void Printer::emit(std::string_view text, const TemplateVars& vars, std::source_location where) {
    // The template is appended directly to `out_`, so after a throw the printer still holds the
    // part written before the fault.
    if (auto done = expand_vars(out_, place_name(where), text, vars); !done)
        throw TemplateFailure(std::move(done.error()));
}

std::expected<std::string, CodegenError> render(std::string_view name, std::string_view text,
                                                const TemplateVars& vars) {
    std::string out;
    if (auto done = expand_vars(out, name, text, vars); !done) return std::unexpected(std::move(done.error()));
    return out;
}

std::string fill(std::string_view text, const TemplateVars& vars, std::source_location where) {
    std::string out;
    if (auto done = expand_vars(out, place_name(where), text, vars); !done)
        throw TemplateFailure(std::move(done.error()));
    return out;
}

std::string fill_shared(std::string_view text, const SharedVars& vars, std::source_location where) {
    std::string out;
    // `true` turns off the check for unused values; a variable without a value still throws.
    if (auto done = expand_vars(out, place_name(where), text, vars, true); !done)
        throw TemplateFailure(std::move(done.error()));
    return out;
}

Template& Template::set(std::string name, std::string value) {
    // Setting a name again replaces its earlier value.
    vars_.insert_or_assign(std::move(name), std::move(value));
    return *this;
}

std::expected<std::string, TemplateError> Template::render(std::string_view text) const {
    std::string out;
    const auto substitute = [&](std::string_view name) {
        auto it = vars_.find(name);
        if (it == vars_.end()) return false;
        insert(out, it->second);
        return true;
    };
    std::string_view missing;
    // The error names the variable but not the template; `render_or_throw` adds the caller's file
    // and line.
    if (!expand(out, text, substitute, missing))
        return std::unexpected(TemplateError{fmt::format("template variable `${}$` has no value", missing)});
    return out;
}

std::string Template::render_or_throw(std::string_view text, std::source_location where) const {
    auto out = render(text);
    if (!out) {
        const std::string_view file = where.file_name();
        const auto slash = file.find_last_of('/');
        throw TemplateFailure(CodegenError::template_error(
            fmt::format("template {}:{}: {}", slash == std::string_view::npos ? file : file.substr(slash + 1), where.line(),
                        out.error().message)));
    }
    return std::move(*out);
}

std::string join(const std::vector<std::string>& fragments, std::string_view separator) {
    std::string out;
    // Empty fragments keep their separators: "a", "" and "b" joined with "," give "a,,b". An empty
    // list gives an empty string.
    for (std::size_t i = 0; i < fragments.size(); ++i) {
        if (i > 0) out += separator;
        out += fragments[i];
    }
    return out;
}

}  // namespace brintdb::codegen::support
