/*
 * Carries a failure as a value: a category for the code, a text for the reader. An operation
 * returns a BackupResult, and its caller tests it and hands error() on through std::unexpected, so
 * nothing has to be thrown.
 */
#pragma once

#include <expected>
#include <string>
#include <system_error>

namespace brintdb::backup {

// The error of every backup, restore and archive operation.
struct BackupError {
    enum class Kind { Io, Serialization, Layout, ArchiveFormat };
    Kind kind;
    std::string message;

    // Keeps the text of the code and drops its number, so a caller can no longer tell ENOENT from
    // EACCES except by the message.
    static BackupError Io(std::error_code code) { return {Kind::Io, code.message()}; }
    static BackupError Io(std::string message) { return {Kind::Io, std::move(message)}; }
    static BackupError Serialization(std::string message) { return {Kind::Serialization, std::move(message)}; }
    static BackupError Layout(std::string message) { return {Kind::Layout, std::move(message)}; }
    static BackupError ArchiveFormat(std::string message) { return {Kind::ArchiveFormat, std::move(message)}; }

    std::string display() const {
        switch (kind) {
            case Kind::Io: return "I/O error: " + message;
            case Kind::Serialization: return "serialization error: " + message;
            case Kind::Layout: return "layout error: " + message;
            case Kind::ArchiveFormat: return "archive format error: " + message;
        }
        return message;
    }
};

// With the default void, BackupResult<> holds either plain success or an error.
template <typename T = void>
using BackupResult = std::expected<T, BackupError>;

// The message of a read that hit the end of its file early.
inline constexpr const char* kShortRead = "failed to fill whole buffer";

}  // namespace brintdb::backup
