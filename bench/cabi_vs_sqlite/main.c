/* The same workload through a generated database's C library and through
 * SQLite's C API, in one process: a batch of inserts committed once, point
 * reads by id (JSON encoding included on the C-library side), a full
 * listing, and a wide u64 column read as an Arrow export against collecting
 * the same values from the listing.
 *
 *   bench_<variant> WORK_DIR ROWS COLUMN_ROWS SYNC
 *
 * PREFIX names the app's symbol prefix; SYNC is "full" or "off" for SQLite's
 * synchronous setting, matching the app's [storage] fsync. */
#define _GNU_SOURCE
#include <inttypes.h>
#include <sqlite3.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "brintdb.h"

/* Two levels are needed because ## pastes its operands unexpanded. Going through CAT lets PREFIX
   become the app's real prefix first; pasting directly would yield the literal token PREFIXopen
   for P(open). */
#define CAT2(a, b) a##b
#define CAT(a, b) CAT2(a, b)
#define P(name) CAT(PREFIX, name)

/* Seconds from the monotonic clock, so a change of the wall clock during a run can't distort an
   interval. Only differences between two calls mean anything. */
static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static void die(const char* what) {
    fprintf(stderr, "bench: %s failed\n", what);
    exit(1);
}

/* Xorshift state. It must never be zero, since every shift and xor of zero gives zero again. The
   same constant is assigned again before the SQLite reads, so both must change together. */
static uint64_t rng = 88172645463325252ull;
static uint64_t next_random(void) {
    rng ^= rng << 13;
    rng ^= rng >> 7;
    rng ^= rng << 17;
    return rng;
}

/* The ratio is brint divided by lite, so a value below 1.00x means the C library was faster. Both
   times arrive in seconds; n is only printed and does not scale them. */
static void report(const char* what, double brint, double lite, long n) {
    printf("%-34s %10.1f ms %10.1f ms   %6.2fx   (%ld ops)\n", what, brint * 1e3, lite * 1e3, brint / lite, n);
}

int main(int argc, char** argv) {
    if (argc != 5) die("usage: WORK_DIR ROWS COLUMN_ROWS SYNC");
    const char* work = argv[1];
    const long rows = atol(argv[2]);
    const long column_rows = atol(argv[3]);
    /* Any word other than "full" selects synchronous=OFF further down. */
    const int full_sync = strcmp(argv[4], "full") == 0;
    char path[4096];

    /* ---- the generated database ---- */
    snprintf(path, sizeof path, "%s/brintdb", work);
    BrintError* err = NULL;
    Db* db = P(open)(path, 0, &err);
    if (!db) die("open");
    char json[256];
    uint64_t checksum_b = 0, checksum_s = 0;

    double t0 = now();
    for (long i = 0; i < rows; i++) {
        /* Record i = 1234 gets code c1234, score 234 and amount 1234.5. The SQLite loop binds the
           same values, so both sides store equal data. Even the longest possible numbers fit in
           the 256-byte buffer, so n is the true length. */
        int n = snprintf(json, sizeof json,
                         "{\"code\":\"c%ld\",\"score\":%ld,\"amount\":%ld.5,\"label\":\"item number %ld\"}", i,
                         i % 1000, i, i);
        uint8_t* id = NULL;
        size_t len = 0;
        if (!P(item_insert)(db, (const uint8_t*)json, (size_t)n, &id, &len, &err)) die("insert");
        /* The id buffer belongs to the caller after the insert and goes back through the library's
           own free function. That cost is inside the timed loop. */
        P(free_buffer)(id, len);
    }
    /* The commit is timed together with the inserts, as COMMIT is on the SQLite side. */
    if (!P(commit)(db, &err)) die("commit");
    double batch_b = now() - t0;

    const long reads = rows < 100000 ? rows : 100000;
    t0 = now();
    for (long i = 0; i < reads; i++) {
        /* Ids are expected to run from 1 to rows without gaps: with rows = 1000 the remainder is 0
           to 999 and the id 1 to 1000. An id that is not found ends the run. With zero rows the
           loop is never entered, so the remainder is never taken by zero. */
        int n = snprintf(json, sizeof json, "%" PRIu64, next_random() % (uint64_t)rows + 1);
        uint8_t* out = NULL;
        size_t len = 0;
        if (!P(item_get)(db, (const uint8_t*)json, (size_t)n, &out, &len, &err) || !out) die("get");
        checksum_b += len;
        P(free_buffer)(out, len);
    }
    double reads_b = now() - t0;

    t0 = now();
    uint8_t* all = NULL;
    size_t all_len = 0;
    if (!P(item_all)(db, &all, &all_len, &err)) die("all");
    P(free_buffer)(all, all_len);
    double all_b = now() - t0;

    /* ---- SQLite, prepared statements, WAL, one transaction for the batch ---- */
    snprintf(path, sizeof path, "%s/sqlite.db", work);
    sqlite3* lite = NULL;
    if (sqlite3_open(path, &lite) != SQLITE_OK) die("sqlite open");
    sqlite3_exec(lite, "PRAGMA journal_mode=WAL", NULL, NULL, NULL);
    sqlite3_exec(lite, full_sync ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=OFF", NULL, NULL, NULL);
    sqlite3_exec(lite,
                 "CREATE TABLE item(id INTEGER PRIMARY KEY, code TEXT, score INTEGER, amount REAL, label TEXT);"
                 "CREATE TABLE sample(id INTEGER PRIMARY KEY, value INTEGER)",
                 NULL, NULL, NULL);
    sqlite3_stmt *insert, *select, *scan;
    /* Preparing compiles against the schema, so it has to come after CREATE TABLE. It happens
       before the clock starts, which keeps SQL parsing out of the timings. */
    sqlite3_prepare_v2(lite, "INSERT INTO item(code, score, amount, label) VALUES (?, ?, ?, ?)", -1, &insert, NULL);
    sqlite3_prepare_v2(lite, "SELECT id, code, score, amount, label FROM item WHERE id = ?", -1, &select, NULL);
    sqlite3_prepare_v2(lite, "SELECT id, code, score, amount, label FROM item", -1, &scan, NULL);
    t0 = now();
    /* Without an explicit transaction each insert would commit by itself and the batch would no
       longer compare with a single commit. */
    sqlite3_exec(lite, "BEGIN", NULL, NULL, NULL);
    for (long i = 0; i < rows; i++) {
        char code[32], label[64];
        snprintf(code, sizeof code, "c%ld", i);
        snprintf(label, sizeof label, "item number %ld", i);
        /* SQLITE_TRANSIENT makes SQLite copy the text, since code and label are locals that end
           with each pass. */
        sqlite3_bind_text(insert, 1, code, -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 2, i % 1000);
        sqlite3_bind_double(insert, 3, (double)i + 0.5);
        sqlite3_bind_text(insert, 4, label, -1, SQLITE_TRANSIENT);
        if (sqlite3_step(insert) != SQLITE_DONE) die("sqlite insert");
        /* A stepped statement has to be reset before it accepts new bindings. */
        sqlite3_reset(insert);
    }
    sqlite3_exec(lite, "COMMIT", NULL, NULL, NULL);
    double batch_s = now() - t0;

    /* Restarting the generator makes SQLite read the same ids in the same order as the C library
       did. */
    rng = 88172645463325252ull;
    t0 = now();
    for (long i = 0; i < reads; i++) {
        sqlite3_bind_int64(select, 1, (sqlite3_int64)(next_random() % (uint64_t)rows + 1));
        if (sqlite3_step(select) != SQLITE_ROW) die("sqlite get");
        /* This sum mixes text lengths with scores while checksum_b adds up JSON lengths, so the
           two printed checksums are not meant to be equal. */
        checksum_s += (uint64_t)sqlite3_column_bytes(select, 1) + (uint64_t)sqlite3_column_bytes(select, 4) +
                      (uint64_t)sqlite3_column_int64(select, 2);
        sqlite3_reset(select);
    }
    double reads_s = now() - t0;

    t0 = now();
    long listed = 0;
    while (sqlite3_step(scan) == SQLITE_ROW) {
        checksum_s += (uint64_t)sqlite3_column_bytes(scan, 4);
        listed++;
    }
    sqlite3_reset(scan);
    double all_s = now() - t0;
    /* The count matches only if the table started empty, so WORK_DIR must not hold a sqlite.db
       from an earlier run. */
    if (listed != rows) die("sqlite scan");

    /* ---- a wide u64 column: Arrow export against values from _all ---- */
    for (long i = 0; i < column_rows; i++) {
        int n = snprintf(json, sizeof json, "{\"value\":%ld}", i * 3);
        if (!P(sample_insert)(db, (const uint8_t*)json, (size_t)n, NULL, NULL, &err)) die("sample insert");
    }
    if (!P(commit)(db, &err)) die("commit");
    t0 = now();
    struct ArrowSchema schema;
    struct ArrowArray array;
    if (!P(sample_value_export_arrow)(db, &schema, &array, &err)) die("export");
    /* In Arrow's layout for primitive columns buffers[0] is the validity bitmap and buffers[1] the
       values. The pointer is dead once array.release has run, so the sum comes first. */
    const uint64_t* values = array.buffers[1];
    uint64_t sum_arrow = 0;
    for (int64_t i = 0; i < array.length; i++) sum_arrow += values[i];
    array.release(&array);
    schema.release(&schema);
    double arrow_t = now() - t0;

    t0 = now();
    if (!P(sample_all)(db, &all, &all_len, &err)) die("sample all");
    uint64_t sum_all = 0;
    const char* text = (const char*)all;
    const char* end = text + all_len;
    const char* key = "\"value\":";
    /* memmem works by length, so the listing needs no terminating zero. The key is 8 bytes long:
       for "value":42} the number starts at at + 8 and strtoull stops at the brace. */
    for (const char* at = text; at < end && (at = memmem(at, (size_t)(end - at), key, 8)) != NULL; at += 8)
        sum_all += strtoull(at + 8, NULL, 10);
    P(free_buffer)(all, all_len);
    double collect_t = now() - t0;
    /* Equal sums show that both paths saw the same values; four rows would give 0 + 3 + 6 + 9 = 18
       on each. */
    if (sum_all != sum_arrow) die("column sums differ");

    printf("%-34s %13s %13s %8s\n", "", "C library", "SQLite", "ratio");
    report("batch insert + one commit", batch_b, batch_s, rows);
    report("point reads by id", reads_b, reads_s, reads);
    report("all records", all_b, all_s, rows);
    /* This ratio is the other way round from report: the larger it is, the faster the Arrow
       export. */
    printf("%-34s %10.1f ms (Arrow export) vs %.1f ms (_all + parse): %.0fx, %ld rows\n", "u64 column",
           arrow_t * 1e3, collect_t * 1e3, collect_t / arrow_t, column_rows);
    printf("checksums %" PRIu64 " %" PRIu64 "\n", checksum_b, checksum_s);

    /* Statements are finalized before the close, because sqlite3_close refuses a connection that
       still has some. */
    sqlite3_finalize(insert);
    sqlite3_finalize(select);
    sqlite3_finalize(scan);
    sqlite3_close(lite);
    P(close)(db, NULL);
    return 0;
}
