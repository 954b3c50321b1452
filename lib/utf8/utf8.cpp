/*
 * Decodes and encodes UTF-8 around one private scanner. `decode`, `bad_length`, `valid_up_to` and
 * `lossy` all take their answer from `scan`, so they agree on where a bad sequence ends. Encoding
 * goes through `append`, which `lossy` also uses to write the replacement character.
 */
#include <utf8/utf8.hpp>

namespace brintdb::utf8 {
namespace {

// The defaults describe a byte that cannot start a sequence. `length` is at least 1 even when
// invalid, so loops that advance by it always end.
struct Scan {
    char32_t value = 0;
    std::size_t length = 1;
    bool valid = false;
};

// Reads the sequence at `at`, stopping at the first byte that cannot
// continue it; the narrowed second-byte ranges exclude overlong forms,
// surrogates and values past U+10FFFF.
Scan scan(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) return {lead, 1, true};
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    char32_t value = 0;
    // 0xC0 and 0xC1 are left out because they could only start overlong forms.
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1, value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2, value = lead & 0x0F;
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3, value = lead & 0x07;
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;
    } else {
        return {};
    }
    // Counts the lead byte too. For E2 82 41 the loop takes 82 and stops at 41, giving a bad
    // length of 2, and 41 is then read afresh.
    std::size_t taken = 1;
    while (taken <= need && at + taken < text.size()) {
        const auto next = static_cast<unsigned char>(text[at + taken]);
        if (next < (taken == 1 ? lo : 0x80) || next > (taken == 1 ? hi : 0xBF)) break;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        value = (value << 6) | (next & 0x3F);
        ++taken;
    }
    if (taken != need + 1) return {0, taken, false};
    return {value, taken, true};
}

}  // namespace

// `at` must be less than `text.size()`, since `scan` reads the lead byte without a bounds test.
std::optional<Scalar> decode(std::string_view text, std::size_t at) {
    const Scan s = scan(text, at);
    if (!s.valid) return std::nullopt;
    return Scalar{s.value, s.length};
}

std::size_t bad_length(std::string_view text, std::size_t at) { return scan(text, at).length; }

std::size_t valid_up_to(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        // A shortcut for ASCII; `scan` would give the same step of one.
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        const Scan s = scan(bytes, i);
        if (!s.valid) return i;
        i += s.length;
    }
    return i;
}

std::string lossy(std::string_view bytes) {
    std::string out;
    // Only a first estimate: a single bad byte grows into the three bytes of U+FFFD.
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const Scan s = scan(bytes, i);
        if (s.valid) {
            out.append(bytes.substr(i, s.length));
        } else {
            append(out, replacement);
        }
        i += s.length;
    }
    return out;
}

// The caller must pass a Unicode scalar value; the branches choose the length by magnitude alone.
void append(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string encode(char32_t c) {
    std::string out;
    append(out, c);
    return out;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

}  // namespace brintdb::utf8
