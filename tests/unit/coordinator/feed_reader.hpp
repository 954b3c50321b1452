#pragma once

// The records of a coordinator's replication log, read back the way a
// follower reads them: whole frames from the start, up to the first that
// does not decode.

#include "coordinator/server.hpp"

#include <changefeed/durable_broker.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <vector>

namespace brintdb::coordinator::testing {

inline std::vector<changefeed::BrokerRecord> feed_of(const std::filesystem::path& root) {
    std::ifstream in(root / kLogFileName, std::ios::binary);
    Bytes data((std::istreambuf_iterator<char>(in)), {});
    std::vector<changefeed::BrokerRecord> out;
    std::size_t offset = 0;
    while (offset < data.size()) {
        auto frame = changefeed::decode_frame(std::span(data).subspan(offset));
        if (!frame || !*frame) break;
        out.push_back((*frame)->record);
        offset += (*frame)->consumed;
    }
    return out;
}

}  // namespace brintdb::coordinator::testing
