#pragma once

// `transform_v{from}_to_v{to}`: one version step of the transformer. Every
// carried row goes through its JSON object, rewritten by the hop's row plan,
// the authored body or the escape child, then decoded as the destination
// record; the junctions follow and the destination commits once.

#include <codegen/migrate/transform.hpp>
#include <parser/ast.hpp>

#include <string>

namespace brintdb::codegen::transform {

// From the hop with its two versions' schemas.
std::string emit_hop_fn(const TransformHop& hop, const parser::ast::Schema& from_schema,
                        const parser::ast::Schema& to_schema);

}  // namespace brintdb::codegen::transform
