// The validation passes over a parsed schema. Both only append to the
// caller's list and never stop early; the caller decides what an Error means.
#pragma once

#include <parser/ast.hpp>
#include <validation/diagnostic.hpp>

#include <vector>

namespace brintdb::parser::validate {

// Names: models, structs and enums in PascalCase, fields in snake_case,
// enum variants in PascalCase.
void collect_naming_errors(const ast::Schema& schema, std::vector<validation::ValidationError>& out);

// The rule book: numeric bounds, inline strings, identities and their
// chains, duplicates, references, struct layout, directive field names.
// Ends with the rules of the two passes below.
void collect_structure_errors(const ast::Schema& schema, std::vector<validation::ValidationError>& out);

// Delete policies, pattern syntax, and projections of fields without a column.
void collect_constraint_errors(const ast::Schema& schema, std::vector<validation::ValidationError>& out);

// Names the generated Rust code cannot take (keywords, its own items, two
// schema types of one name) and structs that contain themselves.
void collect_generated_name_errors(const ast::Schema& schema, std::vector<validation::ValidationError>& out);

}  // namespace brintdb::parser::validate
