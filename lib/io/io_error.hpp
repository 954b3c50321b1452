#pragma once

// The I/O error value of the stored-file and socket code (the change feed,
// the coordinator): a kind that callers branch on, the operating-system error number when there is
// one, and the exact text shown to the user.

#include <string>

namespace brintdb {

enum class IoErrorKind {
    NotFound,
    InvalidData,
    InvalidInput,
    UnexpectedEof,
    WriteZero,
    TimedOut,
    ConnectionReset,
    BrokenPipe,
    Other,
};

struct IoError {
    IoErrorKind kind = IoErrorKind::Other;
    int os_error = 0;
    std::string message;

    // An error from errno; its text is the system's description followed by
    // "(os error N)".
    static IoError from_errno(int code);
    static IoError make(IoErrorKind kind, std::string message) { return IoError{kind, 0, std::move(message)}; }

    const std::string& text() const { return message; }
};

}  // namespace brintdb
