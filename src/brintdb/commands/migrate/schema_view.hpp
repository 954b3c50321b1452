#pragma once

// The migration view of a parsed schema: the flat snapshot the differ
// compares. Relation lists, projections, soft delete and auto-generate
// markers are left out, so changing them is no schema change.

#include <set>
#include <string>
#include <vector>

#include <migrations/schema_snapshot.hpp>
#include <migrations/simple_type.hpp>
#include <parser/ast.hpp>

namespace brintdb::commands::migrate {

migrations::SchemaSnapshot schema_snapshot(const parser::ast::Schema& schema);
migrations::FieldSnapshot describe_field(const parser::ast::Schema& schema, const parser::ast::Field& field);
migrations::SimpleType simple_type_of(const parser::ast::FieldType& type);
// Appends to `out` each enum and struct the type reaches that `seen` does
// not hold yet, a struct before the types its fields use.
void collect_used_types(const parser::ast::Schema& schema, const parser::ast::FieldType& type,
                        std::set<std::string>& seen, std::vector<std::string>& out);

}  // namespace brintdb::commands::migrate
