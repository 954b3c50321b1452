/*
 * Writes the Go binding and the Go, Rust, Python and npm client scaffolding below the output
 * directory. Two kinds of file are kept apart: generated sources go through write_generated, which
 * also records them, while manifests and READMEs go through scaffold, which leaves an existing
 * file alone so that users can edit it. The Go binding alone needs the package plan, because it is
 * tied to the FFI package by a fingerprint. Each writer stops at its first error and leaves the
 * files already written in place.
 */
#include <fmt/format.h>

#include "brintdb/generate/files.hpp"
#include "brintdb/generate/generators.hpp"
#include "brintdb/generate/writers.hpp"
#include "brintdb/ui.hpp"

namespace brintdb::generate {

namespace gen = generators;

namespace {

// Written through scaffold, so a change to this text reaches only directories that have no README
// yet. The fingerprint check it describes rests on write_go_binding passing one fingerprint to
// both the Go source and the header. The raw literal ends at its own delimiter, which lets quotes
// and backticks stand unescaped.
constexpr std::string_view kGoBindingReadme = R"~(# BrintDB Go binding

Generated Go package binding a BrintDB app database over cgo — schema-tailored
CRUD, snapshot reads, relation traversal, async CRUD, and Arrow columnar export
over the generated native FFI ABI.

## Build

The package links the generated engine statically, out of `libbrintdb.a` in
this directory. `brintdb build` compiles it and delivers it here:

```sh
brintdb build                # compiles the app's packages, delivers libbrintdb.a here
CGO_ENABLED=1 go build ./...
```

Re-run `brintdb build` after every `.brint` schema change: the C ABI is
tailored per schema, and the archive is linked in at `go build` time. If you
forget, the package refuses to load. Both halves carry a fingerprint of the
generated source and `init()` compares them, so a stale archive is a panic
naming the mismatch. That also covers `[storage]` or `[runtime]` setting
changes that alter no exported symbol.

The engine is compiled inside the BrintDB build cache, which can be cleared at
any time. Static linking is what lets your binary survive that: do not point
cgo at a `.dylib` or `.so` in the cache, because the binary would record the
cache path.

If the package includes `brintdb_arrow.go`, it depends on the external Apache
Arrow Go module (already listed in `go.mod`). Run `go mod tidy` once to
populate `go.sum` before building.

## Caveats

- cgo is required (`CGO_ENABLED=1`, the default when a C toolchain is present).
- Cross-compilation needs a matching C cross-toolchain and a `libbrintdb.a`
  built for the target.
- Single writer per process: `Open` takes an exclusive directory lock, like
  every BrintDB writer.
- Do not mix the `*Async` methods with synchronous methods concurrently on the
  same `*DB` handle: while async operations are outstanding, the engine's
  worker thread is the handle's sole accessor.
)~";

// The option names and the 30-second default are fixed text here, not taken from the generator, so
// a change to the generated client's interface has to be repeated by hand. The closing promise
// holds because write_go_sdk sends client.go through write_generated and this file through
// scaffold.
constexpr std::string_view kGoSdkReadme = R"~(# Generated BrintDB Go client SDK

A pure-standard-library (`net/http` + `encoding/json`) REST client for your
BrintDB app's generated API. No cgo, no external modules.

```go
client := brintdbclient.NewClient("http://localhost:3000")
// client.GetX / ListX / CreateX / UpdateX / DeleteX per model,
// and GetXContext / ListXContext / … taking a context.Context first
```

Against a server that runs the bearer-token guard, or to send headers of your
own or bound requests differently:

```go
client := brintdbclient.NewClientWithOptions("https://api.example.com", brintdbclient.Options{
	BearerToken: token,                                  // Authorization: Bearer <token>
	Header:      http.Header{"X-Request-Id": {"42"}},    // sent with every request
	Timeout:     10 * time.Second,                       // zero means DefaultTimeout (30 s)
})
```

Every request ends after `DefaultTimeout` (30 seconds, dial to the last byte
of the answer) unless the client is given another `Timeout`, or its
`…Context` method is given an earlier deadline.

Regenerating overwrites `client.go` but never this file.
)~";

// The py-modules entry must match the file name brintdb_client.py that write_python_sdk uses. If
// only one of them is renamed, setuptools looks for a module that isn't there.
constexpr std::string_view kPyproject = R"~([build-system]
requires = ["setuptools>=61"]
build-backend = "setuptools.build_meta"

[project]
name = "brintdb-client"
version = "0.1.0"
requires-python = ">=3.8"
description = "Generated BrintDB Python REST client SDK"

[tool.setuptools]
py-modules = ["brintdb_client"]
)~";

constexpr std::string_view kNpmPackageJson = R"~({
  "name": "brintdb-client",
  "version": "0.1.0",
  "description": "Generated TypeScript client for a BrintDB app",
  "type": "module",
  "main": "dist/types.js",
  "types": "dist/types.d.ts",
  "files": [
    "dist"
  ],
  "scripts": {
    "build": "tsc"
  },
  "sideEffects": false
}
)~";

// outDir and declaration produce the paths that kNpmPackageJson points at, so change them
// together. The bundler resolution mode requires an ES module setting, which ESNext meets.
constexpr std::string_view kTsconfig = R"~({
  "compilerOptions": {
    "target": "ES2020",
    "module": "ESNext",
    "moduleResolution": "bundler",
    "declaration": true,
    "outDir": "dist",
    "strict": true,
    "skipLibCheck": true,
    "lib": ["ES2020", "DOM"]
  },
  "include": ["types.ts"]
}
)~";

// Writes a user-owned file only when nothing exists under its name.
CliResult<> scaffold(const path& file, std::string_view content, std::string_view label) {
    // An existing entry counts as success and prints nothing. In neither case is the file added to
    // a written list, which is why this function takes none.
    if (entry_exists(file)) return {};
    if (auto ok = write_file(file, content); !ok) return ok;
    ui::info(fmt::format("  ✓ {} ({})", display(file), label));
    return {};
}

}  // namespace

CliResult<> write_go_binding(const GenerateContext& ctx, PackagePlan& plan, WrittenFiles& written) {
    // The FFI package has to be in the plan before its fingerprint can be taken. Passing true
    // marks it as a dependency, so ffi_requested isn't raised by asking for Go alone.
    if (auto ffi = write_ffi_package(ctx, plan, written, true); !ffi) return ffi;
    const path dir = ctx.output_dir / "go";
    if (auto ok = create_dirs(dir); !ok) return ok;
    auto fingerprint = package_fingerprint(plan, PackageDir::Ffi);
    // The call above returns success only with an FFI package in the plan, so an empty result
    // points to an internal error and not to a mistake of the user.
    if (!fingerprint) {
        return fail(CliError::Codegen(
            "the Go binding needs the FFI package's source fingerprint, and no FFI package was planned. This is a "
            "BrintDB bug; please report it."));
    }
    const auto& prefix = ctx.names.symbol_prefix;
    // This fingerprint is used again for brintdb.h below. Both must carry the same value, so it is
    // computed once and not per file.
    if (auto ok = write_generated(dir / "brintdb.go", gen::GoGenerator::generate(*ctx.schema, prefix, *fingerprint), written);
        !ok) {
        return ok;
    }
    if (auto ok = write_generated(dir / "brintdb_async.go", gen::GoGenerator::generate_async_bridge(prefix), written); !ok) {
        return ok;
    }
    // Used only for the go.mod scaffold. Whether brintdb_arrow.go is written depends on
    // generate_arrow returning a text, so a schema for which it returns none gets neither the file
    // nor the warning.
    const bool arrow = gen::GoGenerator::needs_arrow(*ctx.schema);
    if (auto arrow_file = gen::GoGenerator::generate_arrow(*ctx.schema, prefix)) {
        if (auto ok = write_generated(dir / "brintdb_arrow.go", std::move(*arrow_file), written); !ok) return ok;
        ui::warning(
            "the Go Arrow export uses the external module `github.com/apache/arrow-go/v18` (added to go.mod) — run "
            "`go mod tidy` in the `go/` dir before `go build`");
    }
    auto header = gen::FfiGenerator::generate_header(*ctx.schema, prefix, *fingerprint);
    if (auto ok = write_generated(dir / "brintdb.h", std::move(header), written); !ok) return ok;
    // An existing go.mod is left as it is, even when the Arrow need of the schema has changed
    // since it was written.
    if (auto ok = scaffold(dir / "go.mod", gen::GoGenerator::go_mod_scaffold("brintdb", arrow), "Go module scaffold");
        !ok) {
        return ok;
    }
    return scaffold(dir / "README.md", kGoBindingReadme, "Go binding README");
}

CliResult<> write_go_sdk(const GenerateContext& ctx, WrittenFiles& written) {
    const path dir = ctx.output_dir / "go-sdk";
    if (auto ok = create_dirs(dir); !ok) return ok;
    // The client is generated from the schema alone, with no symbol prefix or fingerprint, because
    // it speaks to the server over HTTP and links no engine.
    if (auto ok = write_generated(dir / "client.go", gen::GoSdkGenerator::generate(*ctx.schema), written); !ok) return ok;
    if (auto ok = scaffold(dir / "go.mod", gen::GoSdkGenerator::go_mod_scaffold("brintdb-client"),
                           "Go SDK module scaffold");
        !ok) {
        return ok;
    }
    return scaffold(dir / "README.md", kGoSdkReadme, "Go SDK README");
}

CliResult<> write_rust_sdk(const GenerateContext& ctx, WrittenFiles& written) {
    const path dir = ctx.output_dir / "rust-sdk";
    // Creating src brings its parent along, so Cargo.toml can be written into dir without a second
    // call.
    if (auto ok = create_dirs(dir / "src"); !ok) return ok;
    if (auto ok = write_generated(dir / "src" / "lib.rs", gen::RustSdkGenerator::generate(*ctx.schema), written); !ok) return ok;
    return scaffold(dir / "Cargo.toml", gen::RustSdkGenerator::cargo_toml_scaffold("brintdb-client"),
                    "Rust SDK scaffold");
}

CliResult<> write_python_sdk(const GenerateContext& ctx, WrittenFiles& written) {
    const path dir = ctx.output_dir / "python-sdk";
    if (auto ok = create_dirs(dir); !ok) return ok;
    // The file name is the Python module name and is repeated in kPyproject.
    if (auto ok = write_generated(dir / "brintdb_client.py", gen::PythonSdkGenerator::generate(*ctx.schema), written); !ok) {
        return ok;
    }
    return scaffold(dir / "pyproject.toml", kPyproject, "Python SDK pyproject");
}

// Takes a plain directory instead of the context, makes no create_dirs call and records nothing.
// It writes only the two configuration files; the types.ts that the tsconfig includes has to come
// from elsewhere.
CliResult<> write_npm_sdk(const path& dir) {
    if (auto ok = scaffold(dir / "package.json", kNpmPackageJson, "npm SDK scaffold"); !ok) return ok;
    return scaffold(dir / "tsconfig.json", kTsconfig, "npm SDK scaffold");
}

}  // namespace brintdb::generate
