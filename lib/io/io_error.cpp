/*
 * Turns an errno number into an IoError by choosing a kind for it and putting the system's
 * description and the number into the text.
 */
#include <io/io_error.hpp>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace brintdb {

namespace {

IoErrorKind kind_of(int code) {
    switch (code) {
    case ENOENT: return IoErrorKind::NotFound;
    case EAGAIN: return IoErrorKind::TimedOut;  // a receive time-out reports EAGAIN
    case ETIMEDOUT: return IoErrorKind::TimedOut;
    case ECONNRESET: return IoErrorKind::ConnectionReset;
    case EPIPE: return IoErrorKind::BrokenPipe;
    case EINVAL: return IoErrorKind::InvalidInput;
    default: return IoErrorKind::Other;
    }
}

}  // namespace

IoError IoError::from_errno(int code) {
    char buffer[256];
    // This is the GNU form, which may return a fixed string and leave buffer unfilled, so only the
    // returned pointer is read.
    const char* description = strerror_r(code, buffer, sizeof buffer);
    return IoError{kind_of(code), code, fmt::format("{} (os error {})", description, code)};
}

}  // namespace brintdb
