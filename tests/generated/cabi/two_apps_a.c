/* The first app's calls; its header is included alone in this unit. */
#include <string.h>

#include "brintdb.h"

int app_a_roundtrip(const char* dir) {
    Db* db = a_open(dir, 0, NULL);
    if (!db) return 1;
    uint8_t* id = NULL;
    size_t len = 0;
    const char* note = "{\"text\":\"from a\"}";
    int ok = a_note_insert(db, (const uint8_t*)note, strlen(note), &id, &len, NULL);
    a_free_buffer(id, len);
    ok = ok && a_note_count(db, NULL) == 1 && brintdb_fingerprint_ok();
    a_close(db, NULL);
    return ok ? 0 : 1;
}
