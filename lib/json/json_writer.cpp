/*
 * Builds JSON text by appending to one string. The writer keeps no stack of open containers, just
 * a depth for indentation and a flag telling whether the next item is the first in its container.
 * Commas and line breaks come from `element`, which `key` calls itself, so an object member needs
 * `key` and then a value, while an array item needs `element` and then a value.
 */
#include <json/json_writer.hpp>

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace brintdb::json {

void append_string(std::string& out, std::string_view text) {
    out += '"';
    for (char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    out += fmt::format("\\u{:04x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

std::string quote_string(std::string_view text) {
    std::string out;
    append_string(out, text);
    return out;
}

// Writes no separator of its own: inside a container, `key` or `element` must come first.
void Writer::begin(char open) {
    out_ += open;
    ++depth_;
    first_ = true;
}

void Writer::end(char close) {
    --depth_;
    // `first_` is still true if nothing was written since `begin`, which keeps an empty container
    // on one line.
    if (pretty_ && !first_) newline();
    out_ += close;
    // The closed container counts as an item of its parent, so the next sibling gets a comma.
    first_ = false;
}

void Writer::key(std::string_view name) {
    element();
    append_string(out_, name);
    out_ += pretty_ ? ": " : ":";
}

void Writer::element() {
    if (!first_) out_ += ',';
    if (pretty_) newline();
    first_ = false;
}

void Writer::number_member(std::string_view name, std::uint64_t value) {
    key(name);
    out_ += std::to_string(value);
}

void Writer::string_member(std::string_view name, std::string_view value) {
    key(name);
    append_string(out_, value);
}

void Writer::newline() {
    out_ += '\n';
    out_.append(static_cast<std::size_t>(depth_) * 2, ' ');
}

std::string format_f64(double value) {
    if (!std::isfinite(value)) return "null";  // JSON has no form for these
    if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
    // Shortest digits d.ddd and exponent, then laid out like the usual
    // round-trip printers: plain decimals for moderate exponents.
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    (void)ec;
    std::string_view sci(buf, static_cast<std::size_t>(end - buf));
    std::string sign;
    if (sci.front() == '-') {
        sign = "-";
        sci.remove_prefix(1);
    }
    const auto e_pos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e_pos)) {
        if (c != '.') digits += c;
    }
    // `atoi` accepts the sign and leading zeros of the exponent, so "-07" gives -7.
    const int exponent = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());
    const int length = static_cast<int>(digits.size());
    const int kk = exponent + 1;  // position of the decimal point
    std::string out = sign;
    // 1500 has digits "15" and `kk` 4, so two zeros are added: "1500.0".
    if (kk >= length && kk <= 16) {
        out += digits + std::string(static_cast<std::size_t>(kk - length), '0') + ".0";
    } else if (kk > 0 && kk <= 16) {
        // 12.5 has digits "125" and `kk` 2, so the point falls after "12".
        out += digits.substr(0, static_cast<std::size_t>(kk)) + "." + digits.substr(static_cast<std::size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        // 0.00001 has `kk` -4 and becomes "0.00001"; 1e-6 has `kk` -5 and keeps its exponent.
        out += "0." + std::string(static_cast<std::size_t>(-kk), '0') + digits;
    } else if (length == 1) {
        out += digits + "e" + std::to_string(kk - 1);
    } else {
        out += digits.substr(0, 1) + "." + digits.substr(1) + "e" + std::to_string(kk - 1);
    }
    return out;
}

}  // namespace brintdb::json
