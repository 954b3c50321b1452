#include <lsp_server/document_key.hpp>

#include <algorithm>
#include <cctype>
#include <vector>

namespace brintdb::lsp_server {

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

bool is_scheme_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

bool is_unreserved(unsigned char c) { return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string normalise_escapes(std::string_view text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // An escape cut short by the end of the text, or one without two hex digits, is copied as
        // it stands.
        const int high = text[i] == '%' && i + 2 < text.size() ? hex_value(text[i + 1]) : -1;
        const int low = high >= 0 ? hex_value(text[i + 2]) : -1;
        if (low < 0) {
            out += text[i];
            continue;
        }
        const auto value = static_cast<unsigned char>(high * 16 + low);
        // "%7e" becomes "~", but "%2f" becomes "%2F" and stays escaped, so that it does not turn
        // into a path separator.
        if (is_unreserved(value)) {
            out += static_cast<char>(value);
        } else {
            out += '%';
            out += digits[high];
            out += digits[low];
        }
        // Together with the loop's own step this passes all three characters of the escape.
        i += 2;
    }
    return out;
}

// "." and ".." segments of an absolute path, resolved as for a relative
// reference against the root.
std::string remove_dot_segments(std::string_view path) {
    std::vector<std::string_view> segments;
    // The path must begin with '/', which is skipped here.
    size_t start = 1;
    bool trailing_slash = false;
    // The bound includes `path.size()`, so the "/" at the end of "/a/" yields an empty last
    // segment and is kept in the result.
    while (start <= path.size()) {
        const size_t slash = std::min(path.find('/', start), path.size());
        const std::string_view segment = path.substr(start, slash - start);
        const bool last = slash == path.size();
        if (segment == ".") {
            trailing_slash = last;
        } else if (segment == "..") {
            // A ".." with nothing left to remove is dropped, so the result never climbs above the
            // root.
            if (!segments.empty()) segments.pop_back();
            // A dot segment at the end names a directory: "/a/b/.." gives "/a/" and not "/a".
            trailing_slash = last;
        } else {
            segments.push_back(segment);
            trailing_slash = false;
        }
        start = slash + 1;
    }
    std::string out;
    for (const auto segment : segments) {
        out += '/';
        out += segment;
    }
    if (trailing_slash || out.empty()) out += '/';
    return out;
}

}  // namespace

std::string document_key(std::string_view uri) {
    const size_t colon = uri.find(':');
    if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(uri[0])) ||
        !std::all_of(uri.begin(), uri.begin() + static_cast<std::ptrdiff_t>(colon), is_scheme_char)) {
        // Text without a valid scheme, such as a plain path, is returned unchanged.
        return std::string(uri);
    }
    const std::string scheme = lower(uri.substr(0, colon));
    if (scheme != "file" && scheme != "untitled") return std::string(uri);

    std::string_view rest = uri.substr(colon + 1);
    std::string out = scheme + ":";
    if (rest.starts_with("//")) {
        const size_t end = std::min(rest.find_first_of("/?#", 2), rest.size());
        const std::string_view authority = rest.substr(2, end - 2);
        // What stands up to the last '@' keeps its case; only the host after it is lowered.
        const size_t at = authority.rfind('@');
        const size_t host_start = at == std::string_view::npos ? 0 : at + 1;
        out += "//";
        out += normalise_escapes(authority.substr(0, host_start));
        // Lowering comes before the escapes are normalised, because afterwards it would undo their
        // upper-case hex digits.
        out += normalise_escapes(lower(authority.substr(host_start)));
        rest = rest.substr(end);
    }
    const size_t path_end = std::min(rest.find_first_of("?#"), rest.size());
    // Escapes are resolved before the dot segments, so "%2e%2e" counts as "..".
    const std::string path = normalise_escapes(rest.substr(0, path_end));
    // A path without a leading '/', as in "untitled:Untitled-1", skips the dot step, which would
    // drop its first character.
    out += path.starts_with('/') ? remove_dot_segments(path) : path;
    out += normalise_escapes(rest.substr(path_end));
    return out;
}

}  // namespace brintdb::lsp_server
