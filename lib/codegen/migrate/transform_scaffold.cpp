// Written once into a migration and then the developer's, so the hints are
// comments: a scaffold compiles and runs as it is, changing nothing.

#include <codegen/migrate/transform_scaffold.hpp>

#include <codegen/migrate/escape_bridges.hpp>
#include <codegen/support/template/template.hpp>

#include <fmt/format.h>

namespace brintdb::codegen::escape {

namespace {

using support::fill;

// The quoted text has to be a valid string literal in three languages, because it becomes a Rust
// match pattern, a TypeScript case label and the right side of a Python comparison.
std::string quoted(const std::string& name) { return quoted_variants({name}).front(); }

constexpr std::string_view kRustHead = R"rs(pub fn authored_transform(model: &str, mut row: serde_json::Value) -> serde_json::Value {
    match model {
)rs";

// Here `$model$` stands for the already quoted name, whereas the TypeScript and Python branches
// use `$quoted$` for the literal and `$model$` for the bare type name.
constexpr std::string_view kRustBranch = R"rs(        $model$ => {
            // e.g. re-encode a changed field:
            // if let Some(v) = row.get("<field>").and_then(|x| x.as_u64()) {
            //     row["<field>"] = serde_json::Value::String(v.to_string());
            // }
            row
        }
)rs";

// Rust requires a match on `&str` to be exhaustive, so this wildcard arm is needed even when
// branches precede it, and it must come last or it would shadow them.
constexpr std::string_view kRustTail = R"rs(        _ => row,
    }
}
)rs";

constexpr std::string_view kTypeScriptHead = R"ts(import { runTransform, type Row } from "./host";
// The typed models of the version you are reading FROM and writing TO.
// BrintDB regenerates these from the committed schema snapshots.
import type * as From from "./v$from$";
import type * as To from "./v$to$";

export function transform(model: string, row: Row): Row {
  switch (model) {
)ts";

// The casts go through `unknown` because the row is untyped at run time; they check nothing and
// change no data.
constexpr std::string_view kTypeScriptBranch = R"ts(    case $quoted$: {
      const from = row as unknown as From.$model$;
      // const to: To.$model$ = { ...from, /* your change here */ };
      // return to as unknown as Row;
      return from as unknown as Row;
    }
)ts";

constexpr std::string_view kTypeScriptTail = R"ts(    default:
      return row;
  }
}

// BrintDB spawns this file and speaks one JSON object per line on
// stdin/stdout; you never edit below this line.
runTransform(transform);
)ts";

constexpr std::string_view kPythonHead = R"py(from host import run_transform, Row
# The typed models of the version you are reading FROM and writing TO.
# BrintDB regenerates these from the committed schema snapshots.
import v$from$
import v$to$


def transform(model: str, row: Row) -> Row:
)py";

// Python does not evaluate annotations on local variables inside a function, so the `source` line
// serves type checkers and has no effect on the row when it runs.
constexpr std::string_view kPythonBranch = R"py(    if model == $quoted$:
        source: v$from$.$model$ = row  # type: ignore[assignment]
        # result: v$to$.$model$ = {**source, "...": ...}
        # return result  # type: ignore[return-value]
        return row
)py";

// The first line keeps the function's four-space indent: it is the fall-through after the
// branches, and the whole body when there are none.
constexpr std::string_view kPythonTail = R"py(    return row


# BrintDB spawns this file and speaks one JSON object per line on
# stdin/stdout; you never edit below this line.
if __name__ == "__main__":
    run_transform(transform)
)py";

}  // namespace

// The output takes no version numbers, since its rows are plain `serde_json::Value`s. An empty
// list gives a match with just the wildcard arm.
std::string rust_transform_scaffold(const std::vector<std::string>& models) {
    std::string out(kRustHead);
    for (const auto& model : models) out += fill(kRustBranch, {{"model", quoted(model)}});
    return out + std::string(kRustTail);
}

// Versions 3 and 4 give type imports from `./v3` and `./v4`. The tail is appended without `fill`,
// as it holds no placeholders.
std::string typescript_transform_scaffold(const std::vector<std::string>& models, std::uint32_t from,
                                          std::uint32_t to) {
    std::string out = fill(kTypeScriptHead, {{"from", fmt::to_string(from)}, {"to", fmt::to_string(to)}});
    for (const auto& model : models) out += fill(kTypeScriptBranch, {{"quoted", quoted(model)}, {"model", model}});
    return out + std::string(kTypeScriptTail);
}

std::string python_transform_scaffold(const std::vector<std::string>& models, std::uint32_t from, std::uint32_t to) {
    std::string out = fill(kPythonHead, {{"from", fmt::to_string(from)}, {"to", fmt::to_string(to)}});
    for (const auto& model : models) {
        // The versions are filled in again for each branch, because its annotations name the
        // modules `v$from$` and `v$to$` that the head imports.
        out += fill(kPythonBranch, {{"quoted", quoted(model)},
                                    {"model", model},
                                    {"from", fmt::to_string(from)},
                                    {"to", fmt::to_string(to)}});
    }
    return out + std::string(kPythonTail);
}

}  // namespace brintdb::codegen::escape
