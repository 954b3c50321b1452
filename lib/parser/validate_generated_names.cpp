// Names and shapes the generated Rust code cannot compile: keywords, names the
// generated core takes for itself, two schema types that would share one Rust
// name, and structs that hold themselves by value.
#include <parser/validate.hpp>

#include <validation/case.hpp>
#include <validation/reserved_names.hpp>

#include <fmt/format.h>

#include <string>
#include <unordered_map>
#include <unordered_set>

namespace brintdb::parser::validate {

using ast::FieldType;
using validation::ValidationError;

namespace {

using Diagnostics = std::vector<ValidationError>;

// The generated code spells `Type` as `type`: the first letter lowered when no
// other letter is uppercase (names with more capitals gain underscores and
// cannot be keywords).
std::string lowered_initial(std::string_view name) {
    std::string out(name);
    // Changes ASCII capitals only and leaves an empty name alone. `Type` becomes `type`, while
    // `MoveTo` becomes `moveTo`, its other capital untouched.
    if (!out.empty() && out[0] >= 'A' && out[0] <= 'Z') out[0] = static_cast<char>(out[0] - 'A' + 'a');
    return out;
}

bool is_handle_member(std::string_view name) {
    for (std::string_view member : validation::generated_handle_members())
        if (member == name) return true;
    return false;
}

ValidationError refusal(std::string message, const std::optional<validation::Position>& at) {
    return ValidationError::error(std::move(message)).with_position(at);
}

void check_field_names(const std::vector<ast::Field>& fields, Diagnostics& out) {
    for (const auto& field : fields) {
        if (!validation::is_rust_keyword(field.name)) continue;
        out.push_back(refusal(
            fmt::format("field name `{}` is a reserved word of the generated Rust code; rename it", field.name),
            field.position));
    }
}

// A schema type's name is a Rust type name; a model's is also spelled in
// snake_case for its storage, handles and methods.
void check_type_name(std::string_view kind, std::string_view name, bool snake_form,
                     const std::optional<validation::Position>& at, Diagnostics& out) {
    // The branches are exclusive, so a name gets at most one message here. A model `Type` is
    // refused through its lowered form `type`; a struct `Type` is not tested in that form, because
    // only models pass `snake_form` as true.
    if (validation::is_rust_keyword(name) ||
        (snake_form && validation::is_rust_keyword(lowered_initial(name)))) {
        out.push_back(refusal(
            fmt::format("{} name `{}` is a reserved word of the generated Rust code; rename it", kind, name), at));
    } else if (validation::is_generated_item_name(name)) {
        out.push_back(refusal(fmt::format("{} name `{}` is the name of an item the generated Rust code defines or "
                                          "imports; rename it",
                                          kind, name),
                              at));
    } else if (snake_form && is_handle_member(lowered_initial(name))) {
        out.push_back(refusal(fmt::format("{} name `{}` gives the generated database handle a member `{}`, which it "
                                          "has already; rename it",
                                          kind, name, lowered_initial(name)),
                              at));
    }
}

// `FooStorage` beside a model `Foo`, or a struct and a model of one name.
void check_shared_type_names(const ast::Schema& schema, Diagnostics& out) {
    // Keys are views of names inside the schema, which must stay unchanged while this map lives.
    // Model names go in first, so a later clash with a struct or enum is described as a clash with
    // the model.
    std::unordered_map<std::string_view, std::string_view> kinds;
    for (const auto& model : schema.models) kinds.emplace(model.name, "model");
    const auto claim = [&](std::string_view kind, std::string_view name, const auto& at) {
        const auto [it, fresh] = kinds.emplace(name, kind);
        // Two types of the same kind and name pass silently here, because the duplicate rules of
        // the structure pass report them. A name used by both a struct and an enum is reported at
        // the enum, which claims it second.
        if (fresh || it->second == kind) return;
        out.push_back(refusal(fmt::format("{} name `{}` is also the name of a {}, and the generated Rust code gives "
                                          "both one type; rename one of them",
                                          kind, name, it->second),
                              at));
    };
    for (const auto& def : schema.structs) claim("struct", def.name, def.position);
    for (const auto& def : schema.enums) claim("enum", def.name, def.position);

    const auto check_suffix = [&](std::string_view kind, std::string_view name, const auto& at) {
        for (std::string_view suffix : validation::generated_model_suffixes()) {
            // The name must be longer than the suffix, so the part left for the owner is never
            // empty. For `FooStorage` and the suffix `Storage` the owner is `Foo`, and there is a
            // clash only if a model of that name exists.
            if (name.size() <= suffix.size() || !name.ends_with(suffix)) continue;
            const std::string_view owner = name.substr(0, name.size() - suffix.size());
            if (!schema.find_model(owner)) continue;
            out.push_back(refusal(fmt::format("{} name `{}` is the name the generated Rust code gives to an item of model "
                                          "`{}`; rename one of them",
                                              kind, name, owner),
                                  at));
            // One message per name is enough, even if another suffix would match as well.
            return;
        }
    };
    for (const auto& model : schema.models) check_suffix("model", model.name, model.position);
    // A projection `p` of model `M` is the struct `MP`.
    std::unordered_map<std::string, std::string_view> projections;
    // The keys are built by joining two names, so the map owns them as strings, while the values
    // are views into the schema. If two projections yield the same name, the first model entered
    // is the one a message mentions.
    for (const auto& model : schema.models)
        for (const auto& projection : model.projections) projections.emplace(model.name + validation::to_pascal_case(projection.name), model.name);
    const auto check_projection = [&](std::string_view kind, const std::string& name, const auto& at) {
        const auto it = projections.find(name);
        if (it == projections.end()) return;
        out.push_back(refusal(fmt::format("{} name `{}` is the name the generated Rust code gives to a projection of "
                                          "model `{}`; rename one of them",
                                          kind, name, it->second),
                              at));
    };
    // Projection clashes are tested for models, structs and enums, then suffix clashes for structs
    // and enums; models had their suffix test above. The sequence fixes the order of the messages.
    for (const auto& model : schema.models) check_projection("model", model.name, model.position);
    for (const auto& def : schema.structs) check_projection("struct", def.name, def.position);
    for (const auto& def : schema.enums) check_projection("enum", def.name, def.position);
    for (const auto& def : schema.structs) check_suffix("struct", def.name, def.position);
    for (const auto& def : schema.enums) check_suffix("enum", def.name, def.position);
}

// The struct a field holds by value, if any: a list of structs does not count,
// and neither does an array of none.
const std::string* held_struct(const FieldType& type) {
    // Nullable and array layers may alternate to any depth, so the loop peels them until neither
    // matches. The returned pointer refers to the name inside the field's own type.
    const FieldType* t = &type;
    while (true) {
        if (const auto* n = t->get<FieldType::Nullable>()) {
            t = &*n->inner;
        } else if (const auto* a = t->get<FieldType::FixedArray>()) {
            // An array of length zero stores no element, so it cannot make a struct contain
            // itself.
            if (a->count == 0) return nullptr;
            t = &*a->element;
        } else {
            break;
        }
    }
    if (const auto* s = t->get<FieldType::StructType>()) return &s->name;
    if (const auto* s = t->get<FieldType::OptionalStructType>()) return &s->name;
    return nullptr;
}

// The fields through which `from` reaches `goal` by value, or nothing.
bool path_to(const ast::Schema& schema, const ast::StructDef& from, std::string_view goal,
             std::unordered_set<std::string_view>& seen, std::vector<std::string>& path) {
    // A depth-first search in which `path` acts as a stack. A step is pushed before it is tried,
    // popped when it leads nowhere, and left in place on success, so a true result leaves the
    // whole route in `path`.
    for (const auto& field : from.fields) {
        const std::string* held = held_struct(field.field_type);
        if (!held) continue;
        path.push_back(from.name + "." + field.name);
        // The goal must be tested before `seen`, because the caller puts the goal in that set at
        // the start and the insertion below would reject it.
        if (*held == goal) return true;
        // A struct entered once without success is not entered again. This also ends the search on
        // a circle that misses the goal: if A holds B and B holds itself, the search from A stops
        // at the second B.
        if (seen.insert(*held).second) {
            // The name may belong to an enum or to nothing at all; then there are no fields to
            // follow and the step is popped.
            if (const ast::StructDef* next = schema.find_struct(*held); next && path_to(schema, *next, goal, seen, path))
                return true;
        }
        path.pop_back();
    }
    return false;
}

void check_self_containing(const ast::Schema& schema, Diagnostics& out) {
    for (const auto& def : schema.structs) {
        // Every struct starts a fresh search, so a circle of A and B is reported twice: once as
        // `A.b` → `B.a` and once from B's side.
        std::unordered_set<std::string_view> seen{def.name};
        std::vector<std::string> path;
        if (!path_to(schema, def, def.name, seen, path)) continue;
        std::string through;
        for (const auto& step : path) through += (through.empty() ? "" : " → ") + ("`" + step + "`");
        out.push_back(refusal(fmt::format("struct `{}` contains itself through {}; a struct cannot hold itself by "
                                          "value, use a list or a model reference for the nesting",
                                          def.name, through),
                              def.position));
    }
}

}  // namespace

void collect_generated_name_errors(const ast::Schema& schema, std::vector<ValidationError>& out) {
    for (const auto& model : schema.models) {
        check_type_name("model", model.name, true, model.position, out);
        check_field_names(model.fields, out);
    }
    for (const auto& def : schema.structs) {
        check_type_name("struct", def.name, false, def.position, out);
        check_field_names(def.fields, out);
    }
    for (const auto& def : schema.enums) {
        check_type_name("enum", def.name, false, def.position, out);
        // A variant is tested exactly as written, without lowering, so a word that is reserved
        // only in lower case does not match a capitalised variant.
        for (const auto& variant : def.variants) {
            if (!validation::is_rust_keyword(variant)) continue;
            out.push_back(refusal(fmt::format("enum variant `{}.{}` is a reserved word of the generated Rust code; "
                                              "rename it",
                                              def.name, variant),
                                  def.position));
        }
    }
    // Clashes between types come after the tests of single names, and self-containing structs come
    // last, so the messages go from one name to relations between several.
    check_shared_type_names(schema, out);
    check_self_containing(schema, out);
}

}  // namespace brintdb::parser::validate
