// The archive container: header decoding in the serde manner, the compact
// header's exact bytes, and what reading and writing refuse.

#include <gtest/gtest.h>

#include <backup/archive.hpp>

#include <fmt/format.h>
#include <zlib.h>

#include <fstream>

#include "fixtures.hpp"
#include "temp_dir.hpp"

namespace {

using namespace brintdb::backup;
using brintdb::backup::testing::le32;
using brintdb::backup::testing::slurp;
using brintdb::testkit::TempDir;
namespace fs = std::filesystem;

// Builds a header whose unknown key "x" holds arrays nested to the given depth. The key itself is
// ignored, but its nesting counts towards the reader's limit.
std::string nested(int depth) {
    return R"({"container_version":1,"models":[],"files":[],"x":)" + std::string(depth, '[') +
           std::string(depth, ']') + "}";
}

// The messages are compared in full, including line and column, so a change in where the reader
// notices a fault also fails the test.
TEST(ArchiveHeader, DecodesOrRefusesWithTheReadersMessage) {
    struct Row {
        std::string text;
        std::string error;  // empty: decodes
    };
    // Columns count from 1. The smallest header here has 46 characters, so with a space and an "x"
    // after it the error is at column 48. Structs may also be written as arrays in field order:
    // [1,[],[]] is enough because the later fields have defaults, while [1,[]] is too short. In
    // nested(128) the brackets start after 50 characters, so the 128th stands at column 178, where
    // the limit is reported.
    const Row rows[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"{\"container_version\":1,\"models\":[],\"files\":[]}", ""},
        {"{\"container_version\":1,\"models\":[],\"files\":[]}  \n ", ""},
        {"{\"container_version\":1,\"models\":[],\"files\":[]} x", "trailing characters at line 1 column 48"},
        {"{\"container_version\":1,\"models\":[],\"files\":[],\"sequence\":4294967296}", "invalid value: integer `4294967296`, expected u32 at line 1 column 67"},
        {"{\"container_version\":1,\"models\":[],\"files\":[],\"base\":{\"chain_id\":\"c\",\"sequence\":0}}", "missing field `base_row_counts` at line 1 column 82"},
        {"{\"container_version\":1,\"models\":[{\"dir\":\"a\",\"row_count\":1}],\"files\":[]}", "missing field `compaction_epoch` at line 1 column 58"},
        {"{\"container_version\":1,\"models\":[{\"dir\":\"a\",\"compaction_epoch\":0,\"row_count\":1,\"dir\":\"b\"}],\"files\":[]}", "duplicate field `dir` at line 1 column 84"},
        {"{\"container_version\":1,\"models\":[],\"files\":[{\"path\":\"a\"}]}", "missing field `len` at line 1 column 56"},
        {"{\"container_version\":1,\"models\":[],\"files\":[[\"a\",3]]}", ""},
        {"{\"container_version\":1,\"models\":[],\"files\":[[\"a\"]]}", "invalid length 1, expected struct FileEntry with 3 elements at line 1 column 49"},
        {"{\"container_version\":1,\"models\":[],\"files\":[[\"a\",3,0,1]]}", "trailing characters at line 1 column 54"},
        {"{\"container_version\":1,\"models\":[],\"files\":[{\"path\":\"a\",\"len\":-1}]}", "invalid value: integer `-1`, expected u64 at line 1 column 64"},
        {"{\"container_version\":1,\"models\":[],\"files\":[{\"path\":\"a\",\"len\":1e3}]}", "invalid type: floating point `1000.0`, expected u64 at line 1 column 65"},
        {"{\"container_version\":1,\"models\":[],\"files\":[{\"path\":7,\"len\":1}]}", "invalid type: integer `7`, expected a string at line 1 column 53"},
        {"{\"container_version\":2,\"models\":[],\"files\":[{\"path\":\"a\",\"len\":1,\"crc32\":\"0123abCD\",\"whole\":true}]}", ""},
        {"{\"container_version\":2,\"models\":[],\"files\":[{\"path\":\"a\",\"len\":1,\"crc32\":\"123\"}]}", "invalid value: string \"123\", expected 8 hexadecimal digits at line 1 column 77"},
        {"{\"container_version\":2,\"models\":[],\"files\":[{\"path\":\"a\",\"len\":1,\"crc32\":\"0123456g\"}]}", "invalid value: string \"0123456g\", expected 8 hexadecimal digits at line 1 column 82"},
        {"{\"container_version\":2,\"models\":[],\"files\":[{\"path\":\"a\",\"len\":1,\"crc32\":5}]}", "invalid type: integer `5`, expected a string at line 1 column 73"},
        {"{\"container_version\":2,\"models\":[],\"files\":[{\"path\":\"a\",\"len\":1,\"whole\":1}]}", "invalid type: integer `1`, expected a boolean at line 1 column 73"},
        // The keys added with checksums are read by name only.
        {"{\"container_version\":2,\"models\":[],\"files\":[[\"a\",3,0,\"00000000\"]]}", "trailing characters at line 1 column 54"},
        {"{\"container_version\":1,\"models\":{},\"files\":[]}", "invalid type: map, expected a sequence at line 1 column 32"},
        {"{\"container_version\":1,\"models\":[],\"files\":[],\"base\":{\"chain_id\":\"c\",\"sequence\":0,\"base_row_counts\":[]}}", "invalid type: sequence, expected a map at line 1 column 100"},
        {"{\"container_version\":1,\"models\":[],\"files\":[],\"base\":{\"chain_id\":\"c\",\"sequence\":0,\"base_row_counts\":{\"a\":1,\"a\":2}}}", ""},
        {"{\"container_version\":1,\"models\":[],\"files\":[],\"base\":7}", "invalid type: integer `7`, expected struct BaseRef at line 1 column 54"},
        {"{\"container_version\":1,\"models\":[],\"files\":[],\"chain_id\":null}", "invalid type: null, expected a string at line 1 column 61"},
        {"{\"models\":[],\"files\":[]}", "missing field `container_version` at line 1 column 24"},
        {"[1,[],[]]", ""},
        {"[1,[]]", "invalid length 2, expected struct ArchiveHeader with 7 elements at line 1 column 6"},
        {"[1,[],[],\"c\",0,null,0,1]", "trailing characters at line 1 column 23"},
        {"\"x\"", "invalid type: string \"x\", expected struct ArchiveHeader at line 1 column 3"},
        {"{\"container_version\":1,\"models\":[],\"files\":[],}", "trailing comma at line 1 column 47"},
        {nested(127), ""},
        {nested(128), "recursion limit exceeded at line 1 column 178"},
    };
    for (const auto& row : rows) {
        auto h = decode_header(row.text);
        // The message is printed only for a failed decode, since error() may not be called on a
        // success.
        if (row.error.empty()) {
            EXPECT_TRUE(h.has_value()) << row.text << "\n" << (h ? "" : h.error().message);
        } else {
            ASSERT_FALSE(h.has_value()) << row.text;
            // A refusal by the decoder has this one kind, whether the JSON is malformed or a field
            // has the wrong type.
            EXPECT_EQ(h.error().kind, BackupError::Kind::Serialization);
            EXPECT_EQ(h.error().message, row.error) << row.text;
        }
    }
}

// Only the required keys are given, so the remaining values come from the decoder. Archives that
// leave out the optional keys depend on these defaults.
TEST(ArchiveHeader, AbsentKeysTakeTheirDefaults) {
    auto h = decode_header(R"({"container_version":1,"models":[{"dir":"a","compaction_epoch":2,"row_count":3}],
        "files":[{"path":"a/t","len":4}]})");
    ASSERT_TRUE(h);
    EXPECT_EQ(h->chain_id, "");
    EXPECT_EQ(h->sequence, 0u);
    EXPECT_FALSE(h->base);
    EXPECT_EQ(h->base_offset, 0u);
    // The two 1s are the defaults for format_version and engine_version; 2 and 3 are the given
    // epoch and row count.
    EXPECT_EQ(h->models[0], (ModelMeta{"a", 1, 1, 2, 3}));
    // A missing base_len is 0, which makes the tail the whole file.
    EXPECT_EQ(h->files[0], (FileEntry{"a/t", 4, 0}));
    auto last = decode_header(R"({"container_version":1,"models":[],"files":[],
        "base":{"chain_id":"c","sequence":0,"base_row_counts":{"a":1,"a":2}}})");
    ASSERT_TRUE(last);
    // In this map a repeated key is allowed and the last value wins, unlike a repeated struct
    // field such as dir, which is refused.
    EXPECT_EQ(last->base->base_row_counts.at("a"), 2u);
}

// A header with every top-level field filled, shared by the encoding checks, so that no field
// falls back to its default unnoticed.
ArchiveHeader sample_header() {
    ArchiveHeader h;
    h.container_version = kUncheckedContainerVersion;
    h.models = {{"users", 1, 2, 3, 7}};
    h.files = {{"users/tombstones.bin", 7, 0}};
    h.chain_id = "c";
    h.sequence = 1;
    BaseRef base{"c", 0, {}};
    // Inserted as users, then accounts; the expected text has accounts first, because the counts
    // are written in key order.
    base.base_row_counts["users"] = 5;
    base.base_row_counts["accounts"] = 2;
    h.base = base;
    h.base_offset = 9;
    return h;
}

// Compares the encoder's output byte for byte and decodes it again. Field order, spacing and
// number form are thus fixed, and changing any of them changes what is written into new archives.
TEST(ArchiveHeader, CompactFormIsFixedBytes) {
    const std::string golden =
        R"({"container_version":1,"models":[{"dir":"users","format_version":1,"engine_version":2,)"
        R"("compaction_epoch":3,"row_count":7}],"files":[{"path":"users/tombstones.bin","len":7,"base_len":0}],)"
        R"("chain_id":"c","sequence":1,"base":{"chain_id":"c","sequence":0,"base_row_counts":{"accounts":2,)"
        R"("users":5}},"base_offset":9})";
    // Entries without a checksum have no crc32 key at all, so this form contains only the older
    // keys.
    EXPECT_EQ(encode_header(sample_header()), golden);
    EXPECT_EQ(decode_header(golden).value(), sample_header());

    ArchiveHeader checked = sample_header();
    checked.container_version = CONTAINER_VERSION;
    // The checksum is written as eight lowercase hexadecimal digits with leading zeros kept, so
    // 0x0badf00d becomes "0badf00d". The key whole appears only for the entry where it is true.
    checked.files = {{"users/tombstones.bin", 7, 0, 0x0badf00d}, {"users/manifest.json", 9, 0, 0xffffffff, true}};
    const std::string checked_golden =
        R"({"container_version":2,"models":[{"dir":"users","format_version":1,"engine_version":2,)"
        R"("compaction_epoch":3,"row_count":7}],"files":[{"path":"users/tombstones.bin","len":7,"base_len":0,)"
        R"("crc32":"0badf00d"},{"path":"users/manifest.json","len":9,"base_len":0,"crc32":"ffffffff","whole":true}],)"
        R"("chain_id":"c","sequence":1,"base":{"chain_id":"c","sequence":0,"base_row_counts":{"accounts":2,)"
        R"("users":5}},"base_offset":9})";
    EXPECT_EQ(encode_header(checked), checked_golden);
    EXPECT_EQ(decode_header(checked_golden).value(), checked);

    // A default header carries version 2. An unset base is written as null, while an empty
    // chain_id stays an empty string.
    ArchiveHeader empty;
    EXPECT_EQ(encode_header(empty),
              R"({"container_version":2,"models":[],"files":[],"chain_id":"","sequence":0,"base":null,"base_offset":0})");
    ArchiveHeader odd;
    odd.chain_id = "a\"b\\\n\t\x01\xc3\xa9";
    // The text before chain_id takes 46 bytes, and the field with its comma takes 32, counting the
    // accented letter as two.
    EXPECT_EQ(encode_header(odd).substr(46, 32), R"("chain_id":"a\"b\\\n\t\u0001é",)");
    EXPECT_EQ(decode_header(encode_header(odd)).value(), odd);

    // The indented form puts a space after the colon, keeps empty arrays on one line and ends
    // without a line feed. The line below shows that it decodes to the same header.
    EXPECT_EQ(encode_header_pretty(empty),
              "{\n  \"container_version\": 2,\n  \"models\": [],\n  \"files\": [],\n  \"chain_id\": \"\",\n"
              "  \"sequence\": 0,\n  \"base\": null,\n  \"base_offset\": 0\n}");
    EXPECT_EQ(decode_header(encode_header_pretty(sample_header())).value(), sample_header());
}

// Builds the start of a container by hand: the magic, the header length as a 32-bit little-endian
// number, then the header text. No checksum is added, and the length always matches the text; rows
// that need a wrong length build their bytes themselves.
std::string container(std::string_view header_text) {
    return std::string(kMagic) + le32(static_cast<std::uint32_t>(header_text.size())) + std::string(header_text);
}

// Goes through the reading steps in order: a file too short for the magic, a wrong magic, a cut
// length field, a length beyond the file, and header text that does not decode.
TEST(ArchiveFile, ReadingRefusals) {
    TempDir dir;
    const std::string ok = R"({"container_version":1,"models":[],"files":[]})";
    struct Row {
        std::string bytes;
        BackupError::Kind kind;
        std::string message;
    };
    // A row with an empty message is expected to read, and its kind is then ignored; white space
    // after the JSON is such a case. The text with "x" appended fails at column 47, one past its
    // 46 characters.
    const Row rows[] = {
        {"", BackupError::Kind::Io, "failed to fill whole buffer"},
        {"BRINT", BackupError::Kind::Io, "failed to fill whole buffer"},
        {"BRINTBK2" + le32(2) + "{}", BackupError::Kind::ArchiveFormat, "not a BrintDB backup archive (bad magic)"},
        {"BRINTBK1" + std::string("\x01"), BackupError::Kind::Io, "failed to fill whole buffer"},
        // A length past the end of the file is refused before it is reserved.
        {"BRINTBK1" + le32(0xFFFFFFF0u) + ok, BackupError::Kind::Io, "failed to fill whole buffer"},
        {container(""), BackupError::Kind::Serialization, "EOF while parsing a value at line 1 column 0"},
        {container(ok + " \n"), BackupError::Kind::Serialization, ""},
        {container(ok + "x"), BackupError::Kind::Serialization, "trailing characters at line 1 column 47"},
    };
    for (const auto& row : rows) {
        const auto path = dir.write("a.brintbk", row.bytes);
        auto h = read_header(path);
        if (row.message.empty()) {
            EXPECT_TRUE(h) << h.error().message;
            continue;
        }
        // Fatal, because the lines below read the error.
        ASSERT_FALSE(h) << row.message;
        EXPECT_EQ(h.error().kind, row.kind) << row.message;
        EXPECT_EQ(h.error().message, row.message);
    }
    EXPECT_EQ(read_header(dir.path() / "missing").error().kind, BackupError::Kind::Io);

    // A later container version is listed but not opened.
    const auto v3 = dir.write("v3.brintbk", container(R"({"container_version":3,"models":[],"files":[]})"));
    // read_header accepts the unknown version so that its number can be reported; the refusal
    // comes from open_archive.
    ASSERT_TRUE(read_header(v3)) << read_header(v3).error().display();
    EXPECT_EQ(read_header(v3)->container_version, 3u);
    auto opened = open_archive(v3);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().display(),
              "archive format error: unsupported archive container version 3 (this build reads 1 and 2)");
}

// Every byte of a checksummed archive is covered: a flip anywhere, a cut
// or a byte added is refused before a tail is taken for good.
TEST(ArchiveFile, ChecksumsCoverEveryByte) {
    TempDir dir;
    dir.write("data/m/a.bin", "0123456789");
    ArchiveHeader h;
    // Neither entry has a checksum set here, and the manifest is not written to disk: its content
    // is passed to write_archive in memory. The header read back below carries the checksum, so
    // writing has filled it in.
    h.files = {{"m/a.bin", 10, 0}, {"m/manifest.json", 2, 0, std::nullopt, true}};
    const auto archive = dir.path() / "x.brintbk";
    ASSERT_TRUE(write_archive(archive, h, dir.path() / "data", {{"m/manifest.json", "{}"}}));
    // The intact bytes, from which each damaged copy below is made.
    const std::string bytes = slurp(archive);
    auto header = read_header(archive);
    ASSERT_TRUE(header) << header.error().display();
    EXPECT_EQ(header->files[0].crc32, 0xa684c7c6u);  // CRC-32 of "0123456789"
    EXPECT_TRUE(header->files[1].whole);

    // What restore checks: the header at open, each tail as it is copied.
    auto tails_intact = [](const fs::path& path) -> BackupResult<> {
        auto opened = open_archive(path);
        if (!opened) return std::unexpected(opened.error());
        // Tails lie one after another in header order, so reading them in sequence needs no seek;
        // skipping one would shift all later ones.
        for (const auto& f : opened->header.files) {
            // The tail runs from base_len to len, so its size is the difference between them.
            std::string tail(f.len - f.base_len, '\0');
            std::size_t got = 0;
            if (auto ec = opened->input.read(tail.data(), tail.size(), got)) return std::unexpected(BackupError::Io(ec));
            // A short read is refused as well as a wrong checksum. The dereference relies on every
            // entry having a checksum, which holds for the archive written here.
            if (got != tail.size() || crc32(0, reinterpret_cast<const Bytef*>(tail.data()), got) != *f.crc32) {
                return std::unexpected(BackupError::ArchiveFormat("tail"));
            }
        }
        return {};
    };
    // The untouched archive must pass first; otherwise the refusals below would prove nothing.
    ASSERT_TRUE(tails_intact(archive));
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        // Bit 5 changes the case of an ASCII letter. The decoder takes checksum digits in either
        // case, so such a flip inside one can leave the decoded header equal, and it must be
        // refused all the same.
        for (int bit : {0, 5}) {
            std::string flipped = bytes;
            flipped[at] = static_cast<char>(flipped[at] ^ (1 << bit));
            const auto path = dir.write("flipped.brintbk", flipped);
            EXPECT_FALSE(tails_intact(path)) << "byte " << at << " bit " << bit;
        }
    }
    // One missing byte is noticed by read_header itself, without reading any tail, by comparing
    // the file size with the size that the header describes.
    EXPECT_EQ(read_header(dir.write("short.brintbk", bytes.substr(0, bytes.size() - 1))).error().message,
              fmt::format("archive damaged: the file holds {} bytes but its header describes {}", bytes.size() - 1,
                          bytes.size()));
    EXPECT_EQ(read_header(dir.write("long.brintbk", bytes + "x")).error().kind, BackupError::Kind::ArchiveFormat);
    // A version flipped back to 1 does not turn the checks off.
    std::string downgraded = bytes;
    // The replacement has the same 21 characters, so the length field and file size still agree
    // and only the header's bytes differ.
    downgraded.replace(downgraded.find("\"container_version\":2"), 21, "\"container_version\":1");
    EXPECT_EQ(read_header(dir.write("v1.brintbk", downgraded)).error().message,
              "archive damaged: the checksum of its header does not match");
}

// Checks which bytes a written archive contains, then that a failed write leaves an existing
// archive as it was.
TEST(ArchiveFile, WritesTailsAndRefusesShortFiles) {
    TempDir dir;
    dir.write("data/m/a.bin", "0123456789");
    dir.write("data/m/b.bin", "xyz");
    ArchiveHeader h;
    h.container_version = kUncheckedContainerVersion;  // the container without checksums
    // Each entry gives len, then base_len. From a.bin, bytes 3 to 7 are taken, "34567", although
    // the file holds ten. For gone.bin both are 5, so the tail is empty and the missing file does
    // no harm. held.json comes from memory.
    h.files = {{"m/a.bin", 8, 3}, {"m/b.bin", 3, 0}, {"m/gone.bin", 5, 5}, {"m/held.json", 4, 0}};
    // The directories out and nested have not been made by the test; writing has to create them.
    const auto archive = dir.path() / "out/nested/x.brintbk";
    auto written = write_archive(archive, h, dir.path() / "data", {{"m/held.json", "{}\n\n"}});
    ASSERT_TRUE(written) << written.error().display();
    // The result counts tail bytes only: 5 + 3 + 4 = 12, without magic, length or header.
    EXPECT_EQ(*written, 5u + 3u + 4u);
    EXPECT_EQ(slurp(archive), container(encode_header(h)) + "34567" + "xyz" + "{}\n\n");
    // The name with .tmp must be gone once the archive is complete.
    EXPECT_FALSE(fs::exists(path_with_suffix(archive, ".tmp")));
    auto opened = open_archive(archive);
    ASSERT_TRUE(opened);
    char first[5];
    std::size_t got = 0;
    // read returns an error code, so false means success; the number of bytes arrives in got. The
    // input of an opened archive stands at the first tail.
    ASSERT_FALSE(opened->input.read(first, 5, got));
    EXPECT_EQ(std::string(first, got), "34567");

    // A file shorter than its committed length: the old archive stays, and
    // the partial one goes.
    ArchiveHeader bad;
    // Claims 100 committed bytes for a file that has 3.
    bad.files = {{"m/b.bin", 100, 0}};
    bad.container_version = kUncheckedContainerVersion;
    // Writes to the same path as before, so the check below can tell whether the first archive
    // survived.
    auto failed = write_archive(archive, bad, dir.path() / "data");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display(),
              "layout error: m/b.bin: expected 100 committed tail bytes but only 3 are present (file truncated under "
              "snapshot?)");
    EXPECT_EQ(slurp(archive), container(encode_header(h)) + "34567" + "xyz" + "{}\n\n");
    EXPECT_FALSE(fs::exists(path_with_suffix(archive, ".tmp")));
    // The suffix is added after the existing extension and does not replace it, so the result is
    // not "backup.tmp".
    EXPECT_EQ(path_with_suffix("backup.brintbk", ".tmp"), fs::path("backup.brintbk.tmp"));
}

}  // namespace
