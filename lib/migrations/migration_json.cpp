// JSON forms of the migration records: the writers (pretty for the file,
// compact for the checksum input; both from one member tree, so they differ
// in whitespace only) and the strict readers.
#include <json/json_reader.hpp>
#include <migrations/migration.hpp>
#include <migrations/overloaded.hpp>
#include <migrations/unicode_text.hpp>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <array>

namespace brintdb::migrations {
namespace {

using json::FieldSpec;
using json::JsonReader;
using json::ReadError;
using json::ReadResult;
using json::read_struct;
using json::StructShape;
using json::unknown_variant_message;

using nlohmann::ordered_json;

// ---------------------------------------------------------------- writing

ordered_json string_list(const std::vector<std::string>& items) {
    // Created as an array from the start, because a default ordered_json is null and an empty list
    // has to be written as [].
    ordered_json out = ordered_json::array();
    for (const auto& item : items) out.push_back(item);
    return out;
}

// Each field becomes a two-element array and not an object, so a field x of type Int is written as
// [["x","Int"]]. Order and repeated names are kept; read_pair reads one such element back.
ordered_json layout_json(const StructLayout& layout) {
    ordered_json out = ordered_json::array();
    for (const auto& [name, type_text] : layout) {
        ordered_json pair = ordered_json::array();
        pair.push_back(name);
        pair.push_back(type_text);
        out.push_back(std::move(pair));
    }
    return out;
}

// Wraps a body in an object whose only member is the variant's name, as in {"AddModel":{...}}.
// Changes and answers both use this form, and read_tag and close_tag take it apart again.
ordered_json tagged(std::string_view tag, ordered_json body) {
    ordered_json out = ordered_json::object();
    out[std::string(tag)] = std::move(body);
    return out;
}

// The tags have to match kAnswerNames and the members the specs in read_answer, or a written
// answer cannot be read back.
ordered_json answer_json(const Answer& answer) {
    return std::visit(
        Overloaded{
            [](const Answer::Constant& a) {
                ordered_json body = ordered_json::object();
                // The constant is kept as a string that holds JSON text, not as a nested value:
                // the number 0 is written as {"Constant":{"json":"0"}}.
                body["json"] = a.json;
                return tagged("Constant", std::move(body));
            },
            [](const Answer::CopyField& a) {
                ordered_json body = ordered_json::object();
                body["field"] = a.field;
                return tagged("CopyField", std::move(body));
            },
            [](const Answer::Escape& a) {
                ordered_json body = ordered_json::object();
                body["language"] = std::string(escape_language_name(a.language));
                body["file"] = a.file;
                body["scaffold_checksum"] = a.scaffold_checksum;
                return tagged("Escape", std::move(body));
            },
        },
        answer.value);
}

// Without an answer the member is left out and not written as null. The reader takes both, but the
// checksum covers the text, so switching to null would change the checksum of each record with an
// unanswered change.
void put_answer(ordered_json& body, const std::optional<Answer>& answer) {
    if (answer) body["answer"] = answer_json(*answer);
}

// Member names and their order follow the specs_for overload of the same kind. ordered_json keeps
// insertion order and the checksum is computed over the result, so renaming or moving a line here
// makes stored checksums of such records stop matching. The visitor has no catch-all case, so a
// new kind does not compile until it is added.
ordered_json change_body(const SchemaChange& change) {
    using C = SchemaChange;
    ordered_json b = ordered_json::object();
    std::visit(
        Overloaded{
            [&](const C::AddModel& c) { b["model_name"] = c.model_name; },
            [&](const C::RemoveModel& c) { b["model_name"] = c.model_name; },
            [&](const C::AddField& c) {
                b["model_name"] = c.model_name;
                b["field_name"] = c.field_name;
                // Types are stored as text; type_field turns them back with parse_simple_type.
                b["field_type"] = to_text(c.field_type);
                b["nullable"] = c.nullable;
                // Unlike the answer, a missing default is written out as null, and that null is
                // part of the checksum input.
                b["default_value"] = c.default_value ? ordered_json(*c.default_value) : ordered_json();
                put_answer(b, c.answer);
            },
            [&](const C::RemoveField& c) {
                b["model_name"] = c.model_name;
                b["field_name"] = c.field_name;
            },
            [&](const C::ChangeFieldType& c) {
                b["model_name"] = c.model_name;
                b["field_name"] = c.field_name;
                b["old_type"] = to_text(c.old_type);
                b["new_type"] = to_text(c.new_type);
                put_answer(b, c.answer);
            },
            [&](const C::ChangeFieldNullability& c) {
                b["model_name"] = c.model_name;
                b["field_name"] = c.field_name;
                b["old_nullable"] = c.old_nullable;
                b["new_nullable"] = c.new_nullable;
                put_answer(b, c.answer);
            },
            [&](const C::RenameField& c) {
                b["model_name"] = c.model_name;
                b["old_name"] = c.old_name;
                b["new_name"] = c.new_name;
            },
            [&](const C::RenameModel& c) {
                b["old_name"] = c.old_name;
                b["new_name"] = c.new_name;
            },
            [&](const C::AddIndex& c) {
                b["model_name"] = c.model_name;
                b["field_name"] = c.field_name;
                b["index_type"] = c.index_type;
            },
            [&](const C::RemoveIndex& c) {
                b["model_name"] = c.model_name;
                b["field_name"] = c.field_name;
            },
            [&](const C::AddUniqueConstraint& c) {
                b["model_name"] = c.model_name;
                b["field_name"] = c.field_name;
            },
            [&](const C::RemoveUniqueConstraint& c) {
                b["model_name"] = c.model_name;
                b["field_name"] = c.field_name;
            },
            [&](const C::AddCompositeIndex& c) {
                b["model_name"] = c.model_name;
                b["fields"] = string_list(c.fields);
            },
            [&](const C::RemoveCompositeIndex& c) {
                b["model_name"] = c.model_name;
                b["fields"] = string_list(c.fields);
            },
            [&](const C::AddConstraint& c) {
                b["model_name"] = c.model_name;
                b["field_name"] = c.field_name;
                b["constraint_name"] = c.constraint_name;
                b["constraint_params"] = string_list(c.constraint_params);
            },
            [&](const C::RemoveConstraint& c) {
                b["model_name"] = c.model_name;
                b["field_name"] = c.field_name;
                b["constraint_name"] = c.constraint_name;
            },
            [&](const C::ChangeEnumVariants& c) {
                b["model_name"] = c.model_name;
                b["field_name"] = c.field_name;
                b["enum_name"] = c.enum_name;
                b["old_variants"] = string_list(c.old_variants);
                b["new_variants"] = string_list(c.new_variants);
                put_answer(b, c.answer);
            },
            [&](const C::ChangeStructLayout& c) {
                b["model_name"] = c.model_name;
                b["field_name"] = c.field_name;
                b["struct_name"] = c.struct_name;
                b["old_fields"] = layout_json(c.old_fields);
                b["new_fields"] = layout_json(c.new_fields);
                put_answer(b, c.answer);
            },
        },
        change.kind);
    return b;
}

// kind_name() has to give the same text as the entry in SchemaChange::kind_names, because
// read_change looks the tag up there.
ordered_json change_json(const SchemaChange& change) {
    return tagged(change.kind_name(), change_body(change));
}

// The order of these assignments is the member order of the file and of the checksum input, so it
// has to stay as it is for stored checksums to keep matching.
ordered_json migration_json(const Migration& m) {
    ordered_json out = ordered_json::object();
    out["id"] = m.id;
    out["description"] = m.description;
    out["created_at"] = format_rfc3339(m.created_at);
    // An explicit array, so a migration without changes is written with [] and not null.
    ordered_json changes = ordered_json::array();
    for (const auto& change : m.changes) changes.push_back(change_json(change));
    out["changes"] = std::move(changes);
    // Written even when the text is empty, so the checksum input still contains the member, with
    // an empty value.
    out["checksum"] = m.checksum;
    out["from_version"] = m.from_version;
    out["to_version"] = m.to_version;
    // A legacy record is read with 0 here. Writing that 0 out would add a member its stored
    // checksum does not cover, and the record would no longer verify.
    if (m.record_version != 0) out["record_version"] = m.record_version;
    return out;
}

// Text that is not UTF-8 cannot come from a read record; replacing it keeps
// the writers total.
std::string pretty(const ordered_json& j) {
    return j.dump(2, ' ', false, ordered_json::error_handler_t::replace);
}
std::string compact(const ordered_json& j) {
    // An indent of -1 selects the form without line breaks or blanks. The other arguments have to
    // equal those in pretty, or the two forms would differ in more than whitespace.
    return j.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

// ---------------------------------------------------------------- reading

constexpr std::array<std::string_view, 3> kAnswerNames = {"Constant", "CopyField", "Escape"};
// read_language casts the position in this list to EscapeLanguage, so the order has to be that of
// the enumerators.
constexpr std::array<std::string_view, 3> kLanguageNames = {"Rust", "TypeScript", "Python"};

// Turns a typed read into the void result that a field reader returns. The target is touched only
// on success, so a failed read leaves its earlier value in place.
template <typename T>
ReadResult<void> assign(ReadResult<T> value, T& target) {
    if (!value) return std::unexpected(value.error());
    target = std::move(*value);
    return {};
}

// The two flags say whether the member may be missing in the object form and in the array form;
// here it may not in either. The reader keeps a reference to the target, which therefore has to
// outlive the spec and stay where it is.
FieldSpec text_field(std::string_view name, std::string& target) {
    return {name, false, false, [&target](JsonReader& r) { return assign(r.read_string(), target); }};
}

FieldSpec bool_field(std::string_view name, bool& target) {
    return {name, false, false, [&target](JsonReader& r) { return assign(r.read_bool(), target); }};
}

FieldSpec type_field(std::string_view name, SimpleType& target) {
    return {name, false, false, [&target](JsonReader& r) -> ReadResult<void> {
                auto text = r.read_string();
                if (!text) return std::unexpected(text.error());
                // parse_simple_type gives a plain value and no error, so a string is never refused
                // here for the type it names; only a value that is not a string fails.
                target = parse_simple_type(*text);
                return {};
            }};
}

// Stops at the first element that is not a string. The target then holds the elements before it,
// which does no harm because the callers drop the whole struct on an error.
ReadResult<void> read_string_list(JsonReader& r, std::vector<std::string>& target) {
    target.clear();
    return r.read_seq("a sequence", [&target](JsonReader& inner) -> ReadResult<void> {
        auto text = inner.read_string();
        if (!text) return std::unexpected(text.error());
        target.push_back(std::move(*text));
        return {};
    });
}

FieldSpec list_field(std::string_view name, std::vector<std::string>& target) {
    return {name, false, false, [&target](JsonReader& r) { return read_string_list(r, target); }};
}

// Reads exactly two strings, which read_seq cannot express as it runs its callback for however
// many elements there are. ["x","Int"] fills first and second, [] fails with "invalid length 0"
// and ["x"] with "invalid length 1". Anything after the second element is left to end_seq.
ReadResult<void> read_pair(JsonReader& r, std::pair<std::string, std::string>& pair) {
    constexpr std::string_view kTuple = "a tuple of size 2";
    auto c = r.peek_ws();
    if (!c) return std::unexpected(r.error_peek("EOF while parsing a value"));
    if (*c != '[') return std::unexpected(r.invalid_type(kTuple));
    if (auto b = r.begin_nested(); !b) return b;
    bool first = true;
    std::string pending;
    for (int i = 0; i < 2 && pending.empty(); ++i) {
        auto more = r.next_element(first);
        if (!more) return std::unexpected(more.error());
        if (!*more) {
            // Held back instead of returned, so that end_nested and end_seq run first. The error
            // then takes its position from after them and wins over a failure of end_seq.
            pending = fmt::format("invalid length {}, expected {}", i, kTuple);
            break;
        }
        auto text = r.read_string();
        if (!text) return std::unexpected(text.error());
        (i == 0 ? pair.first : pair.second) = std::move(*text);
    }
    // Balances begin_nested. The early returns above skip it, which is fine because an error ends
    // the whole read.
    r.end_nested();
    auto end = r.end_seq();
    if (!pending.empty()) return std::unexpected(r.error_here(pending));
    return end;
}

FieldSpec layout_field(std::string_view name, StructLayout& target) {
    return {name, false, false, [&target](JsonReader& r) {
                target.clear();
                return r.read_seq("a sequence", [&target](JsonReader& inner) -> ReadResult<void> {
                    // A fresh pair for each element, since the previous one has been moved into
                    // the target.
                    std::pair<std::string, std::string> pair;
                    if (auto p = read_pair(inner, pair); !p) return p;
                    target.push_back(std::move(pair));
                    return {};
                });
            }};
}

// May be null, and may be left out of the object form but not of the array.
FieldSpec default_value_field(std::optional<std::string>& target) {
    return {"default_value", true, false, [&target](JsonReader& r) -> ReadResult<void> {
                // Null has to be tried before the string. A null clears the target, so "no
                // default" stays distinct from a default that is an empty text.
                auto null = r.read_null_if_present();
                if (!null) return std::unexpected(null.error());
                if (*null) {
                    target.reset();
                    return {};
                }
                auto text = r.read_string();
                if (!text) return std::unexpected(text.error());
                target = std::move(*text);
                return {};
            }};
}

// The value of an externally tagged union: '{' "Name" ':' value '}', or a
// bare "Name" for a variant without fields.
struct Tag {
    // Position in the list of names that was passed to read_tag.
    std::size_t index = 0;
    // True when just the name stood there. No brace was opened then, so close_tag must not be
    // called.
    bool bare = false;
};

// Reads as far as the start of the variant's value. For {"Escape":{...}} it stops after the colon
// with the outer object still open and its nesting level held, so the caller reads the value and
// then calls close_tag. For a bare "Rust" nothing is left to read.
ReadResult<Tag> read_tag(JsonReader& r, std::span<const std::string_view> names) {
    auto c = r.peek_ws();
    if (!c) return std::unexpected(r.error_peek("EOF while parsing a value"));
    // Names are compared exactly, including case. In the object form this runs before the colon is
    // read, so an unknown name is reported ahead of any fault that follows it.
    auto lookup = [&](const std::string& name) -> ReadResult<std::size_t> {
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (names[i] == name) return i;
        }
        return std::unexpected(r.error_here(unknown_variant_message(name, names)));
    };
    if (*c == '"') {
        auto name = r.read_string();
        if (!name) return std::unexpected(name.error());
        auto index = lookup(*name);
        if (!index) return std::unexpected(index.error());
        return Tag{*index, true};
    }
    if (*c != '{') return std::unexpected(r.error_peek("expected value"));
    if (auto b = r.begin_nested(); !b) return std::unexpected(b.error());
    auto key_start = r.peek_ws();
    if (!key_start) return std::unexpected(r.error_peek("EOF while parsing a value"));
    // An empty object names no variant, so it gets a different message from an object whose key is
    // not a string.
    if (*key_start == '}') return std::unexpected(r.error_peek("expected value"));
    if (*key_start != '"') return std::unexpected(r.error_peek("key must be a string"));
    auto name = r.read_string();
    if (!name) return std::unexpected(name.error());
    auto index = lookup(*name);
    if (!index) return std::unexpected(index.error());
    if (auto colon = r.object_colon(); !colon) return std::unexpected(colon.error());
    return Tag{*index, false};
}

// Accepts nothing but the closing brace, so a second member is refused: in {"Rust":null,"x":1} the
// comma gives "expected value". It also releases the nesting level that read_tag took.
ReadResult<void> close_tag(JsonReader& r) {
    auto c = r.peek_ws();
    if (!c) return std::unexpected(r.error_here("EOF while parsing an object"));
    if (*c != '}') return std::unexpected(r.error_here("expected value"));
    r.eat();
    r.end_nested();
    return {};
}

// Takes both "Rust" and {"Rust":null} and gives the same value for them; answer_json writes the
// bare form.
ReadResult<EscapeLanguage> read_language(JsonReader& r) {
    auto tag = read_tag(r, kLanguageNames);
    if (!tag) return std::unexpected(tag.error());
    auto language = static_cast<EscapeLanguage>(tag->index);
    if (tag->bare) return language;
    auto null = r.read_null_if_present();
    if (!null) return std::unexpected(null.error());
    if (!*null) return std::unexpected(r.invalid_type("unit"));
    if (auto closed = close_tag(r); !closed) return std::unexpected(closed.error());
    return language;
}

// Reported when a bare name stands where the variant has members, for answers and for changes.
constexpr std::string_view kUnitVariant = "invalid type: unit variant, expected struct variant";

// Each case reads into a local of its own type and moves that into the answer. The outcome is kept
// in body and tested once after the switch, so a partly read answer is dropped there.
ReadResult<Answer> read_answer(JsonReader& r) {
    auto tag = read_tag(r, kAnswerNames);
    if (!tag) return std::unexpected(tag.error());
    if (tag->bare) return std::unexpected(r.error_here(kUnitVariant));
    Answer answer;
    ReadResult<void> body;
    // The case numbers are positions in kAnswerNames. read_tag returns no position outside that
    // list, so default stands for 2, Escape.
    switch (tag->index) {
        case 0: {
            Answer::Constant a;
            std::array specs{text_field("json", a.json)};
            body = read_struct(r, specs, {"struct variant Answer::Constant",
                                          "struct variant Answer::Constant with 1 element"});
            // The move has to follow read_struct, because the specs write through references into
            // the local.
            answer.value = std::move(a);
            break;
        }
        case 1: {
            Answer::CopyField a;
            std::array specs{text_field("field", a.field)};
            body = read_struct(r, specs, {"struct variant Answer::CopyField",
                                          "struct variant Answer::CopyField with 1 element"});
            answer.value = std::move(a);
            break;
        }
        default: {
            Answer::Escape a;
            std::array specs{
                FieldSpec{"language", false, false,
                          [&a](JsonReader& inner) { return assign(read_language(inner), a.language); }},
                text_field("file", a.file), text_field("scaffold_checksum", a.scaffold_checksum)};
            // The element count in this text is kept by hand and has to follow the number of specs
            // above.
            body = read_struct(r, specs, {"struct variant Answer::Escape",
                                          "struct variant Answer::Escape with 3 elements"});
            answer.value = std::move(a);
            break;
        }
    }
    if (!body) return std::unexpected(body.error());
    if (auto closed = close_tag(r); !closed) return std::unexpected(closed.error());
    return answer;
}

// Null and a missing member both mean no answer, in either form.
FieldSpec answer_field(std::optional<Answer>& target) {
    return {"answer", true, true, [&target](JsonReader& r) -> ReadResult<void> {
                auto null = r.read_null_if_present();
                if (!null) return std::unexpected(null.error());
                // An explicit null clears the target, the same state as when the member is left
                // out.
                if (*null) {
                    target.reset();
                    return {};
                }
                auto answer = read_answer(r);
                if (!answer) return std::unexpected(answer.error());
                target = std::move(*answer);
                return {};
            }};
}

using C = SchemaChange;

// The specs_for overloads tie the member names of each change kind to the fields of one object, in
// the order in which change_body writes them. The array refers to that object, so the object must
// not be moved or destroyed before reading is finished. A name changed here has to change in
// change_body too.
auto specs_for(C::AddModel& c) { return std::array{text_field("model_name", c.model_name)}; }
auto specs_for(C::RemoveModel& c) { return std::array{text_field("model_name", c.model_name)}; }
// The only kind with a default value. That member and the answer may be missing from the object
// form; the other four are required.
auto specs_for(C::AddField& c) {
    return std::array{text_field("model_name", c.model_name), text_field("field_name", c.field_name),
                      type_field("field_type", c.field_type), bool_field("nullable", c.nullable),
                      default_value_field(c.default_value), answer_field(c.answer)};
}
auto specs_for(C::RemoveField& c) {
    return std::array{text_field("model_name", c.model_name), text_field("field_name", c.field_name)};
}
auto specs_for(C::ChangeFieldType& c) {
    return std::array{text_field("model_name", c.model_name), text_field("field_name", c.field_name),
                      type_field("old_type", c.old_type), type_field("new_type", c.new_type),
                      answer_field(c.answer)};
}
auto specs_for(C::ChangeFieldNullability& c) {
    return std::array{text_field("model_name", c.model_name), text_field("field_name", c.field_name),
                      bool_field("old_nullable", c.old_nullable),
                      bool_field("new_nullable", c.new_nullable), answer_field(c.answer)};
}
auto specs_for(C::RenameField& c) {
    return std::array{text_field("model_name", c.model_name), text_field("old_name", c.old_name),
                      text_field("new_name", c.new_name)};
}
// There is no model_name here: the old name identifies the model.
auto specs_for(C::RenameModel& c) {
    return std::array{text_field("old_name", c.old_name), text_field("new_name", c.new_name)};
}
// The index type is taken as plain text; an unfamiliar one is not refused at this point.
auto specs_for(C::AddIndex& c) {
    return std::array{text_field("model_name", c.model_name), text_field("field_name", c.field_name),
                      text_field("index_type", c.index_type)};
}
auto specs_for(C::RemoveIndex& c) {
    return std::array{text_field("model_name", c.model_name), text_field("field_name", c.field_name)};
}
auto specs_for(C::AddUniqueConstraint& c) {
    return std::array{text_field("model_name", c.model_name), text_field("field_name", c.field_name)};
}
auto specs_for(C::RemoveUniqueConstraint& c) {
    return std::array{text_field("model_name", c.model_name), text_field("field_name", c.field_name)};
}
auto specs_for(C::AddCompositeIndex& c) {
    return std::array{text_field("model_name", c.model_name), list_field("fields", c.fields)};
}
auto specs_for(C::RemoveCompositeIndex& c) {
    return std::array{text_field("model_name", c.model_name), list_field("fields", c.fields)};
}
// Parameters are strings even when they stand for numbers: ["1","5"] is read, [1,5] is refused by
// read_string.
auto specs_for(C::AddConstraint& c) {
    return std::array{text_field("model_name", c.model_name), text_field("field_name", c.field_name),
                      text_field("constraint_name", c.constraint_name),
                      list_field("constraint_params", c.constraint_params)};
}
auto specs_for(C::RemoveConstraint& c) {
    return std::array{text_field("model_name", c.model_name), text_field("field_name", c.field_name),
                      text_field("constraint_name", c.constraint_name)};
}
// Both variant lists keep their order and any repeats, just as string_list wrote them.
auto specs_for(C::ChangeEnumVariants& c) {
    return std::array{text_field("model_name", c.model_name), text_field("field_name", c.field_name),
                      text_field("enum_name", c.enum_name), list_field("old_variants", c.old_variants),
                      list_field("new_variants", c.new_variants), answer_field(c.answer)};
}
auto specs_for(C::ChangeStructLayout& c) {
    return std::array{text_field("model_name", c.model_name), text_field("field_name", c.field_name),
                      text_field("struct_name", c.struct_name), layout_field("old_fields", c.old_fields),
                      layout_field("new_fields", c.new_fields), answer_field(c.answer)};
}

// Reads the body of the change kind at position I. That position selects both the type and its
// name, so kind_names has to list the names in the order of the variant's alternatives.
template <std::size_t I>
ReadResult<SchemaChange> read_change_kind(JsonReader& r) {
    using K = std::variant_alternative_t<I, SchemaChange::Kind>;
    K kind;
    // The specs point into kind, which is why it is filled in place and moved out only after
    // read_struct has returned.
    auto specs = specs_for(kind);
    const std::string_view name = SchemaChange::kind_names[I];
    const std::string expecting = fmt::format("struct variant SchemaChange::{}", name);
    // The count comes from the specs, so it cannot drift from them: one spec gives "with 1
    // element", the six of AddField give "with 6 elements".
    const std::string length_text = fmt::format("{} with {} element{}", expecting, specs.size(),
                                                specs.size() == 1 ? "" : "s");
    if (auto body = read_struct(r, specs, {expecting, length_text}); !body) {
        return std::unexpected(body.error());
    }
    return SchemaChange{std::move(kind)};
}

// Gets from a run-time index to a compile-time one through a table with one function pointer per
// alternative, so index 2 calls read_change_kind<2>. The index is not checked here; it comes from
// read_tag and lies within kind_names, which therefore must not be longer than the variant.
template <std::size_t... I>
ReadResult<SchemaChange> read_change_by_index(JsonReader& r, std::size_t index,
                                              std::index_sequence<I...>) {
    using Reader = ReadResult<SchemaChange> (*)(JsonReader&);
    static constexpr Reader readers[] = {&read_change_kind<I>...};
    return readers[index](r);
}

ReadResult<SchemaChange> read_change(JsonReader& r) {
    auto tag = read_tag(r, SchemaChange::kind_names);
    if (!tag) return std::unexpected(tag.error());
    // Each kind has at least one required member, so a name alone cannot describe a change.
    if (tag->bare) return std::unexpected(r.error_here(kUnitVariant));
    // The table size follows the variant, so a new kind extends it without an edit here but needs
    // its own specs_for overload to compile.
    auto change = read_change_by_index(
        r, tag->index, std::make_index_sequence<std::variant_size_v<SchemaChange::Kind>>{});
    if (!change) return change;
    if (auto closed = close_tag(r); !closed) return std::unexpected(closed.error());
    return change;
}

// Can fail in two steps: the value is not a string, or the string is not a valid date. The text
// passed to read_string describes what was expected in the first case; in the second, error_here
// adds the position to the parser's message.
FieldSpec date_time_field(std::string_view name, UtcDateTime& target) {
    return {name, false, false, [&target](JsonReader& r) -> ReadResult<void> {
                auto text = r.read_string("an RFC 3339 formatted date and time string");
                if (!text) return std::unexpected(text.error());
                auto parsed = parse_rfc3339(*text);
                if (!parsed) return std::unexpected(r.error_here(parsed.error()));
                target = *parsed;
                return {};
            }};
}

// May be missing in both forms. The version fields of Migration start at 0, and that is what
// remains when the member is absent.
FieldSpec u32_field(std::string_view name, std::uint32_t& target) {
    return {name, true, true, [&target](JsonReader& r) { return assign(r.read_u32(), target); }};
}

ReadResult<Migration> read_migration_value(JsonReader& r) {
    Migration m;
    // Built apart from the other specs because text_field makes its member required, while a file
    // whose checksum was deleted still has to parse.
    FieldSpec checksum = text_field("checksum", m.checksum);
    checksum.optional_in_object = true;
    checksum.optional_in_array = true;
    std::array specs{
        text_field("id", m.id),
        text_field("description", m.description),
        date_time_field("created_at", m.created_at),
        FieldSpec{"changes", false, false,
                  [&m](JsonReader& inner) {
                      m.changes.clear();
                      return inner.read_seq("a sequence", [&m](JsonReader& element) -> ReadResult<void> {
                          // The same function reads a change given alone, so both places accept
                          // the same text.
                          auto change = read_change(element);
                          if (!change) return std::unexpected(change.error());
                          m.changes.push_back(std::move(*change));
                          return {};
                      });
                  }},
        std::move(checksum),
        u32_field("from_version", m.from_version),
        u32_field("to_version", m.to_version),
        u32_field("record_version", m.record_version),
    };
    // The 8 has to follow the number of specs in the array above.
    if (auto body = read_struct(r, specs, {"struct Migration", "struct Migration with 8 elements"});
        !body) {
        return std::unexpected(body.error());
    }
    // The checksum has only been read at this point; load_one compares it later through
    // checksum_status.
    return m;
}

// All three members are required here, the checksum included, unlike in a migration file.
ReadResult<MigrationRecord> read_record_value(JsonReader& r) {
    MigrationRecord record;
    std::array specs{text_field("migration_id", record.migration_id),
                     date_time_field("applied_at", record.applied_at),
                     text_field("checksum", record.checksum)};
    if (auto body = read_struct(r, specs, {"struct MigrationRecord",
                                           "struct MigrationRecord with 3 elements"});
        !body) {
        return std::unexpected(body.error());
    }
    return record;
}

// The list itself is required: {"applied_migrations":[]} is an empty state, while {} is refused.
// Records keep their order, and a repeated migration id is not refused.
ReadResult<MigrationState> read_state_value(JsonReader& r) {
    MigrationState state;
    std::array specs{FieldSpec{
        "applied_migrations", false, false, [&state](JsonReader& inner) {
            state.applied_migrations.clear();
            return inner.read_seq("a sequence", [&state](JsonReader& element) -> ReadResult<void> {
                auto record = read_record_value(element);
                if (!record) return std::unexpected(record.error());
                state.applied_migrations.push_back(std::move(*record));
                return {};
            });
        }}};
    if (auto body = read_struct(r, specs, {"struct MigrationState",
                                           "struct MigrationState with 1 element"});
        !body) {
        return std::unexpected(body.error());
    }
    return state;
}

// The frame shared by the public readers: check the encoding, read one value, then require the end
// of the text. Only the message of a ReadError is passed on.
template <typename T>
std::expected<T, std::string> read_whole(std::string_view text, ReadResult<T> (*read)(JsonReader&)) {
    // Created before the encoding check so that its error has a reader to take a position from;
    // nothing has been read yet, so that position is the start of the text.
    JsonReader reader(text);
    if (!is_valid_utf8(text)) {
        return std::unexpected(reader.error_here("stream did not contain valid UTF-8").message);
    }
    auto value = read(reader);
    if (!value) return std::unexpected(std::move(value.error().message));
    // Without this, text after a complete value, such as a second object, would go unnoticed.
    if (auto end = reader.end_of_input(); !end) return std::unexpected(std::move(end.error().message));
    return std::move(*value);
}

}  // namespace

std::string to_pretty_json(const Migration& migration) { return pretty(migration_json(migration)); }
std::string to_compact_json(const Migration& migration) { return compact(migration_json(migration)); }
// Gives exactly the element that a migration holds in its changes list, so read_schema_change can
// read the result back.
std::string to_pretty_json(const SchemaChange& change) { return pretty(change_json(change)); }
std::string to_compact_json(const SchemaChange& change) { return compact(change_json(change)); }

// Succeeds even when the checksum does not match, so a caller that cares has to ask
// checksum_status on the result.
std::expected<Migration, std::string> read_migration(std::string_view text) {
    return read_whole<Migration>(text, &read_migration_value);
}

std::expected<MigrationState, std::string> read_migration_state(std::string_view text) {
    return read_whole<MigrationState>(text, &read_state_value);
}

// Expects the tagged form, for example {"RemoveModel":{"model_name":"User"}}; the body without its
// tag is refused.
std::expected<SchemaChange, std::string> read_schema_change(std::string_view text) {
    return read_whole<SchemaChange>(text, &read_change);
}

}  // namespace brintdb::migrations
