// Messages on a byte stream, each a header block with `Content-Length`, a
// blank line, and that many bytes of body.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

namespace brintdb::lsp_server {

class MessageReader {
public:
    explicit MessageReader(int fd) : fd_(fd) {}

    struct Body {
        std::string text;
    };
    // A header block without a usable length; reading goes on at the next
    // "Content-Length" in the stream.
    struct BadHeader {};
    struct End {};
    using Result = std::variant<Body, BadHeader, End>;

    Result next();

private:
    // Makes at least `count` unread bytes available; false at end of input.
    bool fill(size_t count);
    void discard_read();
    // Moves to the next "Content-Length" at or after `from`; false at end.
    bool resynchronise(size_t from);

    int fd_;
    std::string buffer_;
    size_t pos_ = 0;
    bool eof_ = false;
};

// The body with its header, ready to write.
std::string frame(std::string_view body);

}  // namespace brintdb::lsp_server
