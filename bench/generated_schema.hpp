// The generated schema the parser and language-server benchmarks share: a
// chain of models of 20 fields, about 1 KB each.
#pragma once

#include <fmt/format.h>

#include <string>

namespace brintdb::bench {

// Models reference earlier models, use enums, structs, constraints, inline
// strings and directives, so every pass has real work to do.
inline std::string generate_schema(int models) {
    // The text depends on the model count alone, so benchmarks given the same count work on
    // identical bytes.
    std::string out;
    // An estimate that avoids repeated regrowth; the string still grows if it falls short. The
    // count must not be negative, as the cast would turn it into an enormous reservation.
    out.reserve(static_cast<size_t>(models) * 1100);
    // Every model uses both types, Status in lifecycle_status and Point in map_position.
    out += "enum Status {\n    Active, Suspended, Closed\n}\n\nstruct Point {\n    x: f64\n    y: f64\n}\n\n";
    for (int m = 0; m < models; ++m) {
        // Model 5 refers to Entity4. Model 0 has no predecessor and refers to itself, so every
        // reference resolves.
        const int parent = m == 0 ? 0 : m - 1;
        out += fmt::format("// Entity {} of the generated catalogue: one of a long chain of models, each owned by\n// the one before it.\n", m);
        // The doubled brace is fmt's escape for a single one. Lines appended without fmt::format
        // write their braces once.
        out += fmt::format("Entity{} {{\n", m);
        out += "    id: +uuid\n";
        out += "    display_name: string @length(min: 1, max: 200) // shown in lists\n";
        out += "    reference_code: &string(16!)\n";
        out += "    lifecycle_status: Status\n";
        out += "    outstanding_amount: decimal @min(0) @max(1000000.25)\n";
        out += "    completion_ratio: f64 @min(>0.0) @max(<1.0)\n";
        out += "    attempt_count: ^u64 @min(1)\n";
        out += "    balance_delta: i32 @min(-100) @max(100)\n";
        out += "    is_active: bool @default(true)\n";
        // The trailing comment is part of the generated text and gives the lexer comments to deal
        // with inside a model.
        out += "    internal_note: string? // never shown to customers\n";
        out += "    extra_attributes: json\n";
        out += "    content_digest: bytes(32)\n";
        out += "    recent_samples: [u32; 8]\n";
        out += "    map_position: Point?\n";
        out += "    created_at: +timestamp(ms)\n";
        out += "    last_updated_at: timestamp(us)?\n";
        out += fmt::format("    parent_entity: ?Entity{}\n", parent);
        out += fmt::format("    owning_entity: *Entity{} @on_delete(cascade)\n", parent);
        out += "    detail_card: tsx://entities/detail/card @relations(*)\n";
        out += "    short_label: string(40) @utf8\n";
        out += "\n    @index(lifecycle_status, created_at)\n";
        out += "    @projection(summary: id, display_name, lifecycle_status)\n";
        out += "}\n\n";
    }
    return out;
}

}  // namespace brintdb::bench
