// Small pieces of JSON output shared by the tools that print or store JSON
// by hand (archive headers, statistics, listings), where the exact bytes
// matter: a header must encode the same way every time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace brintdb::json {

// `text` as a JSON string: a backslash before '"' and '\\', \n \r \t by
// name, \u00xx (lower-case hex) for the other characters below U+0020, and
// everything else as it stands (UTF-8 is not escaped).
void append_string(std::string& out, std::string_view text);
std::string quote_string(std::string_view text);

// Writes JSON compact (no white space) or indented by two spaces a level,
// one member or element a line, ": " after keys, and empty containers as
// [] and {}. Values are written raw: numbers, literals, or `string`.
class Writer {
public:
    explicit Writer(bool pretty) : pretty_(pretty) {}

    std::string take() { return std::move(out_); }

    void begin(char open);  // '{' or '['
    void end(char close);
    void key(std::string_view name);  // then exactly one value
    void element();                   // before each array element
    void raw(std::string_view text) { out_ += text; }
    void string(std::string_view text) { append_string(out_, text); }
    // A member holding a count or a text.
    void number_member(std::string_view name, std::uint64_t value);
    void string_member(std::string_view name, std::string_view value);

private:
    void newline();
    std::string out_;
    bool pretty_;
    int depth_ = 0;
    bool first_ = true;
};

// A double in the shortest form that reads back to the same value, always
// with a fraction or an exponent ("0.0", "0.125", "1e-7", "1.5e300").
std::string format_f64(double value);

}  // namespace brintdb::json
