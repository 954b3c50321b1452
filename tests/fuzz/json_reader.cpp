// Any bytes given to the strict JSON reader must give a value or a refusal
// that says where reading stopped, never a crash; reading a value whole and
// skipping it must agree. The coordinator's request decoder, the reader's
// main user on the wire, runs over the same bytes.

#include "coordinator/protocol.hpp"

#include <json/json_reader.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

brintdb::json::ReadResult<void> read_whole(std::string_view text) {
    brintdb::json::JsonReader reader(text);
    auto value = reader.read_value();
    if (!value) return std::unexpected(value.error());
    (void)brintdb::json::describe(*value);
    return reader.end_of_input();
}

brintdb::json::ReadResult<void> skip_whole(std::string_view text) {
    brintdb::json::JsonReader reader(text);
    if (auto skipped = reader.skip_value(); !skipped) return skipped;
    return reader.end_of_input();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto read = read_whole(text);
    auto skipped = skip_whole(text);
    if (read.has_value() != skipped.has_value()) std::abort();
    if (!read && (read.error().message != skipped.error().message ||
                  read.error().message.find(" at line ") == std::string::npos)) {
        std::abort();
    }
    auto msg = brintdb::coordinator::decode_client_msg(std::span(data, size));
    if (!msg && msg.error().empty()) std::abort();
    return 0;
}
