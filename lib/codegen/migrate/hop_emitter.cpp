// `transform_v{from}_to_v{to}`: one version step of the transformer. Every
// carried row goes through its JSON object, rewritten by the hop's row plan,
// the authored body or the escape child, then decoded as the destination
// record; the junctions follow and the destination commits once.

#include <codegen/migrate/hop_emitter.hpp>

#include <codegen/migrate/rust_text.hpp>
#include <codegen/rust/junction_keys.hpp>
#include <codegen/rust/schema_types.hpp>

#include <fmt/format.h>

namespace brintdb::codegen::transform {

namespace {

using migrate_text::fill;
using parser::ast::ManyToManyRelation;
using parser::ast::Model;
using parser::ast::Schema;
using rust::rust_string_literal;

// Builds the Rust text of one hop from the inside out: emit_rewrites makes the statements for one
// row's JSON, emit_row_loop wraps them in a loop over the source collection, and emit_row_loops
// and emit_link_loops walk the destination schema, looking up a source for each model and
// junction. emit_hop_fn joins the pieces, which must agree on generated names such as `__src`,
// `__dst`, `__j` and `__escape`. find_plan returns a pointer into hop.models, valid while the hop
// lives, or null, which callers take as "same name, no rewrites".
const ModelRowPlan* find_plan(const TransformHop& hop, std::string_view model) {
    for (const ModelRowPlan& plan : hop.models)
        if (plan.model == model) return &plan;
    return nullptr;
}

// A statement that rewrites `__j` only when it is an object.
std::string on_object(std::string_view body) {
    // Each statement borrows `__obj` in a block of its own, so the borrow of `__j` has ended
    // before the next rewrite, the authored body or the decode uses `__j`.
    return fmt::format("if let Some(__obj) = __j.as_object_mut() {{ {} }}\n", body);
}

std::string json_value(const std::string& text) {
    // The text is embedded as a string literal and parsed when the generated program runs, so it
    // must be valid JSON: the unwrap panics otherwise.
    return fmt::format("serde_json::from_str::<serde_json::Value>({}).unwrap()", rust_string_literal(text));
}

std::string emit_rewrites(const ModelRowPlan& plan) {
    std::string out;
    // The order of these six groups is part of the result. Renames come first, so the later groups
    // address fields by their new names. They run one after another on the same object, so a later
    // pair sees what an earlier one did; a missing old name changes nothing.
    for (const auto& [old_name, new_name] : plan.renames)
        out += on_object(fmt::format("if let Some(__v) = __obj.remove({}) {{ __obj.insert({}.to_string(), __v); }}",
                                     rust_string_literal(old_name), rust_string_literal(new_name)));
    for (const auto& [source, target] : plan.copies)
        out += on_object(fmt::format(
            "if let Some(__v) = __obj.get({}).cloned() {{ __obj.insert({}.to_string(), __v); }}",
            rust_string_literal(source), rust_string_literal(target)));
    // Copies only where the target is missing or null. With source a and target b,
    // {"a":5,"b":null} gets b = 5, while {"a":5,"b":7} stays as it is.
    for (const auto& [source, target] : plan.fill_copies)
        out += on_object(fmt::format(
            "if __obj.get({1}).map_or(true, |__v| __v.is_null()) {{ if let Some(__v) = __obj.get({0}).cloned() "
            "{{ __obj.insert({1}.to_string(), __v); }} }}",
            rust_string_literal(source), rust_string_literal(target)));
    // Removals wait until both kinds of copy are done, so a field can be copied from and then
    // dropped.
    for (const auto& name : plan.removals) out += on_object(fmt::format("__obj.remove({});", rust_string_literal(name)));
    // A constant fill comes after the fill copies and so acts only where they left the field
    // missing or null. Values such as 0, false or an empty array are not null and are kept.
    for (const auto& [name, text] : plan.fills)
        out += on_object(fmt::format("if __obj.get({0}).map_or(true, |__v| __v.is_null()) {{ __obj.insert({0}.to_string(), "
                                     "{1}); }}",
                                     rust_string_literal(name), json_value(text)));
    // Inserts go last and without a test, so they overwrite whatever the earlier groups left under
    // that name.
    for (const auto& [name, text] : plan.inserts)
        out += on_object(fmt::format("__obj.insert({}.to_string(), {});", rust_string_literal(name), json_value(text)));
    return out;
}

std::string emit_row_loop(const TransformHop& hop, const Model& source, const Model& destination,
                          const ModelRowPlan* plan) {
    // The destination's name is used in messages and passed to the authored body and the escape
    // child, even when the row comes from a model with another name.
    const std::string name = rust_string_literal(destination.name);
    std::string body = fill(R"rs(let mut __j = serde_json::to_value(&__row).map_err(|e| format!("serialize {}: {}", $name$, e))?;
)rs",
                            {{"name", name}});
    // The plan's rewrites run before authored code, which therefore sees the rewritten row. If a
    // hop has both a body and an escape program, the child receives the body's result. The body's
    // call has no `?`, so it must return the JSON value itself.
    if (plan) body += emit_rewrites(*plan);
    if (hop.authored_body) body += fmt::format("__j = authored_{}::authored_transform({}, __j);\n", hop.id, name);
    if (hop.escape_program) body += fmt::format("__j = __escape.row({}, __j)?;\n", name);
    // Decoding checks the rewritten row against the destination record. The first row that fails
    // to decode or insert returns from the hop function, before its commit.
    body += fill(R"rs(let __rec: v$to$::$Model$ = serde_json::from_value(__j).map_err(|e| format!("decode {} at v{}: {}", $name$, $to$u32, e))?;
__dst.$dst$.insert(__rec).map_err(|e| format!("insert {}: {:?}", $name$, e))?;
)rs",
                 {{"to", std::to_string(hop.to)},
                  {"Model", destination.name},
                  {"name", name},
                  {"dst", rust::to_snake_case(destination.name)}});
    return fill(R"rs(for __row in __src.$src$.all() {
    $body$
}
)rs",
                {{"src", rust::to_snake_case(source.name)}, {"body", body}});
}

std::string emit_row_loops(const TransformHop& hop, const Schema& from_schema, const Schema& to_schema) {
    std::string out;
    // Walking the destination's models means a source model that no destination draws on gets no
    // loop, and a destination without a source model starts with no rows.
    for (const Model& destination : to_schema.models) {
        if (!destination.has_identity()) continue;
        const ModelRowPlan* plan = find_plan(hop, destination.name);
        const std::string source_name = plan ? plan->source_model : destination.name;
        const Model* source = from_schema.find_model(source_name);
        if (!source || !source->has_identity()) continue;
        out += emit_row_loop(hop, *source, destination, plan);
    }
    return out;
}

// The origin name of a destination model: the old name of a renamed one.
std::string source_name_of(const TransformHop& hop, const std::string& model) {
    const ModelRowPlan* plan = find_plan(hop, model);
    return plan ? plan->source_model : model;
}

// The links of each destination junction come from the source junction of
// the same name, or, when an end model was renamed, from the source junction
// between the ends' old names. Such a junction may list its ends the other
// way round (the first end is the one whose name sorts first), and then each
// pair is swapped. Keys pass unconverted.
std::string emit_link_loops(const TransformHop& hop, const Schema& from_schema, const Schema& to_schema) {
    const std::vector<ManyToManyRelation> sources = rust::collect_relation_targets(from_schema);
    std::string out;
    for (const ManyToManyRelation& relation : rust::collect_relation_targets(to_schema)) {
        const std::string ident = rust::junction_field_ident(relation);
        const ManyToManyRelation* same = nullptr;
        // A junction with the same field name takes precedence; the search by end names below runs
        // only when there is none.
        for (const auto& source : sources)
            if (rust::junction_field_ident(source) == ident) same = &source;
        if (same) {
            out += fmt::format("for (__l, __r) in __src.{0}.pairs() {{ __dst.{0}.link(__l, __r); }}\n", ident);
            continue;
        }
        // Both ends are translated to their old names before comparing; an end without a plan
        // keeps its own name.
        const std::string left = source_name_of(hop, relation.left_model);
        const std::string right = source_name_of(hop, relation.right_model);
        for (const auto& source : sources) {
            if (source.left_model == left && source.right_model == right) {
                out += fmt::format("for (__l, __r) in __src.{}.pairs() {{ __dst.{}.link(__l, __r); }}\n",
                                   rust::junction_field_ident(source), ident);
                // One source junction supplies the links, so the search stops at the first match.
                // When nothing matches, no statement is written for this junction.
                break;
            }
            // With User renamed to Account, the destination ends (Account, Tag) translate to
            // (User, Tag), while the source junction lists (Tag, User). Its pairs therefore arrive
            // as (tag, user) and are linked as `__r, __l`.
            if (source.left_model == right && source.right_model == left) {
                out += fmt::format("for (__l, __r) in __src.{}.pairs() {{ __dst.{}.link(__r, __l); }}\n",
                                   rust::junction_field_ident(source), ident);
                break;
            }
        }
    }
    return out;
}

// Writes the slice that spawn expects, such as `&["a", "b"]`; an empty list gives `&[]`.
std::string string_array(const std::vector<std::string>& items) {
    std::string out = "&[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += rust_string_literal(items[i]);
    }
    return out + "]";
}

}  // namespace

std::string emit_hop_fn(const TransformHop& hop, const Schema& from_schema, const Schema& to_schema) {
    std::string escape_start;
    std::string escape_end;
    if (hop.escape_program) {
        escape_start = fmt::format("let mut __escape = __Escape::spawn({}, {})?;\n",
                                   rust_string_literal(*hop.escape_program), string_array(hop.escape_args));
        escape_end = "__escape.finish()?;\n";
    }
    // The child is finished before the commit, so a child that exits with a failure status stops
    // the hop while the destination is still uncommitted. Without an escape program both escape
    // pieces are empty. The placeholders and the variable list must change together, because fill
    // throws on a missing or unused variable.
    return fill(R"rs(
fn transform_v$from$_to_v$to$(__src_dir: &std::path::Path, __dst_dir: &std::path::Path) -> ::std::result::Result<(), String> {
    std::fs::create_dir_all(__dst_dir).map_err(|e| format!("mkdir dst: {}", e))?;
    $escape_start$
    let __src = v$from$::Database::open_at(__src_dir.to_path_buf());
    let mut __dst = v$to$::Database::open_at(__dst_dir.to_path_buf());
    $rows$
    $links$
    $escape_end$
    __dst.commit().map_err(|e| format!("commit v{}: {}", $to$u32, e))?;
    Ok(())
}
)rs",
                {{"from", std::to_string(hop.from)},
                 {"to", std::to_string(hop.to)},
                 {"escape_start", escape_start},
                 {"escape_end", escape_end},
                 {"rows", emit_row_loops(hop, from_schema, to_schema)},
                 {"links", emit_link_loops(hop, from_schema, to_schema)}});
}

}  // namespace brintdb::codegen::transform
