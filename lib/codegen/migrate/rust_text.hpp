#pragma once

// Small text helpers of the migration package emitters.

#include <codegen/support/template/template.hpp>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace brintdb::codegen::migrate_text {

// The template with its variables filled; a missing or unused variable throws
// `support::TemplateFailure`, which the generators' entries return as their
// error.
using support::fill;

// `main` of a migration program: exactly two arguments (else the usage text
// and status 2), `run` over them, the success line with the two paths and the
// two versions (status 0), or the failure prefix and the error (status 1).
// The texts are Rust string-literal bodies; `from` and `to` are the versions.
inline std::string emit_entry_main(std::string_view usage, std::string_view success, std::string_view failure,
                                   std::uint32_t from, std::uint32_t to) {
    return fill(R"rs(
fn main() {
    let __args: Vec<String> = std::env::args().collect();
    if __args.len() != 3 {
        eprintln!("$usage$");
        std::process::exit(2);
    }
    let __src = std::path::PathBuf::from(&__args[1]);
    let __dst = std::path::PathBuf::from(&__args[2]);
    match run(&__src, &__dst) {
        Ok(()) => {
            println!("$success$", __src, __dst, $from$u32, $to$u32);
        }
        Err(e) => {
            eprintln!("$failure$", e);
            std::process::exit(1);
        }
    }
}
)rs",
                {{"usage", std::string(usage)},
                 {"success", std::string(success)},
                 {"failure", std::string(failure)},
                 {"from", std::to_string(from)},
                 {"to", std::to_string(to)}});
}

}  // namespace brintdb::codegen::migrate_text
