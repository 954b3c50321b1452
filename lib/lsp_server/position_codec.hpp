// The semantic layer counts characters; editors may count otherwise. The
// protocol layer supplies this translation, applied with the stored line so
// that a request and its answer use the same text.
#pragma once

#include <cstdint>
#include <string_view>

namespace brintdb::lsp_server {

class PositionCodec {
public:
    virtual ~PositionCodec() = default;
    // An editor column on `line` as a character index.
    virtual uint32_t to_character(std::string_view line, uint32_t column) const = 0;
    // A character index on `line` as an editor column.
    virtual uint32_t to_column(std::string_view line, uint32_t character) const = 0;
};

// Editor columns that are characters already.
class CharacterCodec final : public PositionCodec {
public:
    uint32_t to_character(std::string_view, uint32_t column) const override { return column; }
    uint32_t to_column(std::string_view, uint32_t character) const override { return character; }
};

}  // namespace brintdb::lsp_server
