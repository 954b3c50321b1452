// The library source in the order of its layout: foundation, lifecycle,
// error/buffer/snapshot exports, the async bridge, every model's async
// exports, the Arrow support and column exports, every model's sync
// exports, and the relation exports last.

#include <codegen/ffi/ffi_generator.hpp>

#include <codegen/ffi/arrow_exports_emitter.hpp>
#include <codegen/ffi/arrow_support_emitter.hpp>
#include <codegen/ffi/async_bridge_emitter.hpp>
#include <codegen/ffi/async_record_exports_emitter.hpp>
#include <codegen/ffi/error_exports_emitter.hpp>
#include <codegen/ffi/foundation_emitter.hpp>
#include <codegen/ffi/header_generator.hpp>
#include <codegen/ffi/lifecycle_exports_emitter.hpp>
#include <codegen/ffi/manifest.hpp>
#include <codegen/ffi/relation_exports_emitter.hpp>
#include <codegen/ffi/symbol_check.hpp>
#include <codegen/ffi/sync_record_exports_emitter.hpp>
#include <codegen/support/rust_syntax/printer.hpp>
#include <codegen/support/template/template.hpp>

#include <fmt/format.h>

namespace brintdb::codegen::ffi {

namespace {

// Accepts ASCII letters, digits and `_` by explicit ranges, so the answer does not depend on the
// locale. "app_" passes; "9db" fails on its first character, "my-app" on the hyphen. No trailing
// underscore is required: `symbol` joins directly, so "app" and "open" give "appopen".
bool forms_identifiers(std::string_view prefix) {
    const auto head = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
    const auto tail = [&](char c) { return head(c) || (c >= '0' && c <= '9'); };
    // The empty test has to come first, since `front()` on an empty view is undefined.
    if (prefix.empty() || !head(prefix.front())) return false;
    for (char c : prefix)
        if (!tail(c)) return false;
    return true;
}

// The foundation leads because it holds the banner and the imports. Models are walked twice so
// that the async exports of all of them stand together before the Arrow part and the sync ones
// after it.
std::string assemble(const FfiContext& ctx) {
    std::string text = emit_foundation();
    text += emit_lifecycle_exports(ctx);
    text += emit_error_buffer_snapshot_exports(ctx);
    text += emit_async_bridge(ctx);
    // A model without an identity gets no record exports. The filter has to agree with
    // `identity_model_names`, or the two would disagree on which models have exports.
    for (const auto& model : ctx.schema.models)
        if (model.has_identity()) text += emit_async_exports(ctx, model);
    text += emit_arrow_support();
    for (const auto& item : emit_arrow_exports(ctx)) text += item;
    for (const auto& model : ctx.schema.models)
        if (model.has_identity()) text += emit_sync_exports(ctx, model);
    for (const auto& item : emit_relation_exports(ctx)) text += item;
    return text;
}

}  // namespace

// Seven lifecycle stems, six from the error, buffer and snapshot exports, and the completion
// registration. A stem used with `ctx.symbol` for a new fixed export belongs here too. The list is
// built on the first call and lives until the program ends, so callers may keep the reference.
const std::vector<std::string>& spine_stems() {
    static const std::vector<std::string> stems{
        "version",    "fingerprint",   "open",       "close",       "commit",   "checkpoint",    "compact",
        "error_code", "error_message", "error_free", "free_buffer", "snapshot", "snapshot_free", "set_completion_callback"};
    return stems;
}

// Holds imported names and crates as well as the library's own types, constants, functions and
// statics. `fingerprint` is here as a module and in `spine_stems` as a stem; the prefix keeps the
// two apart, as in "app_fingerprint" beside `fingerprint::FINGERPRINT`.
const std::vector<std::string>& private_item_names() {
    static const std::vector<std::string> names{
        "database",         "Cell",           "CStr",           "CString",         "c_char",
        "c_void",           "AssertUnwindSafe", "catch_unwind", "PathBuf",         "Deref",
        "DerefMut",         "ptr",            "Arc",            "Condvar",         "Mutex",
        "OnceLock",         "PoisonError",    "RwLock",         "RwLockReadGuard", "RwLockWriteGuard",
        "AtomicU64",        "AtomicUsize",    "Ordering",       "mpsc",            "Sender",
        "thread",           "Database",       "InlineStr",      "Timestamp",       "Uuid",
        "Db",               "DbRead",         "DbWrite",        "BrintError",      "Snapshot",
        "BRINTDB_ERR_INVALID_ARG", "BRINTDB_ERR_IO", "BRINTDB_ERR_PANIC", "BRINTDB_ERR_VALIDATION",
        "refusal_code",     "set_error",      "panic_message",  "panic_error",     "catch_engine",
        "clear_err",        "read_bytes",
        "emit_bytes",       "fingerprint",    "BrintCompletion", "COMPLETION_CB",  "Outcome",
        "ON_WORKER",        "JobTicket",      "load_completion_cb", "fire_completion", "async_executor",
        "spawn_async",      "queue_job",      "queue_read",     "queue_write",     "Durable",
        "Delivery",         "DELIVERIES",     "deliver",
        "ArrowSchema",
        "ArrowArray",       "ArrowArrayOwner", "arrow_array_release", "arrow_schema_release",
        "arrow_primitive_pair", "fill_arrow_primitive", "serde_json", "brintdb_core",   "std"};
    return names;
}

std::expected<GeneratedCode, CodegenError> FfiGenerator::generate(const parser::ast::Schema& schema,
                                                                  std::string_view prefix) {
    // The lambda spells out its return type because its returns differ: some give
    // `std::unexpected`, the last a `GeneratedCode`.
    return support::catch_template_errors([&]() -> std::expected<GeneratedCode, CodegenError> {
        // Comes before anything that builds a symbol, so the later steps can rely on a non-empty
        // prefix that starts an identifier.
        if (!forms_identifiers(prefix))
            return std::unexpected(CodegenError::generation(
                fmt::format("C-symbol prefix '{}' cannot begin identifiers: use letters, digits and '_', not starting "
                            "with a digit",
                            prefix)));
        // Holds a reference to the schema and a view of the prefix, not copies, so it must not
        // outlive this call.
        const FfiContext ctx{schema, prefix};
        // Clashes are refused before any source is assembled.
        if (auto symbols = check_exported_symbols(ctx); !symbols) return std::unexpected(std::move(symbols.error()));
        // Formatting parses the joined text, so a fragment that breaks Rust syntax ends as an
        // error here instead of reaching the caller as source.
        auto printed = rust_syntax::format_source(assemble(ctx));
        if (!printed)
            return std::unexpected(
                CodegenError::generation(
                    fmt::format("Failed to parse generated ffi spine: {}", printed.error().message())));
        // The count covers the whole schema: with five models, two of them without an identity,
        // the summary says 5 although three get record exports.
        return GeneratedCode{std::move(*printed),
                             fmt::format("native FFI Layer-0 C-ABI spine ({} models)", schema.models.size())};
    });
}

// Does not run the prefix and symbol checks itself; a refusal comes from `generate`, called with
// the same schema and prefix.
GeneratedCode FfiGenerator::generate_header(const parser::ast::Schema& schema, std::string_view prefix,
                                            std::string_view fingerprint) {
    return emit_c_header(schema, prefix, fingerprint);
}

std::string FfiGenerator::cargo_toml(std::string_view name, std::string_view core_package) {
    return emit_package_manifest(name, core_package);
}

}  // namespace brintdb::codegen::ffi
