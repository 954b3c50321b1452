/*
 * One buffer with a read position turns the bytes of a file descriptor into message bodies. next()
 * drops what was consumed, reads header lines up to a blank one, then copies out the announced
 * number of bytes, calling fill() whenever the buffer runs short. A block that yields no length
 * moves the position on to the next header name and gives BadHeader, so the caller can keep
 * calling until End. The state has no lock, so one thread at a time may read.
 */
#include <lsp_server/framing.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <optional>
#include <unistd.h>

namespace brintdb::lsp_server {

namespace {

constexpr std::string_view kLengthHeader = "Content-Length";

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

}  // namespace

bool MessageReader::fill(size_t count) {
    while (buffer_.size() - pos_ < count) {
        if (eof_) return false;
        char chunk[65536];
        const ssize_t got = ::read(fd_, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            // A read error counts as end of input, and the flag is final; bytes already buffered
            // can still be used.
            eof_ = true;
            return false;
        }
        buffer_.append(chunk, static_cast<size_t>(got));
    }
    return true;
}

void MessageReader::discard_read() {
    buffer_.erase(0, pos_);
    pos_ = 0;
}

bool MessageReader::resynchronise(size_t from) {
    pos_ = std::max(pos_, from);
    for (;;) {
        const size_t found = buffer_.find(kLengthHeader, pos_);
        if (found != std::string::npos) {
            pos_ = found;
            return true;
        }
        // Keep a tail that may be the start of the header name.
        pos_ = buffer_.size() - std::min(buffer_.size() - pos_, kLengthHeader.size() - 1);
        discard_read();
        // Asks for one byte more than the kept tail, at most 13 of the name's 14 characters, so
        // each round must read something new.
        if (!fill(buffer_.size() + 1)) return false;
    }
}

MessageReader::Result MessageReader::next() {
    discard_read();
    std::optional<size_t> length;
    bool malformed = false;
    size_t block_start = std::string::npos;
    for (;;) {
        size_t end = buffer_.find('\n', pos_);
        while (end == std::string::npos) {
            if (!fill(buffer_.size() - pos_ + 1)) {
                const bool nothing_left = block_start == std::string::npos && buffer_.size() == pos_;
                pos_ = buffer_.size();
                return nothing_left ? Result(End{}) : Result(BadHeader{});
            }
            end = buffer_.find('\n', pos_);
        }
        // A view into buffer_, valid only until the next fill() or discard_read(), so the length
        // is parsed out of it at once.
        const std::string_view line = trim(std::string_view(buffer_).substr(pos_, end - pos_));
        const size_t line_start = pos_;
        pos_ = end + 1;
        if (line.empty()) {
            if (block_start == std::string::npos) continue;  // blank lines between messages
            break;
        }
        if (block_start == std::string::npos) block_start = line_start;
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            malformed = true;
            break;
        }
        if (equals_ignoring_case(trim(line.substr(0, colon)), kLengthHeader)) {
            const std::string_view value = trim(line.substr(colon + 1));
            size_t parsed = 0;
            const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), parsed);
            // The number must fill the whole value: "12x" stops early, "-1" does not parse, and
            // one too large for size_t sets the error code.
            if (value.empty() || ec != std::errc() || ptr != value.data() + value.size()) {
                malformed = true;
                break;
            }
            length = parsed;
        }
    }
    if (malformed || !length) {
        // The block may be a body sent without a header, with the next
        // message's header right behind it.
        pos_ = block_start + 1;
        // The search starts one byte past the block's start; otherwise a bad "Content-Length: x"
        // would be found again at the same place on each call.
        resynchronise(pos_);
        return BadHeader{};
    }
    std::string body;
    // The body grows with the bytes that arrive instead of being sized from the header, so a large
    // announced length reserves nothing by itself.
    while (body.size() < *length) {
        if (buffer_.size() == pos_) {
            discard_read();
            if (!fill(1)) break;
        }
        const size_t take = std::min(*length - body.size(), buffer_.size() - pos_);
        body.append(buffer_, pos_, take);
        pos_ += take;
    }
    return Body{std::move(body)};
}

std::string frame(std::string_view body) {
    std::string out = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    out += body;
    return out;
}

}  // namespace brintdb::lsp_server
