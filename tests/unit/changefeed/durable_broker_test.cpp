/*
 * Exercises the change-feed log: how records are encoded into frames, how a log is scanned and
 * opened, and how appends, rollbacks and failures change the file. Helpers build frames byte by
 * byte, so the tests can write torn or damaged logs that the broker itself would not produce, then
 * open them and look at the bytes left on disk. Two rules run through the tests. An incomplete
 * tail is cut while a damaged whole frame refuses the log, and sequence numbers continue without
 * gaps after a reopen, a refusal or a rollback.
 */
#include <gtest/gtest.h>

#include "changefeed/durable_broker.hpp"
#include "temp_dir.hpp"

#include <csignal>
#include <fstream>
#include <iterator>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

using namespace brintdb::changefeed;
using brintdb::IoErrorKind;
using brintdb::testkit::TempDir;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

// A file that cannot be opened gives an empty vector, not an error.
Bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Replaces the whole file. The stream closes on return, so the bytes can be read back by whoever
// opens the file next.
void write_file(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The row index is ten times the sequence number, so the two fields cannot be mistaken for each
// other: record 4 has row index 40.
Bytes record_frame(std::uint64_t seq, std::string tag = "user", Bytes row = {1, 2}) {
    return encode_frame(BrokerRecord{seq, seq * 10, ChangeKind::Updated, std::move(tag), std::move(row)});
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Writes the lowest byte first: 0x0102 with width 2 gives 02 01. Higher bytes that do not fit the
// width are dropped silently, and the width must not exceed 8, the size of the value.
void put_le(Bytes& out, std::uint64_t v, int width) {
    for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A frame around any payload, with a correct checksum.
Bytes frame_around(const Bytes& payload) {
    Bytes length, checksum;
    // The length counts the payload and the four checksum bytes but not itself. A payload of 23
    // bytes gets length 27 and makes a frame of 31 bytes.
    put_le(length, payload.size() + 4, 4);
    put_le(checksum, crc32(0, payload.data(), static_cast<uInt>(payload.size())), 4);
    return concat({length, payload, checksum});
}

// Builds a payload whose declared row length may differ from the bytes that follow, and whose kind
// byte may be one the enum lacks. Wrapped by `frame_around` it still has a correct checksum, so
// the decoder gets past that check and must find the fault in the fields. The row index is fixed
// at 7.
Bytes payload(std::uint64_t seq, std::uint8_t kind, std::string_view tag, std::uint32_t declared_row_len,
              const Bytes& row) {
    Bytes out;
    put_le(out, seq, 8);
    put_le(out, 7, 8);
    out.push_back(kind);
    put_le(out, tag.size(), 2);
    out.insert(out.end(), tag.begin(), tag.end());
    put_le(out, declared_row_len, 4);
    out.insert(out.end(), row.begin(), row.end());
    return out;
}

std::vector<BrokerRecord> read_records(const fs::path& path) {
    Bytes data = read_file(path);
    std::vector<BrokerRecord> out;
    std::size_t offset = 0;
    while (offset < data.size()) {
        auto frame = decode_frame(std::span(data).subspan(offset));
        // Stops at an error as well as at an incomplete frame, so the result is the readable
        // prefix. A caller that must rule out leftovers has to compare the file size too.
        if (!frame || !*frame) break;
        out.push_back((*frame)->record);
        // `consumed` covers the whole frame with its length field, so the next offset lands on the
        // next frame's length.
        offset += (*frame)->consumed;
    }
    return out;
}

}  // namespace

TEST(DurableBroker, MissingLogIsCreatedWithItsDirectories) {
    TempDir dir;
    fs::path log = dir.path() / "a" / "b" / "feed.log";
    auto broker = DurableBroker::open(log, FsyncPolicy::Never);
    ASSERT_TRUE(broker) << broker.error().text();
    EXPECT_TRUE(fs::exists(log));
    EXPECT_EQ(broker->watermark(), 0u);
    // A log that had to be created reports 0 until its first record, unlike an existing empty
    // file, which reports 1 at once.
    EXPECT_EQ(broker->first_seq(), 0u);
    auto seq = broker->record("user", 3, ChangeKind::Inserted, {9});
    ASSERT_TRUE(seq);
    EXPECT_EQ(*seq, 1u);
    EXPECT_EQ(broker->first_seq(), 1u);
    EXPECT_EQ(broker->watermark(), 1u);
}

TEST(DurableBroker, ExistingEmptyLogStartsAtOne) {
    TempDir dir;
    fs::path log = dir.write("feed.log", "");
    auto broker = DurableBroker::open(log, FsyncPolicy::Always);
    ASSERT_TRUE(broker);
    EXPECT_EQ(broker->watermark(), 0u);
    EXPECT_EQ(broker->first_seq(), 1u);
}

TEST(DurableBroker, RecordsSurviveReopenAndNumberingContinues) {
    TempDir dir;
    fs::path log = dir.path() / "feed.log";
    {
        // The inner scope ends this broker before the log is opened again, so the second one can
        // learn the numbering only from the file.
        auto broker = DurableBroker::open(log, FsyncPolicy::Always);
        ASSERT_TRUE(broker);
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(broker->record("m", i, ChangeKind::Deleted, {1}));
    }
    auto broker = DurableBroker::open(log, FsyncPolicy::Never);
    ASSERT_TRUE(broker);
    EXPECT_EQ(broker->watermark(), 3u);
    EXPECT_EQ(broker->first_seq(), 1u);
    // An empty row is a valid record; it is read back below with no row bytes.
    EXPECT_EQ(*broker->record("m", 9, ChangeKind::Linked, {}), 4u);
    ASSERT_TRUE(broker->flush());
    auto records = read_records(log);
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[3], (BrokerRecord{4, 9, ChangeKind::Linked, "m", {}}));
}

// Whatever a crash leaves after the last whole frame is cut, and only that.
TEST(DurableBroker, TornTailIsCutOnOpen) {
    // Each of these frames is 37 bytes: 4 for the length, 29 of payload and 4 of checksum. The
    // three whole ones make 111 bytes, the size the file must have after the cut.
    const Bytes whole = concat({record_frame(1), record_frame(2), record_frame(3)});
    const Bytes fourth = record_frame(4);
    struct Case {
        const char* name;
        std::size_t tail_bytes;
    };
    for (Case c : {Case{"one length byte", 1}, Case{"three length bytes", 3}, Case{"ten bytes", 10},
                   Case{"all but the checksum", fourth.size() - 4}, Case{"all but one byte", fourth.size() - 1},
                   Case{"zero bytes of a grown file", 0}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        fs::path log = dir.path() / "feed.log";
        // A count of 0 does not mean an empty tail but selects 4096 zero bytes. Their length field
        // reads 0, and that is cut as a torn tail, whereas a length of 3 is refused as damage in
        // the next test.
        Bytes tail = c.tail_bytes == 0 ? Bytes(4096, 0) : Bytes(fourth.begin(), fourth.begin() + static_cast<long>(c.tail_bytes));
        write_file(log, concat({whole, tail}));
        auto broker = DurableBroker::open(log, FsyncPolicy::Never);
        ASSERT_TRUE(broker) << broker.error().text();
        EXPECT_EQ(fs::file_size(log), whole.size());
        EXPECT_EQ(broker->watermark(), 3u);
        // Number 4 is free again because the torn fourth record was never whole. The new frame
        // must start right at the cut, or the read below would not reach four records.
        EXPECT_EQ(*broker->record("user", 40, ChangeKind::Updated, {1, 2}), 4u);
        EXPECT_EQ(read_records(log).size(), 4u);
    }
}

// Damage inside a whole frame refuses the log and leaves it as it was.
TEST(DurableBroker, DamagedWholeFrameRefusesTheLog) {
    Bytes bad_crc = record_frame(3);
    // The last byte belongs to the stored checksum, so the payload stays intact and only the
    // comparison fails.
    bad_crc.back() ^= 0xFF;
    // A length of 3 cannot even hold the four checksum bytes.
    Bytes short_length = {3, 0, 0, 0, 0, 0, 0};
    struct Case {
        const char* name;
        Bytes tail;
        IoErrorKind kind;
        std::string message;
    };
    // Apart from the first and third cases, the checksums are correct, so the refusal comes from
    // reading the payload. An empty message means that only the error kind is compared.
    const std::vector<Case> cases = {
        {"wrong checksum on the last frame", bad_crc, IoErrorKind::InvalidData, "checksum mismatch — broker log corrupted"},
        {"kind byte 4", frame_around(payload(3, 4, "m", 0, {})), IoErrorKind::InvalidData, "unknown ChangeKind byte"},
        {"length below 4", short_length, IoErrorKind::InvalidData, "frame too short to contain a checksum"},
        {"payload shorter than its fields", frame_around(payload(3, 1, "m", 5, {1, 2})), IoErrorKind::UnexpectedEof,
         "truncated broker frame payload"},
        {"payload too short for the kind", frame_around(Bytes(10, 0)), IoErrorKind::UnexpectedEof,
         "truncated broker frame payload"},
        {"tag that is not UTF-8", frame_around(payload(3, 1, "\xff", 0, {})), IoErrorKind::InvalidData, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        fs::path log = dir.path() / "feed.log";
        const Bytes before = concat({record_frame(1), record_frame(2), c.tail});
        write_file(log, before);
        auto broker = DurableBroker::open(log, FsyncPolicy::Never);
        ASSERT_FALSE(broker);
        EXPECT_EQ(broker.error().kind, c.kind);
        if (!c.message.empty()) {
            EXPECT_EQ(broker.error().text(), c.message);
        }
        // Two good frames come before the damage, and even so nothing may be cut: the file must
        // match byte for byte.
        EXPECT_EQ(read_file(log), before);
    }
}

TEST(DurableBroker, FrameSizesAndExtraPayloadBytes) {
    Bytes empty = encode_frame(BrokerRecord{1, 0, ChangeKind::Inserted, "", {}});
    // The fixed fields take 8 + 8 + 1 + 2 + 4 = 23 bytes, and the length and checksum add 8,
    // giving 31. The first byte is the length's low byte, 27, as it leaves out its own four bytes.
    // Three tag bytes and two row bytes raise these to 36 and 32 below.
    EXPECT_EQ(empty.size(), 31u);
    EXPECT_EQ(empty[0], 27);
    Bytes small = encode_frame(BrokerRecord{1, 0, ChangeKind::Inserted, "abc", {1, 2}});
    EXPECT_EQ(small.size(), 36u);
    EXPECT_EQ(small[0], 32);

    Bytes with_extra = payload(5, 2, "tag", 1, {42});
    // The extra byte lies after the row but inside the length and checksum. The decoder ignores
    // it, yet must count it in `consumed`, or the following frame would be read one byte too
    // early.
    with_extra.push_back(0xEE);
    Bytes frame = concat({frame_around(with_extra), record_frame(6)});
    auto decoded = decode_frame(frame);
    ASSERT_TRUE(decoded && *decoded);
    EXPECT_EQ((*decoded)->consumed, frame.size() - record_frame(6).size());
    EXPECT_EQ((*decoded)->record, (BrokerRecord{5, 7, ChangeKind::Deleted, "tag", {42}}));
}

// The exact bytes, so that the Rust broker and this one agree on the format.
TEST(DurableBroker, EncodesTheSharedByteLayout) {
    // Numbers with two different bytes show the byte order, which a value such as 1 in a symmetric
    // position would leave less clear.
    Bytes frame = encode_frame(BrokerRecord{0x0102, 0x0A0B, ChangeKind::Linked, "ab", {0xFF}});
    const Bytes expected_payload = {0x02, 0x01, 0, 0, 0, 0, 0, 0,  // seq
                                    0x0B, 0x0A, 0, 0, 0, 0, 0, 0,  // row_index
                                    3,                             // kind
                                    2, 0, 'a', 'b',                // tag
                                    1, 0, 0, 0, 0xFF};             // row bytes
    EXPECT_EQ(frame, frame_around(expected_payload));
}

TEST(DurableBroker, ScansReportBoundsAndPrefix) {
    TempDir dir;
    fs::path log = dir.path() / "feed.log";
    // The pair holds the first sequence number and the next one to hand out. A missing log is no
    // error here and gives 0 and 1.
    EXPECT_EQ(*DurableBroker::scan_bounds(log), (std::pair<std::uint64_t, std::uint64_t>{0, 1}));
    EXPECT_EQ(*DurableBroker::valid_prefix_len(log), 0u);
    Bytes frames = concat({record_frame(7), record_frame(8)});
    write_file(log, concat({frames, Bytes{1, 2}}));
    // The first number comes from the file and need not be 1. The two stray bytes at the end
    // change neither bound.
    EXPECT_EQ(*DurableBroker::scan_bounds(log), (std::pair<std::uint64_t, std::uint64_t>{7, 9}));
    EXPECT_EQ(*DurableBroker::valid_prefix_len(log), frames.size());
}

TEST(DurableBroker, RefusesRecordsTheFormatCannotHold) {
    TempDir dir;
    auto broker = DurableBroker::open(dir.path() / "feed.log", FsyncPolicy::Never);
    ASSERT_TRUE(broker);
    // The tag length is stored in two bytes, so 65535 is the longest tag that fits.
    auto refused = broker->record(std::string(70000, 'x'), 1, ChangeKind::Inserted, {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, IoErrorKind::InvalidInput);
    // Getting number 1 shows that the refused record did not use one up.
    EXPECT_EQ(*broker->record(std::string(65535, 'x'), 1, ChangeKind::Inserted, {}), 1u);
}

TEST(DurableBroker, RollbackDropsRecordsAfterTheMark) {
    TempDir dir;
    fs::path log = dir.path() / "feed.log";
    auto broker = DurableBroker::open(log, FsyncPolicy::Never);
    ASSERT_TRUE(broker);
    ASSERT_TRUE(broker->record("m", 1, ChangeKind::Inserted, {1}));
    // The mark is taken after record 1, so that record survives the rollback and the two later
    // ones go.
    auto mark = broker->mark();
    ASSERT_TRUE(broker->record("m", 2, ChangeKind::Inserted, {2}));
    ASSERT_TRUE(broker->record("m", 3, ChangeKind::Inserted, {3}));
    ASSERT_TRUE(broker->rollback(mark));
    EXPECT_EQ(broker->watermark(), 1u);
    EXPECT_EQ(*broker->record("m", 4, ChangeKind::Inserted, {4}), 2u);
    auto records = read_records(log);
    ASSERT_EQ(records.size(), 2u);
    // Row index 4 shows that the second frame is the new record and not the old number 2, whose
    // row index was 2.
    EXPECT_EQ(records[1].row_index, 4u);
}

// A failed append (here: the file-size limit) leaves no partial frame behind,
// and its sequence number goes to the next record that succeeds.
TEST(DurableBroker, FailedAppendLeavesNoPartialFrame) {
    TempDir dir;
    fs::path log = dir.path() / "feed.log";
    // The size limit applies to a whole process, so a child takes it and the other tests keep
    // writing freely.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // By default this signal ends the process. Ignored, it lets the write fail with an error
        // that the broker can handle.
        std::signal(SIGXFSZ, SIG_IGN);
        // The small frames take 42 bytes each and the big one 532. The first fits, the big one
        // crosses 200 bytes partway, and the third fits only if the partial bytes are gone: 42 +
        // 42 = 84.
        rlimit limit{200, 200};
        setrlimit(RLIMIT_FSIZE, &limit);
        auto broker = DurableBroker::open(log, FsyncPolicy::Always);
        // `_exit` leaves without running the test framework's cleanup in the child. Each code
        // names the step that failed, and the parent sees it as the exit status.
        if (!broker) _exit(10);
        if (broker->record("m", 1, ChangeKind::Inserted, Bytes(10, 1)) != 1u) _exit(11);
        auto big = broker->record("m", 2, ChangeKind::Inserted, Bytes(500, 2));
        if (big) _exit(12);
        if (broker->record("m", 3, ChangeKind::Inserted, Bytes(10, 3)) != 2u) _exit(13);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    auto records = read_records(log);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].seq, 2u);
    EXPECT_EQ(records[1].row_index, 3u);
    // The records alone would not show leftover bytes after the last frame; equal sizes do.
    EXPECT_EQ(*DurableBroker::valid_prefix_len(log), fs::file_size(log));
}
