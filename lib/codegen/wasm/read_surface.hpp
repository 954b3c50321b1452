#pragma once

// The generated reads of `Replica`: counts, collections, records by id,
// foreign keys, reverse and many-to-many traversals and projections, each a
// method item with its JavaScript name; the bindings module and the client
// both build their surface from this one list.

#include <codegen/generated_code.hpp>
#include <parser/ast.hpp>

#include <cstdint>
#include <expected>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace brintdb::codegen::wasm {

using parser::ast::Model;
using parser::ast::Schema;

// What a generated read answers: a `u32`, one JSON object or nothing, or a
// JSON array.
enum class ReadReturn : std::uint8_t { Count = 0, Record = 1, Records = 2 };

// One generated read of `Replica`. The Rust name lives only in `tokens`.
struct ReadMethod {
    std::string js_name;
    std::string tokens;  // the whole method item, Rust source
    bool takes_id = false;
    ReadReturn returns = ReadReturn::Count;

    bool operator==(const ReadMethod&) const = default;
};

// The reads of one schema in emission order; the bindings module and the
// client both build their surface from it, so they always agree.
std::vector<ReadMethod> emit_read_surface(const Schema& schema);

// An `Option<K>` expression turning the `id: String` argument into the
// model's key type.
std::string parse_id_expr(const Schema& schema, const Model& model);

// Name registries of one read-surface build (membership only), and the Rust
// name of each read kept, in list order.
struct ReadNames {
    std::set<std::string> rust;
    std::set<std::string> js;
    std::vector<std::string> accepted_rust;
};

// `emit_read_surface`, filling `names` (which starts empty).
std::vector<ReadMethod> build_read_surface(const Schema& schema, ReadNames& names);

// Offers one candidate: dropped when its Rust name, or else its JS name, is
// already taken (the Rust name stays taken in the second case).
void push_read_method(ReadNames& names, std::vector<ReadMethod>& out, std::string rust_name, std::string js_name,
                      bool takes_id, ReadReturn returns, std::string tokens);

// `user_posts_by_editor` -> `userPostsByEditor`; the first character is kept.
std::string to_camel_case(std::string_view text);

// Refuses a schema whose reads would take the Rust or JS name of one of
// `Replica`'s own methods.
std::expected<void, CodegenError> check_lifecycle_names(const Schema& schema);

}  // namespace brintdb::codegen::wasm
