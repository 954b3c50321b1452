/* The second app's calls; its header is included alone in this unit. */
#include <string.h>

#include "brintdb.h"

int app_b_roundtrip(const char* dir) {
    Db* db = b_open(dir, 0, NULL);
    if (!db) return 1;
    uint8_t* id = NULL;
    size_t len = 0;
    const char* note = "{\"text\":\"from b\"}";
    int ok = b_note_insert(db, (const uint8_t*)note, strlen(note), &id, &len, NULL);
    b_free_buffer(id, len);
    ok = ok && b_note_count(db, NULL) == 1 && brintdb_fingerprint_ok();
    b_close(db, NULL);
    return ok ? 0 : 1;
}
