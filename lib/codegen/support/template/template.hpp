#pragma once

// Emitters write the code they generate as text templates:
//
//     Printer p;
//     p.emit(R"rs(
//         pub struct $Model$ {
//             $fields$
//         }
//     )rs",
//            {{"Model", "User"}, {"fields", [&](Printer& p) { emit_fields(p, model); }}});
//
// `$name$` is replaced by the value of `name`: a text, or a callback that
// emits the nested piece into the printer it is handed. A value of several
// lines keeps the indentation of the line it is inserted on, so nested pieces
// line up. `$$` writes one `$`. A `$` that does not start `$name$` stays as it
// is, so `macro_rules!` matchers such as `$x:expr` need no escaping.
//
// A template that names a variable without a value, or is given a value it
// never names, is a fault of its emitter. It is reported as a `CodegenError`
// naming the template (the file and line of its emitter) and the variable:
// `render` returns it, while `Printer::emit` and `fill` throw it as a
// `TemplateFailure` so that nested emitters need not pass it up by hand;
// `catch_template_errors` turns it back into the result at a generator's entry.

#include <codegen/generated_code.hpp>

#include <concepts>
#include <exception>
#include <expected>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace brintdb::codegen::support {

class Printer;

// The value of one template variable: text, or a callback that emits it.
class TemplateValue {
public:
    using Callback = std::function<void(Printer&)>;

    // A large text is held shared: a braced list of values is copied into
    // its vector, and a value may be megabytes (a model's methods).
    TemplateValue(std::string text) {
        if (text.size() >= kShareFrom) value_ = std::make_shared<const std::string>(std::move(text));
        else value_ = std::move(text);
    }
    TemplateValue(std::string_view text) : value_(std::string(text)) {}
    TemplateValue(const char* text) : value_(std::string(text)) {}
    template <class F>
        requires(std::invocable<F&, Printer&> && !std::convertible_to<F, std::string_view>)
    TemplateValue(F&& callback) : value_(Callback(std::forward<F>(callback))) {}

    const std::string* text() const {
        if (const auto* shared = std::get_if<std::shared_ptr<const std::string>>(&value_)) return shared->get();
        return std::get_if<std::string>(&value_);
    }
    const Callback* callback() const { return std::get_if<Callback>(&value_); }

private:
    static constexpr std::size_t kShareFrom = 64 * 1024;
    std::variant<std::string, std::shared_ptr<const std::string>, Callback> value_;
};

using TemplateVars = std::vector<std::pair<std::string_view, TemplateValue>>;

// Values shared by several templates, each of which uses only some of them:
// for these, only a variable without a value is an error.
struct SharedVars : TemplateVars {
    using TemplateVars::TemplateVars;
};

// A template fault thrown by the throwing forms below.
class TemplateFailure : public std::exception {
public:
    explicit TemplateFailure(CodegenError error) : error_(std::move(error)) {}
    const CodegenError& error() const { return error_; }
    const char* what() const noexcept override { return error_.message.c_str(); }

private:
    CodegenError error_;
};

// The text being generated. Each `emit` appends one template.
class Printer {
public:
    // Appends `text` with its variables substituted; throws `TemplateFailure`
    // for a variable without a value or a value the text does not use.
    void emit(std::string_view text, const TemplateVars& vars = {},
              std::source_location where = std::source_location::current());
    // Appends `text` as it is.
    void print(std::string_view text) { out_ += text; }
    // Taken over whole when nothing is pending: a piece may be megabytes.
    template <class S>
        requires std::same_as<S, std::string>
    void print(S&& text) {
        if (out_.empty()) out_ = std::move(text);
        else out_ += text;
    }

    const std::string& text() const { return out_; }
    bool empty() const { return out_.empty(); }
    // The text so far; the printer is empty afterwards.
    std::string take() { return std::exchange(out_, std::string()); }

private:
    std::string out_;
};

// The template with every variable substituted, or the error naming `name`
// and the variable.
std::expected<std::string, CodegenError> render(std::string_view name, std::string_view text,
                                                const TemplateVars& vars);

// The throwing form of `render`, naming the template by its caller's place.
std::string fill(std::string_view text, const TemplateVars& vars,
                 std::source_location where = std::source_location::current());

std::string fill_shared(std::string_view text, const SharedVars& vars, std::source_location where);

// The same over a shared set of values. (A template, so that a braced list of
// values always means the strict form above.)
template <std::same_as<SharedVars> Vars>
std::string fill(std::string_view text, const Vars& vars,
                 std::source_location where = std::source_location::current()) {
    return fill_shared(text, vars, where);
}

// Runs a generator's body and returns its result, or the template fault that
// one of its emitters threw.
template <class F>
auto catch_template_errors(F&& body) -> decltype(body()) {
    try {
        return body();
    } catch (const TemplateFailure& failure) {
        return std::unexpected(failure.error());
    }
}

struct TemplateError {
    std::string message;
};

// A set of named values shared by several templates, each of which may use
// any of them; only a variable without a value is an error.
class Template {
public:
    Template() = default;
    Template(std::initializer_list<std::pair<const std::string, std::string>> vars) : vars_(vars) {}

    Template& set(std::string name, std::string value);

    // The template with every `$name$` substituted. A name without a value is
    // an error ("template variable `$name$` has no value"), never left in.
    std::expected<std::string, TemplateError> render(std::string_view text) const;
    // The throwing form, for generators whose entry has no error result: a
    // missing value is a `TemplateFailure` naming the caller's place.
    std::string render_or_throw(std::string_view text,
                                std::source_location where = std::source_location::current()) const;

private:
    std::map<std::string, std::string, std::less<>> vars_;
};

// Fragments one after another, `separator` between them (e.g. "\n\n" between items).
std::string join(const std::vector<std::string>& fragments, std::string_view separator);

}  // namespace brintdb::codegen::support
