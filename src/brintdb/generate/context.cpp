/*
 * Gives a package kind its directory name and looks planned packages up by kind. The lookup walks
 * only `packages`, so the separately held core and server are not found through it.
 */
#include "brintdb/generate/context.hpp"

namespace brintdb::generate {

std::string_view dir_name(PackageDir kind) {
    switch (kind) {
        case PackageDir::Core: return "core";
        case PackageDir::Server: return "server";
        case PackageDir::Napi: return "napi";
        case PackageDir::Pyo3: return "pyo3";
        case PackageDir::Ffi: return "ffi";
        case PackageDir::Wasm: return "wasm";
    }
    return "core";
}

PlannedPackage* PackagePlan::find(PackageDir kind) {
    for (auto& package : packages) {
        if (package.kind == kind) return &package;
    }
    return nullptr;
}

}  // namespace brintdb::generate
