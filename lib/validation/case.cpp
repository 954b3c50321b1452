/*
 * Tests and converts the case of schema names. The two tests take a byte-wise path for ASCII names
 * and decode to code points only when a name holds other characters. The conversions always
 * decode, then build the result one character at a time.
 */
#include <validation/case.hpp>

#include <validation/unicode.hpp>

#include <vector>

namespace brintdb::validation {

namespace u = unicode;

namespace {

bool is_ascii(std::string_view text) {
    for (char c : text) {
        // The cast matters where `char` is signed: bytes from 0x80 up would be negative and pass
        // as ASCII.
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

}  // namespace

bool is_snake_case(std::string_view name) {
    if (is_ascii(name)) {
        if (name.empty() || !((name[0] >= 'a' && name[0] <= 'z') || name[0] == '_')) return false;
        for (char c : name) {
            if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
        }
        return true;
    }
    const auto chars = u::decode_utf8(name);
    if (chars.empty()) return false;
    // The first character has its own test because digits are allowed only after it.
    if (!u::is_lowercase(chars[0]) && chars[0] != U'_') return false;
    for (char32_t c : chars) {
        if (!u::is_lowercase(c) && !(c >= U'0' && c <= U'9') && c != U'_') return false;
    }
    return true;
}

bool is_pascal_case(std::string_view name) {
    if (is_ascii(name)) {
        if (name.empty() || !(name[0] >= 'A' && name[0] <= 'Z')) return false;
        for (char c : name) {
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
        }
        return true;
    }
    const auto chars = u::decode_utf8(name);
    if (chars.empty()) return false;
    if (!u::is_uppercase(chars[0])) return false;
    for (char32_t c : chars) {
        if (!u::is_alphanumeric(c)) return false;
    }
    return true;
}

std::string to_snake_case(std::string_view name) {
    const auto chars = u::decode_utf8(name);
    std::string out;
    out.reserve(name.size() + 4);
    for (size_t i = 0; i < chars.size(); ++i) {
        const char32_t c = chars[i];
        if (!u::is_uppercase(c)) {
            u::append_utf8(out, c);
            continue;
        }
        if (i > 0) {
            const char32_t before = chars[i - 1];
            const bool next_is_lower = i + 1 < chars.size() && u::is_lowercase(chars[i + 1]);
            // A word boundary: after a lowercase letter or digit, or at the
            // last capital of an acronym that starts a new word (HTTPServer).
            if (u::is_lowercase(before) || (before >= U'0' && before <= U'9') ||
                (u::is_uppercase(before) && next_is_lower)) {
                out.push_back('_');
            }
        }
        u::append_utf8(out, u::first_lowercase(c));
    }
    return out;
}

std::string to_pascal_case(std::string_view name) {
    const auto chars = u::decode_utf8(name);
    std::string out;
    out.reserve(name.size());
    // Starts true so the first letter is raised. Any character but "_" uses the flag up, even a
    // digit: `a_1b` becomes `A1b`.
    bool capitalise_next = true;
    for (char32_t c : chars) {
        if (c == U'_') {
            capitalise_next = true;
            continue;
        }
        u::append_utf8(out, capitalise_next ? u::first_uppercase(c) : c);
        capitalise_next = false;
    }
    return out;
}

}  // namespace brintdb::validation
