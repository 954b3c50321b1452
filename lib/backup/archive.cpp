/*
 * Writes and reads backup archives laid out as an 8-byte magic, a little-endian 32-bit header
 * length, a JSON header and the tail of each listed file in header order, followed by a checksum
 * trailer in checksummed archives. Writing goes through write_container into a temporary file that
 * is renamed once complete. Reading goes through read_preamble, which decodes the header and, for
 * checksummed archives, checks the frame; open_archive then passes on the descriptor standing at
 * the first payload byte. The JSON writer and the field tables of the decoder describe the same
 * keys and must change together.
 */
#include <backup/archive.hpp>

#include <backup/crc32.hpp>
#include <backup/little_endian.hpp>

#include <json/json_reader.hpp>
#include <json/json_writer.hpp>
#include <parser/debug_text.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cerrno>
#include <cstring>
#include <functional>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brintdb::backup {
namespace {

using json::FieldSpec;
using json::JsonReader;
using json::ReadResult;

// --- encoding --------------------------------------------------------------

void write_header(json::Writer& w, const ArchiveHeader& h) {
    auto number = [&](std::string_view key, std::uint64_t value) { w.number_member(key, value); };
    auto text = [&](std::string_view key, std::string_view value) { w.string_member(key, value); };
    w.begin('{');
    number("container_version", h.container_version);
    w.key("models");
    w.begin('[');
    for (const auto& m : h.models) {
        w.element();
        w.begin('{');
        text("dir", m.dir);
        number("format_version", m.format_version);
        number("engine_version", m.engine_version);
        number("compaction_epoch", m.compaction_epoch);
        number("row_count", m.row_count);
        w.end('}');
    }
    w.end(']');
    w.key("files");
    w.begin('[');
    for (const auto& f : h.files) {
        w.element();
        w.begin('{');
        text("path", f.path);
        number("len", f.len);
        number("base_len", f.base_len);
        // Always 8 digits, zero-padded, so 255 becomes 000000ff. write_container depends on this
        // fixed width when it replaces the placeholder checksums without changing the header's
        // length. An entry without a checksum omits the key.
        if (f.crc32) text("crc32", fmt::format("{:08x}", *f.crc32));
        if (f.whole) {
            w.key("whole");
            w.raw("true");
        }
        w.end('}');
    }
    w.end(']');
    text("chain_id", h.chain_id);
    number("sequence", h.sequence);
    w.key("base");
    // The key is written even for an archive without a base, as an explicit null that
    // decode_header turns back into an empty optional.
    if (!h.base) {
        w.raw("null");
    } else {
        w.begin('{');
        text("chain_id", h.base->chain_id);
        number("sequence", h.base->sequence);
        w.key("base_row_counts");
        w.begin('{');
        for (const auto& [dir, rows] : h.base->base_row_counts) number(dir, rows);
        w.end('}');
        w.end('}');
    }
    number("base_offset", h.base_offset);
    w.end('}');
}

// --- decoding --------------------------------------------------------------

template <typename T>
ReadResult<void> assign(ReadResult<T> value, T& target) {
    // On failure the target keeps its earlier value and the reader's error is passed on.
    if (!value) return std::unexpected(value.error());
    target = std::move(*value);
    return {};
}

// The returned spec holds a reference to target, so the struct being filled must outlive the field
// table. The same holds for the two number variants below.
FieldSpec text_field(std::string_view name, std::string& target, bool optional) {
    return {name, optional, optional, [&target](JsonReader& r) { return assign(r.read_string(), target); }};
}
FieldSpec u32_field(std::string_view name, std::uint32_t& target, bool optional) {
    return {name, optional, optional, [&target](JsonReader& r) { return assign(r.read_u32(), target); }};
}
FieldSpec u64_field(std::string_view name, std::uint64_t& target, bool optional) {
    return {name, optional, optional, [&target](JsonReader& r) { return assign(r.read_u64(), target); }};
}

ReadResult<ModelMeta> read_model(JsonReader& r) {
    ModelMeta m;
    std::array fields = {
        text_field("dir", m.dir, false),
        u32_field("format_version", m.format_version, true),
        u32_field("engine_version", m.engine_version, true),
        u64_field("compaction_epoch", m.compaction_epoch, false),
        u64_field("row_count", m.row_count, false),
    };
    if (auto res = json::read_struct(r, fields, {"struct ModelMeta", "struct ModelMeta with 5 elements"}); !res) {
        return std::unexpected(res.error());
    }
    return m;
}

// Exactly 8 hexadecimal digits.
ReadResult<void> read_checksum(JsonReader& r, std::optional<std::uint32_t>& target) {
    auto text = r.read_string();
    if (!text) return std::unexpected(text.error());
    std::uint32_t value = 0;
    // The length is tested first, since all_of would accept an empty string. Every character is
    // tested because from_chars reports success after a valid prefix and would take 12zz as 0x12.
    // So 0000002a gives 42, while 2a is refused.
    const bool hex = text->size() == 8 && std::all_of(text->begin(), text->end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
    if (!hex || std::from_chars(text->data(), text->data() + 8, value, 16).ec != std::errc{}) {
        return std::unexpected(
            r.error_here(fmt::format("invalid value: string {}, expected 8 hexadecimal digits", json::quote_string(*text))));
    }
    target = value;
    return {};
}

ReadResult<FileEntry> read_file_entry(JsonReader& r) {
    FileEntry f;
    std::array fields = {
        text_field("path", f.path, false),
        u64_field("len", f.len, false),
        u64_field("base_len", f.base_len, true),
        // Keys of container version 2, given by name only.
        FieldSpec{"crc32", true, true, [&f](JsonReader& in) { return read_checksum(in, f.crc32); }},
        FieldSpec{"whole", true, true, [&f](JsonReader& in) { return assign(in.read_bool(), f.whole); }},
    };
    // A file entry may also come as a JSON array. That form has slots only for path, len and
    // base_len, so these three must stay first in the table, and the version 2 keys can be given
    // only in the object form.
    const bool positional = r.peek_ws() == '[';
    if (auto res = json::read_struct(r, positional ? std::span(fields).first(3) : std::span(fields),
                                     {"struct FileEntry", "struct FileEntry with 3 elements"});
        !res) {
        return std::unexpected(res.error());
    }
    return f;
}

ReadResult<BaseRef> read_base(JsonReader& r) {
    BaseRef b;
    std::array fields = {
        text_field("chain_id", b.chain_id, false),
        u32_field("sequence", b.sequence, false),
        FieldSpec{"base_row_counts", false, false,
                  [&b](JsonReader& in) {
                      b.base_row_counts.clear();
                      return in.read_map("a map", [&b](std::string key, JsonReader& v) -> ReadResult<void> {
                          auto rows = v.read_u64();
                          if (!rows) return std::unexpected(rows.error());
                          // If a directory is named twice in the map, the later count wins.
                          b.base_row_counts[std::move(key)] = *rows;
                          return {};
                      });
                  }},
    };
    if (auto res = json::read_struct(r, fields, {"struct BaseRef", "struct BaseRef with 3 elements"}); !res) {
        return std::unexpected(res.error());
    }
    return b;
}

template <typename T>
FieldSpec list_field(std::string_view name, std::vector<T>& target, ReadResult<T> (*element)(JsonReader&)) {
    // The spec keeps a reference to the vector and a copy of the element function's pointer. The
    // first bad element ends the read with its error; elements before it are already in the
    // vector.
    return {name, false, false, [&target, element](JsonReader& r) {
                target.clear();
                return r.read_seq("a sequence", [&target, element](JsonReader& in) -> ReadResult<void> {
                    auto value = element(in);
                    if (!value) return std::unexpected(value.error());
                    target.push_back(std::move(*value));
                    return {};
                });
            }};
}

// Lowest byte first whatever the host's byte order: 0x01020304 becomes the bytes 04 03 02 01.
std::string le32_bytes(std::uint32_t v) {
    std::string out;
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
    return out;
}

BackupError damaged(std::string what) { return BackupError::ArchiveFormat("archive damaged: " + std::move(what)); }

// A checksummed archive is exactly its preamble, header, tails and trailer,
// and its trailer matches the preamble and header it has.
BackupResult<> verify_frame(int fd, std::uint64_t file_size, std::string_view preamble_and_header,
                            const ArchiveHeader& header) {
    std::uint64_t payload = 0;
    for (const auto& f : header.files) {
        // In a checksummed archive every entry needs a checksum, even one whose tail is empty.
        if (!f.crc32) return std::unexpected(damaged(fmt::format("the entry {} carries no checksum", f.path)));
        // The first test keeps the subtraction from wrapping below zero, and the second keeps the
        // running sum within 64 bits. Their order matters, because the second already subtracts.
        if (f.len < f.base_len || payload > UINT64_MAX - (f.len - f.base_len)) {
            return std::unexpected(damaged(fmt::format("the entry {} has an impossible length", f.path)));
        }
        payload += f.len - f.base_len;
    }
    const std::uint64_t body = preamble_and_header.size();
    // The size has to match exactly: 200 bytes of preamble and header with 1000 bytes of tails
    // need a file of 1204, the last 4 being the trailer. Subtracting from file_size, after
    // checking it is large enough, avoids overflow from adding up a huge payload.
    if (file_size < body + 4 || file_size - body - 4 != payload) {
        return std::unexpected(damaged(fmt::format(
            "the file holds {} bytes but its header describes {}", file_size,
            payload > UINT64_MAX - body - 4 ? std::string("more") : std::to_string(body + payload + 4))));
    }
    // pread leaves the descriptor's offset alone, so it still stands at the first payload byte for
    // the caller.
    unsigned char trailer[4];
    if (::pread(fd, trailer, 4, static_cast<off_t>(file_size - 4)) != 4) {
        return std::unexpected(BackupError::Io(last_error()));
    }
    // The trailer covers the preamble and header only. The header in turn holds a checksum for
    // each tail, but the tail bytes themselves are not read or compared here.
    if (le32(trailer) != crc32_of(preamble_and_header.data(), preamble_and_header.size())) {
        return std::unexpected(damaged("the checksum of its header does not match"));
    }
    return {};
}

// Steps shared by read_header and open_archive: the magic, the length and
// the decoded header; the descriptor is left at the first payload byte.
BackupResult<ArchiveHeader> read_preamble(const std::filesystem::path& archive, Fd& fd) {
    // The descriptor is handed back through fd, so open_archive can go on reading while
    // read_header just lets it close.
    fd = Fd(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected(BackupError::Io(last_error()));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(BackupError::Io(last_error()));
    unsigned char preamble[12];
    std::size_t got = 0;
    // The magic is read before the length, so a foreign file is reported as such whatever follows.
    // A file of fewer than 8 bytes counts as a short read instead.
    if (auto ec = read_full(fd.get(), preamble, 8, got)) return std::unexpected(BackupError::Io(ec));
    if (got < 8) return std::unexpected(BackupError::Io(kShortRead));
    if (std::memcmp(preamble, kMagic.data(), 8) != 0) {
        return std::unexpected(BackupError::ArchiveFormat("not a BrintDB backup archive (bad magic)"));
    }
    if (auto ec = read_full(fd.get(), preamble + 8, 4, got)) return std::unexpected(BackupError::Io(ec));
    if (got < 4) return std::unexpected(BackupError::Io(kShortRead));
    const std::uint32_t n = le32(preamble + 8);
    // The length comes from the file: compare it with the file's size before
    // reserving memory for it.
    if (st.st_size < 12 || static_cast<std::uint64_t>(st.st_size) - 12 < n) {
        return std::unexpected(BackupError::Io(kShortRead));
    }
    // The 12 preamble bytes stay in front of the JSON because the trailer's checksum runs over
    // both in one piece; the decoder is given the text from byte 12 on.
    std::string text(reinterpret_cast<const char*>(preamble), 12);
    text.resize(12 + static_cast<std::size_t>(n));
    if (auto ec = read_full(fd.get(), text.data() + 12, n, got)) return std::unexpected(BackupError::Io(ec));
    if (got < n) return std::unexpected(BackupError::Io(kShortRead));
    auto header = decode_header(std::string_view(text).substr(12));
    if (!header) return header;
    // Archives without checksums skip the frame check, so their payload length is not compared
    // with the header.
    if (is_checksummed(*header)) {
        if (auto ok = verify_frame(fd.get(), static_cast<std::uint64_t>(st.st_size), text, *header); !ok) {
            return std::unexpected(ok.error());
        }
    }
    return header;
}

}  // namespace

// The compact form is the one stored in archives, and its length is what the preamble records.
std::string encode_header(const ArchiveHeader& header) {
    json::Writer w(false);
    write_header(w, header);
    return w.take();
}

// Holds the same members as encode_header but different whitespace, so its length must not be used
// for the preamble.
std::string encode_header_pretty(const ArchiveHeader& header) {
    json::Writer w(true);
    write_header(w, header);
    return w.take();
}

// Keys marked optional may be missing, in which case the member keeps its initial value. JSON
// syntax errors, wrong types and trailing text all come back as a Serialization error.
BackupResult<ArchiveHeader> decode_header(std::string_view text) {
    ArchiveHeader h;
    std::array fields = {
        u32_field("container_version", h.container_version, false),
        list_field<ModelMeta>("models", h.models, &read_model),
        list_field<FileEntry>("files", h.files, &read_file_entry),
        text_field("chain_id", h.chain_id, true),
        u32_field("sequence", h.sequence, true),
        FieldSpec{"base", true, true,
                  [&h](JsonReader& r) -> ReadResult<void> {
                      // Null is tried first because read_base accepts only an actual base object.
                      auto null = r.read_null_if_present();
                      if (!null) return std::unexpected(null.error());
                      if (*null) {
                          h.base.reset();
                          return {};
                      }
                      auto base = read_base(r);
                      if (!base) return std::unexpected(base.error());
                      h.base = std::move(*base);
                      return {};
                  }},
        u64_field("base_offset", h.base_offset, true),
    };
    JsonReader reader(text);
    auto res = json::read_struct(reader, fields, {"struct ArchiveHeader", "struct ArchiveHeader with 7 elements"});
    // Text after the header object is an error too. It is checked only when the object parsed, so
    // an earlier error is not overwritten.
    if (res) res = reader.end_of_input();
    if (!res) return std::unexpected(BackupError::Serialization(std::move(res.error().message)));
    return h;
}

// Tries to fill all of size. End of file is not an error: the call succeeds with got below size,
// and the caller has to compare them. The unread part of the buffer is [begin_, end_); a request
// for 10 bytes with 4 left takes those 4, then refills or reads directly.
std::error_code ArchiveInput::read(char* data, std::size_t size, std::size_t& got) {
    got = 0;
    while (got < size) {
        if (begin_ == end_) {
            // Large reads skip the buffer; small ones refill it.
            if (size - got >= buffer_.size()) {
                // This path runs only once the buffer is drained, so bytes are still delivered in
                // file order.
                std::size_t n = 0;
                if (auto ec = read_full(fd_.get(), data + got, size - got, n)) return ec;
                got += n;
                return {};
            }
            std::size_t n = 0;
            if (auto ec = read_full(fd_.get(), buffer_.data(), buffer_.size(), n)) return ec;
            begin_ = 0;
            end_ = n;
            // Nothing more can be read. Without this return the buffer would stay empty and the
            // loop would never end.
            if (n == 0) return {};
        }
        const std::size_t take = std::min(size - got, end_ - begin_);
        std::memcpy(data + got, buffer_.data() + begin_, take);
        begin_ += take;
        got += take;
    }
    return {};
}

// The container version is not checked here, so the header of an unsupported version can still be
// listed. The descriptor closes on return.
BackupResult<ArchiveHeader> read_header(const std::filesystem::path& archive) {
    Fd fd;
    return read_preamble(archive, fd);
}

bool is_checksummed(const ArchiveHeader& header) {
    // Any checksum present counts: a damaged version number must not turn
    // the checks off. (A later version is only listed, never opened.)
    return header.container_version == CONTAINER_VERSION ||
           std::any_of(header.files.begin(), header.files.end(), [](const FileEntry& f) { return f.crc32.has_value(); });
}

BackupResult<OpenArchive> open_archive(const std::filesystem::path& archive) {
    Fd fd;
    auto header = read_preamble(archive, fd);
    if (!header) return std::unexpected(header.error());
    // This comes after read_preamble, so a damaged checksummed archive is reported as damaged
    // before its version is judged.
    if (header->container_version != CONTAINER_VERSION && header->container_version != kUncheckedContainerVersion) {
        return std::unexpected(BackupError::ArchiveFormat(fmt::format(
            "unsupported archive container version {} (this build reads {} and {})", header->container_version,
            kUncheckedContainerVersion, CONTAINER_VERSION)));
    }
    // The input takes over the descriptor, which stands just past the header, so its first read
    // returns the first tail.
    return OpenArchive{std::move(*header), ArchiveInput(std::move(fd))};
}

// Appends to the last component itself: a.bak with .tmp gives a.bak.tmp. The path's own / operator
// would add a new component instead.
std::filesystem::path path_with_suffix(const std::filesystem::path& path, std::string_view suffix) {
    std::string text = path.native();
    text.append(suffix);
    return text;
}

std::string quoted_path(const std::filesystem::path& path) { return parser::debug_quote(path.native()); }

namespace {

// Copies the bytes [from, from + want) of the file `fd` to `emit`, reading
// on from its offset (a held file is read once; a pipe cannot seek back);
// returns how many there were.
BackupResult<std::uint64_t> copy_range(int fd, std::uint64_t from, std::uint64_t want, std::vector<char>& buffer,
                                       const std::function<std::error_code(const char*, std::size_t)>& emit) {
    // With from at zero no seek is tried, which lets a pipe be read; the descriptor must then
    // already stand at the first wanted byte.
    if (from > 0 && ::lseek(fd, static_cast<off_t>(from), SEEK_SET) == static_cast<off_t>(-1)) {
        return std::unexpected(BackupError::Io(last_error()));
    }
    std::uint64_t copied = 0;
    while (copied < want) {
        // The minimum is taken in 64 bits before narrowing. The buffer must not be empty, since a
        // chunk of zero would never advance the loop.
        const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), want - copied));
        std::size_t got = 0;
        if (auto ec = read_full(fd, buffer.data(), chunk, got)) return std::unexpected(BackupError::Io(ec));
        if (got > 0) {
            if (auto ec = emit(buffer.data(), got)) return std::unexpected(BackupError::Io(ec));
        }
        copied += got;
        // A short read means the end of the file. It is left to the caller to compare the returned
        // count with what it wanted.
        if (got < chunk) break;
    }
    return copied;
}

// The preamble, the tails and the trailer, written to `out`; returns the
// payload bytes written.
BackupResult<std::uint64_t> write_container(int out, const ArchiveHeader& header, const std::filesystem::path& data_dir,
                                            const HeldContents& held, const HeldFiles& open_files) {
    // From version 2 on every tail gets its checksum: zeros stand in for
    // them until the tails are copied, then the header is written again at
    // the same length.
    const bool checksummed = header.container_version >= CONTAINER_VERSION;
    ArchiveHeader written = header;
    // Checksums in the caller's header are not trusted to be current: each is replaced by zero or
    // removed. Whether the key is present must be settled now, because it affects the encoded
    // length.
    for (auto& entry : written.files) entry.crc32 = checksummed ? std::optional<std::uint32_t>(0) : std::nullopt;
    const std::string text = encode_header(written);
    // The preamble stores the length in 32 bits, so a longer header could not be described.
    if (text.size() > UINT32_MAX) {
        return std::unexpected(BackupError::Serialization("archive header is longer than 4 GiB"));
    }
    std::string preamble(kMagic);
    preamble += le32_bytes(static_cast<std::uint32_t>(text.size()));
    preamble += text;
    if (auto ec = write_all(out, preamble.data(), preamble.size())) return std::unexpected(BackupError::Io(ec));

    std::vector<char> buffer(1 << 17);
    std::uint64_t total = 0;
    for (auto& entry : written.files) {
        std::uint32_t crc = 0;
        // The tail is [base_len, len): a length of 1000 over a base of 600 copies 400 bytes. An
        // entry that has not grown copies nothing and keeps a checksum of 0.
        const std::uint64_t want = entry.len > entry.base_len ? entry.len - entry.base_len : 0;
        std::uint64_t copied = 0;
        // The checksum is taken from the very bytes being written, so it describes the archive
        // even if the source file changes later.
        auto emit = [&](const char* data, std::size_t size) {
            crc = crc32_update(crc, data, size);
            return write_all(out, data, size);
        };
        if (want == 0) {
            // Nothing to copy: the data file is not opened.
        } else if (auto it = held.find(entry.path); it != held.end()) {
            // Held contents come first, then an already open descriptor, then the path under
            // data_dir. The held string starts at the file's first byte, so the tail begins at
            // base_len within it.
            const std::string& bytes = it->second;
            // Guards the subtraction and the pointer below. If the held bytes end too early,
            // copied stays 0 and the check after the copy reports it.
            if (bytes.size() > entry.base_len) {
                copied = std::min<std::uint64_t>(want, bytes.size() - entry.base_len);
                if (auto ec = emit(bytes.data() + entry.base_len, copied)) return std::unexpected(BackupError::Io(ec));
            }
        } else {
            // by_path closes only a descriptor opened here; one taken from open_files is borrowed
            // and stays open.
            Fd by_path;
            int in = -1;
            if (auto file = open_files.find(entry.path); file != open_files.end()) {
                in = file->second->get();
            } else {
                const auto source = data_dir / entry.path;
                by_path = Fd(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
                if (!by_path) return std::unexpected(BackupError::Io(last_error()));
                in = by_path.get();
            }
            auto range = copy_range(in, entry.base_len, want, buffer, emit);
            if (!range) return std::unexpected(range.error());
            copied = *range;
        }
        // Only a source that is too short is an error. Bytes beyond len are ignored, so a file
        // that has grown since the header was made still yields the recorded tail.
        if (copied < want) {
            return std::unexpected(BackupError::Layout(fmt::format(
                "{}: expected {} committed tail bytes but only {} are present (file truncated under snapshot?)",
                entry.path, want, copied)));
        }
        if (checksummed) entry.crc32 = crc;
        total += copied;
    }
    if (checksummed) {
        const std::string final_text = encode_header(written);
        // This fits because the zero placeholders and the real checksums are both 8 digits wide,
        // so final_text is as long as text. Offset 12 skips the magic and the length field,
        // neither of which changes.
        std::memcpy(preamble.data() + 12, final_text.data(), final_text.size());
        // pwrite leaves the file offset at the end of the tails, where the trailer is appended
        // next.
        if (::pwrite(out, preamble.data() + 12, final_text.size(), 12) != static_cast<ssize_t>(final_text.size())) {
            return std::unexpected(BackupError::Io(last_error()));
        }
        // Computed after preamble holds the final header; taken earlier it would cover the
        // placeholder zeros and fail verify_frame.
        const std::string trailer = le32_bytes(crc32_of(preamble.data(), preamble.size()));
        if (auto ec = write_all(out, trailer.data(), trailer.size())) return std::unexpected(BackupError::Io(ec));
    }
    // The archive must be whole on disk before its name says it exists.
    if (::fsync(out) != 0) return std::unexpected(BackupError::Io(last_error()));
    return total;
}

}  // namespace

// Until the rename, an existing archive of this name stays untouched, so any earlier failure
// leaves it as it was. The result counts tail bytes only, without preamble, header or trailer.
BackupResult<std::uint64_t> write_archive(const std::filesystem::path& archive, const ArchiveHeader& header,
                                          const std::filesystem::path& data_dir, const HeldContents& held,
                                          const HeldFiles& open_files) {
    // A bare file name has an empty parent, for which there is no directory to create.
    if (const auto parent = archive.parent_path(); !parent.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(parent, ec);
        if (ec) return std::unexpected(BackupError::Io(ec));
    }
    const auto tmp = path_with_suffix(archive, ".tmp");
    // Truncation discards whatever an interrupted run left under the temporary name.
    Fd out(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!out) return std::unexpected(BackupError::Io(last_error()));
    auto total = write_container(out.get(), header, data_dir, held, open_files);
    if (total) {
        // Closing can still report a write error, so it is done and checked before the rename.
        if (auto ec = out.close()) total = std::unexpected(BackupError::Io(ec));
    }
    std::error_code ec;
    // The temporary file is in the same directory as the archive, so the rename stays within one
    // file system and replaces an old archive in a single step.
    if (total) std::filesystem::rename(tmp, archive, ec);
    if (!total || ec) {
        // A partial archive is of no use, and may be as large as the data.
        std::error_code ignored;
        // The removal gets its own error code so that ec still holds the rename's failure for the
        // return below.
        std::filesystem::remove(tmp, ignored);
        if (!total) return total;
        return std::unexpected(BackupError::Io(ec));
    }
    // And the rename itself durable.
    const auto parent = archive.parent_path();
    (void)sync_path(parent.empty() ? std::filesystem::path(".") : parent, true);
    return total;
}

}  // namespace brintdb::backup
