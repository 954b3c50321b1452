/* Two generated libraries with the prefixes a_ and b_ in one program. Each
 * app's other unit includes its header alone; this one includes both, after
 * Arrow's own definitions of the C data interface, and calls both apps. */
#include <arrow/c/abi.h>

#include "a/generated/ffi/brintdb.h"
#include "b/generated/ffi/brintdb.h"

#include <stdio.h>
#include <string.h>

#ifdef brintdb_fingerprint_ok
#error "with two apps' headers the unprefixed fingerprint check names neither"
#endif

int app_a_roundtrip(const char* dir);
int app_b_roundtrip(const char* dir);

static int failures = 0;

static void check(int ok, const char* what) {
    if (ok) return;
    fprintf(stderr, "check failed: %s\n", what);
    failures++;
}

/* An app (symbol prefix p, macro prefix P) exports its note ids into Arrow's
 * structures, one per note, and names the code of a refusal. */
#define CHECK_NOTE_IDS(p, P, dir)                                                                   \
    do {                                                                                            \
        BrintError* err = NULL;                                                                     \
        Db* db = p##open(dir, 0, &err);                                                             \
        struct ArrowSchema schema;                                                                  \
        struct ArrowArray array;                                                                    \
        check(db && p##note_id_export_arrow(db, &schema, &array, &err), #p "note_id_export_arrow"); \
        if (!db || err) break;                                                                      \
        check(strcmp(schema.format, "L") == 0 && array.length == p##note_count(db, NULL),           \
              #p " exports one id per note");                                                       \
        array.release(&array);                                                                      \
        schema.release(&schema);                                                                    \
        check(p##note_count(NULL, &err) == -1, #p " refuses a null handle");                        \
        check(p##error_code(err) == P##ERR_INVALID_ARG, #p " names the refusal's code");            \
        p##error_free(err);                                                                         \
        p##close(db, NULL);                                                                         \
    } while (0)

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    check(app_a_roundtrip(argv[1]) == 0, "app a on its own");
    check(app_b_roundtrip(argv[2]) == 0, "app b on its own");
    check(a_fingerprint_ok() && b_fingerprint_ok(), "each archive comes with its header");
    check(strcmp(A_FINGERPRINT, B_FINGERPRINT) != 0, "each app its own fingerprint");
    CHECK_NOTE_IDS(a_, A_, argv[1]);
    CHECK_NOTE_IDS(b_, B_, argv[2]);
    return failures ? 1 : 0;
}
