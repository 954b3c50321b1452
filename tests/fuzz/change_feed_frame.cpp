// Any bytes read as change-feed log frames must decode or be refused, never
// crash; a frame with no bytes after its row re-encodes to exactly itself.
// The Rust decoder replays the same corpus in its cargo tests.

#include "changefeed/durable_broker.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> rest(data, size);
    while (!rest.empty()) {
        auto frame = brintdb::changefeed::decode_frame(rest);
        if (!frame) {
            if (frame.error().text().empty()) std::abort();
            break;
        }
        if (!*frame) break;
        const auto& decoded = **frame;
        if (decoded.consumed == 0 || decoded.consumed > rest.size()) std::abort();
        const auto encoded = brintdb::changefeed::encode_frame(decoded.record);
        if (encoded.size() == decoded.consumed && !std::equal(encoded.begin(), encoded.end(), rest.begin())) {
            std::abort();
        }
        rest = rest.subspan(decoded.consumed);
    }
    return 0;
}
