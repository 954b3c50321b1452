// Case tests and conversions of schema names. Other parts of the toolchain
// have functions of the same names with other rules (generated identifiers);
// these are the schema language's own and stay in this namespace.
#pragma once

#include <string>
#include <string_view>

namespace brintdb::validation {

// Not empty, starts with a lowercase letter or "_", and holds only lowercase
// letters, ASCII digits and "_".
bool is_snake_case(std::string_view name);

// Not empty, starts with an uppercase letter, and holds only alphanumerics.
bool is_pascal_case(std::string_view name);

// myField -> my_field, HTTPServer -> http_server, userID -> user_id.
std::string to_snake_case(std::string_view name);

// user_name -> UserName, a__b -> AB, bad-name -> Bad-name.
std::string to_pascal_case(std::string_view name);

}  // namespace brintdb::validation
