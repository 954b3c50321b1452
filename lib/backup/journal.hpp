// The transaction journal (`_txn_journal.log`) as a backup reads it.
//
// Writes back to back, then nothing or zero bytes (space the writer
// preallocated): the journal ends at its last whole write. Every write is a
// header frame, then the entry frames it covers; a frame is
//
//   offset 0      4 bytes  L, the bytes that follow (P + 4), u32 little-endian
//   offset 4      P bytes  the payload, whose first byte is its kind:
//                          2, an entry: u16 T, T bytes of the record's name,
//                          the record's bytes;
//                          1, a write header: u32 salt, u64 N (the bytes of
//                          the write's entry frames), u32 S (the CRC-32 of
//                          those frames' length fields and checksums, 8
//                          bytes a frame, in order);
//                          0, an entry of a journal written before writes had
//                          headers, read as before (one whole frame is one
//                          unit)
//   offset 4+P    4 bytes  CRC-32 of the payload, u32 little-endian
//
// Every header of a journal carries the salt of its first write.
//
// Records, the JSON ones lists of [model name, u64] pairs:
//   _txn_epoch   first of a commit: the models whose rows follow, each with
//                the compaction epoch of the files the rows go to
//   <model>      one row of the commit: u64 row index, u8 deleted flag, the
//                record's JSON (the payload of the model's own log record)
//   _txn         the commit point: every touched model with its row count
//   _txn_end     the models a failed rollback left to cut back, with marks
//   _txn_intent  written by earlier writers only: a model about to be
//                written, with its row count before the transaction
//
// A commit is one write of its `_txn_epoch`, its rows and its `_txn`; rows
// not followed by their `_txn` (a commit still being written, or one a
// crash cut short) were never committed. Bytes that are no whole write end
// the journal when they are a torn last write (no good header of the
// journal's salt starts behind them, nor, before its first write, a whole
// entry of the earlier form): what a crash, or a write still going on,
// leaves. Any other bad bytes, a row before any `_txn_epoch` naming its
// model, or a record whose pairs do not read is damage, which the
// database's own open refuses too.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <utility>
#include <vector>

#include <backup/error.hpp>

namespace brintdb::backup {

inline constexpr std::string_view kJournalFile = "_txn_journal.log";

// What identifies one state of the journal file: any write or cut changes
// it (the times to the kernel's resolution).
struct JournalStamp {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    std::int64_t mtime_ns = 0;
    std::int64_t ctime_ns = 0;
    friend bool operator==(const JournalStamp&, const JournalStamp&) = default;
};
// The stamp of the file `st` describes.
JournalStamp journal_stamp(const struct stat& st);

// One whole frame: the record's name and bytes, and where the next begins.
struct JournalFrame {
    std::string_view name;
    std::string_view bytes;
    std::size_t next = 0;
};

// The entry frame at `at` (of the earlier form, or one inside a write), if
// a whole one with a good checksum starts there.
std::optional<JournalFrame> decode_journal_frame(std::string_view log, std::size_t at);

// What starts at one offset of the journal: an entry of the earlier form,
// or every entry of one whole write and its salt; and where the next begins.
struct JournalUnit {
    std::vector<JournalFrame> frames;
    std::optional<std::uint32_t> salt;
    std::size_t next = 0;
};

// The unit at `at`, if a whole one starts there.
std::optional<JournalUnit> decode_journal_unit(std::string_view log, std::size_t at);

// The whole writes a log of this format begins with (the journal's, or a
// store's own log): their entries in order, where the last one ends, the
// salt of its writes, and why the bytes after it are damage when they are
// no torn last write. From `from` on, the writes after those of an earlier
// reading (which ended there, with `salt`).
struct LogWrites {
    std::vector<JournalFrame> frames;
    std::size_t end = 0;
    std::optional<std::uint32_t> salt;
    std::string damage;
};
LogWrites read_log_writes(std::string_view log, std::size_t from = 0, std::optional<std::uint32_t> salt = std::nullopt);

// A record's [model, number] pairs, the first of a model kept; nothing when
// the record is not such a list.
std::optional<std::map<std::string, std::uint64_t>> journal_pairs(std::string_view json);

// A reading of the journal at one moment.
struct JournalImage {
    JournalStamp stamp;
    std::string frames;  // the bytes up to the end of the last whole write
    // The row indexes of committed transactions, in the order written, by
    // model (as declared) and the compaction epoch they were written under.
    std::map<std::pair<std::string, std::uint64_t>, std::vector<std::uint64_t>> rows;
    // The offset just past the write of the last `_txn` frame: the
    // committed records.
    std::size_t committed_end = 0;
    // The salt of the journal's writes, once one is read.
    std::optional<std::uint32_t> salt;
    // What an open would still cut back at the end: the marks of the last
    // `_txn_end` after the last `_txn`.
    std::map<std::string, std::uint64_t> open;
    // The journal is of the earlier form: the reading stopped at its first
    // `_txn_intent`, and the rest of the image is not filled in.
    bool intents = false;
    // Holds a row or a commit record: bytes no writer writes twice at one
    // place of the journal unless they are the same records again.
    bool anchored = false;
    // Why the journal is damaged, and where; empty when it is not.
    std::string damage;
    // The transaction being read at the end of `frames`: its models'
    // epochs, and its rows so far (not committed).
    std::map<std::string, std::uint64_t> reading_epochs;
    std::vector<std::pair<std::pair<std::string, std::uint64_t>, std::uint64_t>> reading_rows;

    // The file holds bytes past its last whole write: preallocated space, or
    // a write still going on.
    bool has_tail() const { return stamp.size > static_cast<off_t>(frames.size()); }
};

// Reads the journal's frames and records as they stand in `bytes`, the file
// whose state `stamp` names. A journal is read again and again while a
// writer runs, and grows up to megabytes: given an earlier reading of the
// same file whose frames `bytes` begins with, only what follows them is read.
JournalImage parse_journal(std::string bytes, const JournalStamp& stamp, const JournalImage* earlier = nullptr);
// Reads the file as far as its size when opened; a missing file is an
// empty journal that does not exist.
BackupResult<JournalImage> read_journal(const std::filesystem::path& path, const JournalImage* earlier = nullptr);

}  // namespace brintdb::backup
