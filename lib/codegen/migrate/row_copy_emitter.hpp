#pragma once

// The copy statements of the engine hop: one loop per model that rescales
// every stored timestamp of a record in place and re-inserts it through the
// destination core, and one relink loop per junction.

#include <parser/ast.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brintdb::codegen::engine {

// The copy loop of one model into the destination core's module (`e2`).
std::string emit_row_copy(const parser::ast::Schema& schema, const parser::ast::Model& model,
                          std::string_view dst_module);

// The deepest nesting of embedded structs and arrays a hop looks into for
// timestamps.
inline constexpr std::uint32_t kDeepestLevel = 8;

// Appends the statements that rescale every timestamp of `type` stored at
// `place`; `path` names it in the overflow message. Acts while depth <= 8.
void emit_rescale(const parser::ast::Schema& schema, const parser::ast::FieldType& type, std::string place,
                  std::string_view model, std::string_view path, std::vector<std::string>& out,
                  std::uint32_t depth);

// The statement that relinks every live pair of one junction; a key of a
// timestamp end is rescaled on the way.
std::string emit_link_copy(const parser::ast::Schema& schema, const parser::ast::ManyToManyRelation& relation);

}  // namespace brintdb::codegen::engine
