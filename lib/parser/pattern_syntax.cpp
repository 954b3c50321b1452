/*
 * Reads a regular expression once, left to right, and returns the first fault it is sure of, or
 * nothing when it has none to claim. The scan carries three pieces of state: the count of open
 * groups, the nesting depth of character classes, and whether a repetition at this point would
 * have anything to repeat. Constructs it cannot judge pass without a claim. The second function
 * renders a pattern for display and shares no state with the scan.
 */
#include <parser/pattern_syntax.hpp>

#include <fmt/format.h>

#include <charconv>
#include <system_error>

namespace brintdb::parser {

std::optional<std::string> malformed_pattern(std::string_view pattern) {
    // Verbose mode lets `#` start a comment that may hold anything; such
    // patterns are left to the regular-expression package.
    for (std::size_t at = pattern.find("(?"); at != std::string_view::npos; at = pattern.find("(?", at + 2)) {
        // The span runs to the first `)` or `:`, so it takes in group names too: `(?P<max>a)` also
        // ends the check with nothing, which lets a pattern pass rather than refuse it wrongly.
        for (std::size_t i = at + 2; i < pattern.size() && pattern[i] != ')' && pattern[i] != ':'; ++i)
            if (pattern[i] == 'x') return std::nullopt;
    }
    std::size_t groups = 0;
    std::size_t class_depth = 0;
    bool expression_start = true;  // a repetition here has nothing to repeat
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '\\') {
            if (i + 1 >= pattern.size()) return "a dangling escape at the end";
            // Skipping the escaped character before the class and group rules see it keeps `\(`
            // from opening a group and `\]` from closing a class.
            ++i;
            expression_start = false;
            continue;
        }
        if (class_depth > 0) {
            if (c == '[') {
                // Classes nest, so `[a[bc]]` goes to depth two and needs both closing brackets.
                ++class_depth;
                std::size_t next = i + 1;
                if (next < pattern.size() && pattern[next] == '^') ++next;
                if (next < pattern.size() && pattern[next] == ']') i = next;
            } else if (c == ']') {
                --class_depth;
                expression_start = false;
            }
            continue;
        }
        switch (c) {
            case '[': {
                class_depth = 1;
                std::size_t next = i + 1;
                if (next < pattern.size() && pattern[next] == '^') ++next;
                // A `]` first in a class is a literal.
                if (next < pattern.size() && pattern[next] == ']') i = next;
                break;
            }
            case '(':
                ++groups;
                if (i + 1 < pattern.size() && pattern[i + 1] == '?') {
                    // Flags or a group name: up to the `:`, `>` or `)` that ends them.
                    const std::size_t end = pattern.find_first_of(":>)", i + 2);
                    if (end == std::string_view::npos) return "an unbalanced group";
                    if (pattern[end] == ')') {
                        // A group of flags alone, such as `(?i)`, ends at its own `)`. The count
                        // is taken back here because the jump to `end` skips that bracket.
                        --groups;
                        i = end;
                        // `(?i)*` is refused too, but by no rule kept here.
                        expression_start = false;
                        continue;
                    }
                    i = end;
                }
                expression_start = true;
                continue;
            case ')':
                if (groups == 0) return "an unbalanced group";
                --groups;
                break;
            case '|': expression_start = true; continue;
            case '*':
            case '+':
            case '?':
                // The flag is false after a first repetition, so `a+?` and `a**` both pass.
                if (expression_start) return fmt::format("a repetition '{}' with nothing to repeat", c);
                break;
            case '{': {
                const std::size_t end = pattern.find('}', i);
                if (end == std::string_view::npos) break;
                const std::string_view body = pattern.substr(i + 1, end - i - 1);
                const auto comma = body.find(',');
                const auto number = [](std::string_view text) -> std::optional<unsigned long long> {
                    unsigned long long value = 0;
                    if (text.empty()) return std::nullopt;
                    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
                    if (ec != std::errc{} || ptr != text.data() + text.size()) return std::nullopt;
                    return value;
                };
                const auto lo = number(body.substr(0, comma));
                // Without a readable lower bound, as in `{x}` or a number too large for the type,
                // no claim is made and the body is scanned as ordinary characters.
                if (!lo) break;
                if (expression_start) return "a repetition '{' with nothing to repeat";
                if (comma != std::string_view::npos) {
                    const auto hi = number(body.substr(comma + 1));
                    // `a{3,2}` gives 3 and 2 and is refused; `a{2,}` has an empty upper bound, so
                    // nothing is compared.
                    if (hi && *hi < *lo) return "a repetition range whose start exceeds its end";
                }
                i = end;
                break;
            }
            default: break;
        }
        expression_start = false;
    }
    if (class_depth > 0) return "an unclosed character class";
    if (groups > 0) return "an unbalanced group";
    return std::nullopt;
}

std::string quoted_literal(std::string_view pattern) {
    std::string out = "\"";
    for (char c : pattern) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            // Bytes are copied singly and unchanged, so multi-byte UTF-8 characters stay whole.
            default: out.push_back(c);
        }
    }
    out += "\"";
    return out;
}

}  // namespace brintdb::parser
