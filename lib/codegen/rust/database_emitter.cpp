#include <codegen/rust/database_emitter.hpp>

#include <codegen/rust/database_items.hpp>
#include <codegen/rust/float_codec.hpp>
#include <codegen/rust/gen_config_slot.hpp>
#include <codegen/rust/index_keys.hpp>
#include <codegen/rust/junction_keys.hpp>
#include <codegen/rust/model_storage_emitter.hpp>
#include <codegen/rust/neighbour_emitters.hpp>
#include <codegen/rust/record_json.hpp>
#include <codegen/rust/schema_types.hpp>
#include <codegen/rust/text_fill.hpp>
#include <codegen/rust/validator_emitter.hpp>
#include <codegen/rust/value_codec.hpp>

#if __has_include(<codegen/support/rust_syntax/printer.hpp>)
#include <codegen/support/rust_syntax/printer.hpp>
#define BRINTDB_HAVE_RUST_PRINTER 1
#endif

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <string_view>

namespace brintdb::codegen::rust {

namespace {

using parser::ast::ConstraintValue;

std::unexpected<CodegenError> invalid(std::string message) {
    return std::unexpected(CodegenError::invalid_schema(std::move(message)));
}

// A projection may list only fields that have a column.
std::expected<void, CodegenError> check_projections(const Schema& schema) {
    for (const auto& model : schema.models) {
        for (const auto& projection : model.projections) {
            for (const auto& name : projection.fields) {
                const Field* field = nullptr;
                for (const auto& f : model.fields) {
                    if (f.name == name) {
                        field = &f;
                        break;
                    }
                }
                if (!field) {
                    return invalid(fmt::format("@projection '{}' on model '{}' references undefined field '{}'",
                                               projection.name, model.name, name));
                }
                const FieldType& inner = strip_nullable(field->field_type);
                if (inner.is<FieldType::String>() || inner.is<FieldType::Json>()) continue;
                if (is_fixed_width(schema, field->field_type)) continue;
                return invalid(fmt::format(
                    "@projection '{}' on model '{}' cannot include field '{}': relation and virtual fields have no "
                    "column and are not projectable (use eager-load / relation traversal for related records)",
                    projection.name, model.name, name));
            }
        }
    }
    return {};
}

std::expected<void, CodegenError> check_on_delete(const Schema& schema) {
    for (const auto& model : schema.models) {
        for (const auto& field : model.fields) {
            const parser::ast::Constraint* on_delete = nullptr;
            for (const auto& c : field.constraints) {
                if (c.name == "on_delete") {
                    on_delete = &c;
                    break;
                }
            }
            if (!on_delete) continue;
            const ConstraintValue::String* policy =
                on_delete->args.empty() ? nullptr : on_delete->args.front().get<ConstraintValue::String>();
            if (!policy) {
                return invalid(fmt::format(
                    "@on_delete on '{}.{}' requires a policy argument (restrict | cascade | set_null)", model.name,
                    field.name));
            }
            if (policy->text != "cascade" && policy->text != "restrict" && policy->text != "set_null") {
                return invalid(fmt::format(
                    "@on_delete('{}') on '{}.{}' is not a valid policy (expected restrict | cascade | set_null)",
                    policy->text, model.name, field.name));
            }
            if (!is_reference(field.field_type)) {
                return invalid(fmt::format("@on_delete on '{}.{}' is only valid on a foreign-key field (`*Target` "
                                           "required or `?Target` optional)",
                                           model.name, field.name));
            }
            if (policy->text == "set_null" && is_required_reference(field.field_type)) {
                return invalid(fmt::format(
                    "@on_delete(set_null) on '{}.{}' is invalid: the field is a required foreign key (`*`) and "
                    "cannot be set to null \u2014 use an optional FK (`?Target`), or choose `cascade`/`restrict`",
                    model.name, field.name));
            }
        }
    }
    return {};
}

// Schema names may begin or end with `_` or hold `__` (`type_`, `a__b`). Joined
// into the identifiers derived from them (`type__col`, `find_by_owner__at`) they
// break rustc's snake-case lint. Trimming them instead would let `x` and `x_`
// collide, so only a schema with such a name allows the lint.
bool edge_underscore_name(std::string_view name) {
    return name.starts_with('_') || name.ends_with('_') || name.find("__") != std::string_view::npos;
}

bool any_edge_underscore_name(const Schema& schema) {
    const auto any_field = [](const std::vector<Field>& fields) {
        return std::any_of(fields.begin(), fields.end(), [](const Field& f) { return edge_underscore_name(f.name); });
    };
    for (const auto& item : schema.structs)
        if (any_field(item.fields)) return true;
    for (const auto& model : schema.models) {
        if (any_field(model.fields)) return true;
        for (const auto& projection : model.projections)
            if (edge_underscore_name(projection.name)) return true;
    }
    return false;
}

std::string emit_header(const Schema& schema) {
    std::string out =
        "//! Generated by BrintDB\n"
        "//! DO NOT EDIT - This file is auto-generated\n"
        "#![allow(dead_code, unused_imports, irrefutable_let_patterns, unused_mut)]\n";
    if (any_edge_underscore_name(schema)) out += "#![allow(non_snake_case)]\n";
    out +=
        "use std::collections::HashMap;\n"
        "use std::path::{Path, PathBuf};\n"
        "use brintdb_storage::{FixedColumn, VariableColumn, Tombstones};\n";
    if (any_inline_str_identity(schema)) out += "use brintdb_types::InlineStr;\n";
    out +=
        "use brintdb_types::{Uuid, Timestamp, Value};\n"
        "use serde::{Deserialize, Serialize};\n";
    if (GEN_CONFIG.api) out += "use utoipa::ToSchema;\n";
    return out;
}

std::string emit_constants(std::uint32_t schema_version, std::uint32_t engine_generation) {
    return fmt::format(
        "const WAL_CHECKPOINT_INTERVAL: u64 = {};\n"
        "const COMPACTION_DEAD_THRESHOLD: u64 = {};\n"
        "const COMPACTION_DEAD_CEILING_FACTOR: u64 = 4;\n"
        "const EXPECTED_SCHEMA_VERSION: u32 = {};\n"
        "const EXPECTED_ENGINE_VERSION: u32 = {};\n",
        GEN_CONFIG.wal_checkpoint_interval, GEN_CONFIG.compaction_threshold, schema_version, engine_generation);
}

bool needs_f64_key(const Schema& schema) {
    for (const auto& model : schema.models)
        if (has_f64_key_field(model)) return true;
    return false;
}

bool needs_inline_len(const Schema& schema) {
    for (const auto& model : schema.models) {
        for (const auto& field : model.fields) {
            const FieldType stored = resolve_field_type(schema, field.field_type);
            auto spec = parser::ast::inline_string_spec(stored);
            if (spec && (field.has_constraint("utf8") || !spec->exact)) return true;
        }
    }
    return false;
}

// `create_{model}` and `update_{model}` of every model with an identity.
std::vector<std::string> emit_integrity_writes(const Schema& schema) {
    std::vector<std::string> out;
    for (const auto& model : schema.models) {
        const Field* identity = model.identity_field();
        if (!identity) continue;
        std::string fk_checks;
        for (const auto& field : model.fields) fk_checks += emit_fk_check(schema, model, field);
        const std::string snake = to_snake_case(model.name);
        // The store floors a coarse timestamp identity before it writes; the
        // live check has to look at that same key, or a finer value of a
        // stored instant would pass it and overwrite the stored row.
        const std::string place = "record." + identity->name;
        const std::string floored = emit_timestamp_floor_or(identity->field_type, place);
        const std::string key_floor = floored == place ? "" : place + " = " + floored + ";";
        out.push_back(fill(R"rs(
/// Creates the record with full integrity: foreign keys must resolve, then
/// field constraints and `&unique` are enforced by the store's insert. An
/// identity that is already live is refused as a unique violation.
pub fn create_$model$(&mut self, mut record: $Model$) -> Result<$Id$, ValidationError> {
    $fills$
    $key_floor$
    if self.$model$.get(record.$idf$.clone()).is_some() {
        return Err(ValidationError::Unique { model: $Model_lit$, field: $idf_lit$ });
    }
    $fk_checks$
    self.$model$.insert(record)
}

/// Updates with full integrity, the store's update enforcing constraints and
/// `&unique`; `Ok(false)` when the id is absent.
pub fn update_$model$(&mut self, id: $Id$, record: $Model$) -> Result<bool, ValidationError> {
    $fk_checks$
    self.$model$.update(id, record)
}
)rs",
                           {{"model", snake},
                            {"Model", model.name},
                            {"Id", identity_type(schema, model)},
                            {"idf", identity->name},
                            {"Model_lit", rust_string_literal(model.name)},
                            {"idf_lit", rust_string_literal(identity->name)},
                            {"fills", emit_auto_value_fills(model, "self." + snake)},
                            {"key_floor", key_floor},
                            {"fk_checks", fk_checks}}));
    }
    for (auto& group : emit_cascade_delete(schema)) out.push_back(std::move(group));
    return out;
}

// Left key types of a junction traversal: fixed-size key types only.
bool fixed_size_key(const Schema& schema, const Model& model) {
    const Field* identity = model.identity_field();
    if (!identity) return false;
    const FieldType key = resolve_field_type(schema, identity->field_type);
    switch (key.kind()) {
        case FieldType::Kind::U32:
        case FieldType::Kind::U64:
        case FieldType::Kind::I32:
        case FieldType::Kind::I64:
        case FieldType::Kind::Uuid:
        case FieldType::Kind::Timestamp:
        case FieldType::Kind::StringN: return true;
        default: return false;
    }
}

std::string emit_snapshot_traversals(const Schema& schema) {
    std::string methods;
    std::set<std::string> names;
    for (const auto& relation : collect_relation_targets(schema)) {
        const Model* a = schema.find_model(relation.left_model);
        const Model* b = schema.find_model(relation.right_model);
        if (!a || !b || !fixed_size_key(schema, *a) || !fixed_size_key(schema, *b)) continue;
        if (names.insert(to_snake_case(a->name) + "_" + relation.left_field + "_at").second)
            methods += emit_snapshot_traversal(schema, relation, false);
        if (is_directed_self_relation(relation) &&
            names.insert(to_snake_case(b->name) + "_" + relation.right_field + "_at").second)
            methods += emit_snapshot_traversal(schema, relation, true);
    }
    if (methods.empty()) return {};
    return "impl DatabaseReader {\n" + methods + "}\n";
}

}  // namespace

std::expected<std::string, CodegenError> emit_database_text(const Schema& schema, std::uint32_t schema_version,
                                                            std::uint32_t engine_generation) {
    if (auto ok = check_projections(schema); !ok) return std::unexpected(ok.error());
    if (auto ok = check_on_delete(schema); !ok) return std::unexpected(ok.error());
    if (auto ok = check_patterns(schema); !ok) return std::unexpected(ok.error());

    std::string out = emit_header(schema);                           // steps 1, 2
    out += emit_constants(schema_version, engine_generation);        // steps 3 to 5
    out += emit_default_ts_and_ws_key();                             // step 6
    if (needs_big_array_codec(schema)) out += emit_big_array_modules();  // step 7
    if (needs_float_codec(schema)) out += emit_float_codec_module();
    if (needs_f64_key(schema)) out += emit_f64_key_fn();             // step 8
    if (any_inline_str_identity(schema)) out += emit_identity_char_ok_fn();  // step 9
    if (needs_inline_len(schema)) out += emit_inline_len_fn();       // step 10
    if (schema_uses_value_codec(schema)) out += emit_value_codec_items(schema);
    out += emit_validation_error();                                  // steps 11 to 13
    out += emit_apply_error();
    out += emit_tx_error();
    out += emit_record_json_items(schema);
    for (const auto& def : schema.structs) out += emit_struct_type(schema, def);  // step 14
    for (const auto& def : schema.enums) {                           // step 15
        auto item = emit_enum_type(def);
        if (!item) return std::unexpected(std::move(item.error()));
        out += *item;
    }
    for (const auto& model : schema.models) {                        // step 16
        auto items = emit_model_storage(model, schema);
        if (!items) return std::unexpected(std::move(items.error()));
        out += *items;
    }
    for (const auto& model : schema.models) out += emit_record_some_null_impl(model);
    for (const auto& model : schema.models) out += emit_change_events(model);  // step 17
    for (const auto& model : schema.models) out += emit_live_delta(schema, model);  // step 18
    out += emit_junction_storage(schema);                            // step 19
    auto handle = emit_database_handle(schema);                      // step 20
    if (!handle) return std::unexpected(std::move(handle.error()));
    out += *handle;
    out += emit_relation_accessors(schema);                          // step 21
    const auto writes = emit_integrity_writes(schema);               // step 22
    if (!writes.empty()) {
        out += fmt::format(R"rs(
/// Maximum recursion depth of on-delete cascades. A cascade delete recurses
/// into referencing children that may cascade in turn; the bound makes a
/// pathological foreign-key cycle of the schema fail with a
/// `ReferencedByChildren`-class refusal instead of looping. Set at generate
/// time by `[runtime].max_cascade_depth`.
const MAX_CASCADE_DEPTH: u32 = {};
)rs",
                           GEN_CONFIG.max_cascade_depth);
        out += "impl Database {\n";
        for (const auto& group : writes) out += group;
        out += "}\n";
    }
    out += emit_tier1_transactions(schema);                          // step 23
    out += emit_tier2_concurrent(schema);                            // step 24
    out += emit_snapshot_traversals(schema);                         // step 25
    out += emit_with_relations(schema);                              // step 26
    out += emit_tier3_coordinated(schema.models);                    // step 27
    return out;
}

std::expected<std::string, CodegenError> emit_database(const Schema& schema, std::uint32_t schema_version,
                                                       std::uint32_t engine_generation) {
    auto text = emit_database_text(schema, schema_version, engine_generation);
    if (!text) return text;
#ifdef BRINTDB_HAVE_RUST_PRINTER
    auto printed = rust_syntax::format_source(std::move(*text));
    if (!printed)
        return std::unexpected(
            CodegenError::generation(fmt::format("Failed to parse generated code: {}", printed.error().message())));
    return std::move(*printed);
#else
    return text;
#endif
}

}  // namespace brintdb::codegen::rust
