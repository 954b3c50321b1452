// Editors count a line's columns in UTF-16 code units unless told
// otherwise; the server counts characters. These convert at the protocol
// boundary, against the stored line.
#pragma once

#include <lsp_server/position_codec.hpp>

#include <cstdint>
#include <string_view>

namespace brintdb::lsp_server {

// A unit inside a surrogate pair counts as that character; past the end of
// the line, units and characters go one for one.
uint32_t utf16_to_character(std::string_view line, uint32_t units);
uint32_t character_to_utf16(std::string_view line, uint32_t character);

class Utf16Codec final : public PositionCodec {
public:
    uint32_t to_character(std::string_view line, uint32_t column) const override {
        return utf16_to_character(line, column);
    }
    uint32_t to_column(std::string_view line, uint32_t character) const override {
        return character_to_utf16(line, character);
    }
};

}  // namespace brintdb::lsp_server
