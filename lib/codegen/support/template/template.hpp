#pragma once

// Emitters write the code they generate as text templates:
//
//     Template t{{"model", "User"}, {"fields", fields}};
//     auto text = t.render(R"rs(
//         pub struct $model$ {
//             $fields$
//         }
//     )rs");
//
// `$name$` is replaced by the value of `name`; a value of several lines keeps
// the indentation of the line it is inserted on, so nested fragments line up.
// `$$` writes one `$`. A `$` that does not start `$name$` stays as it is, so
// `macro_rules!` matchers such as `$x:expr` need no escaping.

#include <expected>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brintdb::codegen::support {

struct TemplateError {
    std::string message;
};

class Template {
public:
    Template() = default;
    Template(std::initializer_list<std::pair<const std::string, std::string>> vars) : vars_(vars) {}

    Template& set(std::string name, std::string value);

    // The template with every `$name$` substituted. A name without a value is
    // an error ("template variable `$name$` has no value"), never left in.
    std::expected<std::string, TemplateError> render(std::string_view text) const;

private:
    std::map<std::string, std::string, std::less<>> vars_;
};

// Fragments one after another, `separator` between them (e.g. "\n\n" between items).
std::string join(const std::vector<std::string>& fragments, std::string_view separator);

}  // namespace brintdb::codegen::support
