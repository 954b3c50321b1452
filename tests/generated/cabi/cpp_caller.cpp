// The generated library called from C++: the header gives its declarations C
// linkage, and Arrow's own definitions of the C data interface, included
// after it, stand aside for the ones it already made.
//
//   cpp_caller DATA_DIR
#include "brintdb.h"

#include <arrow/c/abi.h>

#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

int failures = 0;

void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "check failed: %s\n", what);
    ++failures;
}

const uint8_t* bytes(std::string_view text) { return reinterpret_cast<const uint8_t*>(text.data()); }

// A failed call's code, the error freed.
int32_t code_of(BrintError* err) {
    const int32_t code = gen_cabi_error_code(err);
    gen_cabi_error_free(err);
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    check(gen_cabi_fingerprint_ok() && brintdb_fingerprint_ok(), "the archive comes with this header");
    check(std::strcmp(BRINTDB_FINGERPRINT, GEN_CABI_FINGERPRINT) == 0, "one app's fingerprint under both names");

    BrintError* err = nullptr;
    Db* db = gen_cabi_open(argv[1], 0, &err);
    if (db == nullptr) {
        std::fprintf(stderr, "open failed: %s\n", gen_cabi_error_message(err));
        return 1;
    }
    for (std::string_view event : {R"({"level":7})", R"({"level":-3})"}) {
        uint8_t* id = nullptr;
        size_t id_len = 0;
        check(gen_cabi_event_insert(db, bytes(event), event.size(), &id, &id_len, &err), "insert an event");
        gen_cabi_free_buffer(id, id_len);
    }
    check(gen_cabi_event_count(db, &err) == 2 && err == nullptr, "two events");

    // Refusals carry the header's named codes.
    constexpr std::string_view broken = "{";
    check(!gen_cabi_event_insert(db, bytes(broken), broken.size(), nullptr, nullptr, &err) &&
              code_of(err) == GEN_CABI_ERR_INVALID_ARG,
          "a record that is not JSON is an invalid argument");
    constexpr std::string_view dangling =
        R"({"title":"t","views":1,"author":"00000000-0000-4000-8000-000000000001","editor":null,"tags":null})";
    check(!gen_cabi_post_insert(db, bytes(dangling), dangling.size(), nullptr, nullptr, &err) &&
              code_of(err) == GEN_CABI_ERR_VALIDATION,
          "a post by an unknown author is refused by validation");
    check(gen_cabi_error_code(nullptr) == GEN_CABI_OK, "no error reads as OK");

    // The export fills Arrow's own structures.
    ArrowSchema schema;
    ArrowArray array;
    check(gen_cabi_event_level_export_arrow(db, &schema, &array, &err), "export the event levels");
    check(std::strcmp(schema.format, "i") == 0 && (schema.flags & ARROW_FLAG_NULLABLE) == 0, "a non-null int32 column");
    const auto* levels = static_cast<const int32_t*>(array.buffers[1]);
    check(array.length == 2 && levels[0] == 7 && levels[1] == -3, "the levels in insertion order");
    array.release(&array);
    schema.release(&schema);
    gen_cabi_close(db, NULL);
    return failures == 0 ? 0 : 1;
}
