/* Drives the generated C library the way a careless caller does. Usage:
 * misuse_test DATA_DIR MODE, MODE one of
 *   threads       8 writer and 4 reader threads share one handle without a
 *                 lock of their own
 *   close-queued  close with 200 inserts still queued, and close from inside
 *                 a completion callback
 *   closed        close while other threads call, then every kind of call on
 *                 the closed handle, and a second close
 *   fsize         writes that outgrow the process's file-size limit
 */
#define _GNU_SOURCE
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <sys/resource.h>
#include <unistd.h>

#include "brintdb.h"
#include "check.h"

#define P(name) gen_cabi_##name

#include "driver.h"

/* A user record; `nickname` may be NULL. The caller frees it. */
static char* user_record(const char* name, int age, const char* nickname) {
    size_t size = 300 + strlen(name) + (nickname ? strlen(nickname) : 0);
    char* json = malloc(size);
    if (!json) abort();
    snprintf(json, size,
             "{\"name\":\"%s\",\"age\":%d,\"balance\":0,\"score\":0.5,\"joined\":1700000000000000,"
             "\"nickname\":%s%s%s,\"posts\":null,\"groups\":null,\"followers\":null,\"following\":null}",
             name, age, nickname ? "\"" : "", nickname ? nickname : "null", nickname ? "\"" : "");
    return json;
}

/* Opens the data directory with the completions recorded and inserts one
 * user; its id through `id`, freed by the caller. */
static Db* open_with_user(const char* name, uint8_t** id, size_t* id_len) {
    P(set_completion_callback)(record_completion);
    Db* db = open_db();
    BrintError* err = NULL;
    char* json = user_record(name, 1, NULL);
    CHECK(P(user_insert)(db, S(json), id, id_len, &err));
    free(json);
    return db;
}

static int64_t live_users(Db* db) {
    uint8_t* out = NULL;
    size_t len = 0;
    BrintError* err = NULL;
    if (!P(user_all)(db, &out, &len, &err)) {
        fprintf(stderr, "all: %s\n", P(error_message)(err));
        P(error_free)(err);
        return -1;
    }
    char* text = cabi_text(out, len);
    P(free_buffer)(out, len);
    int64_t n = cabi_count(text, "\"name\":");
    free(text);
    return n;
}

/* ---- threads ------------------------------------------------------------- */

#define WRITERS 8
#define READERS 4
#define WRITES 25

struct worker {
    Db* db;
    int index;
    int failures;
    int async_inserts;
};

static int writers_left = WRITERS;
static pthread_mutex_t writers_lock = PTHREAD_MUTEX_INITIALIZER;

#define WCHECK(w, cond)                                                                      \
    do {                                                                                     \
        if (!(cond)) {                                                                       \
            fprintf(stderr, "%s:%d: thread %d: check failed: %s\n", __FILE__, __LINE__, (w)->index, #cond); \
            (w)->failures++;                                                                 \
        }                                                                                    \
    } while (0)

static void* writer(void* arg) {
    struct worker* w = arg;
    for (int i = 0; i < WRITES; i++) {
        char name[32];
        snprintf(name, sizeof name, "w%d-%d", w->index, i);
        char* json = user_record(name, i, NULL);
        uint8_t* id = NULL;
        size_t id_len = 0;
        BrintError* err = NULL;
        WCHECK(w, P(user_insert)(w->db, S(json), &id, &id_len, &err));
        free(json);
        if (!id) continue;
        uint8_t* out = NULL;
        size_t len = 0;
        WCHECK(w, P(user_get)(w->db, id, id_len, &out, &len, &err) && out != NULL);
        char* row = out ? cabi_text(out, len) : NULL;
        P(free_buffer)(out, len);
        char quoted[40];
        snprintf(quoted, sizeof quoted, "\"%s\"", name);
        WCHECK(w, cabi_contains(row, quoted));
        free(row);
        if (i % 5 == 0) {
            json = user_record(name, i + 100, "renamed");
            WCHECK(w, P(user_update)(w->db, id, id_len, S(json), &err) == 1);
            free(json);
        }
        if (i % 8 == 0) {
            snprintf(name, sizeof name, "a%d-%d", w->index, i);
            json = user_record(name, i, NULL);
            P(user_insert_async)(w->db, S(json), (uint64_t)(w->index * 1000 + i));
            w->async_inserts++;
            free(json);
        }
        if (i % 10 == 9) WCHECK(w, P(commit)(w->db, &err));
        P(free_buffer)(id, id_len);
    }
    pthread_mutex_lock(&writers_lock);
    writers_left--;
    pthread_mutex_unlock(&writers_lock);
    return NULL;
}

static int writing(void) {
    pthread_mutex_lock(&writers_lock);
    int left = writers_left;
    pthread_mutex_unlock(&writers_lock);
    return left > 0;
}

static void* reader(void* arg) {
    struct worker* w = arg;
    int64_t last = 0;
    do {
        int64_t n = live_users(w->db);
        WCHECK(w, n >= last);
        last = n;
        BrintError* err = NULL;
        WCHECK(w, P(user_count)(w->db, &err) >= n);
        Snapshot* snap = P(snapshot)(w->db, &err);
        WCHECK(w, snap != NULL);
        uint8_t* out = NULL;
        size_t len = 0;
        WCHECK(w, P(user_all_at)(w->db, snap, &out, &len, &err));
        P(free_buffer)(out, len);
        P(snapshot_free)(snap);
    } while (writing());
    return NULL;
}

static int threads_mode(void) {
    P(set_completion_callback)(record_completion);
    Db* db = open_db();
    pthread_t threads[WRITERS + READERS];
    struct worker workers[WRITERS + READERS];
    for (int t = 0; t < WRITERS + READERS; t++) {
        workers[t] = (struct worker){db, t, 0, 0};
        pthread_create(&threads[t], NULL, t < WRITERS ? writer : reader, &workers[t]);
    }
    int async_inserts = 0;
    for (int t = 0; t < WRITERS + READERS; t++) {
        pthread_join(threads[t], NULL);
        cabi_failures += workers[t].failures;
        async_inserts += workers[t].async_inserts;
    }
    wait_for_completions(async_inserts);
    CHECK(completed() == async_inserts);
    for (int i = 0; i < completed(); i++) CHECK(completions[i].status == 0);
    CHECK(live_users(db) == WRITERS * WRITES + async_inserts);
    P(close)(db, NULL);

    db = open_db();
    CHECK(live_users(db) == WRITERS * WRITES + async_inserts);
    P(close)(db, NULL);
    reset_completions();
    return cabi_failures ? 1 : 0;
}

/* ---- close with queued jobs ---------------------------------------------- */

#define QUEUED 200

static Db* closing_db;

/* Closes the handle from the worker thread when the first job completes. */
static void close_on_first(uint64_t token, int32_t status, uint8_t* payload, size_t len) {
    if (token == 1) P(close)(closing_db, NULL);
    record_completion(token, status, payload, len);
}

static int close_queued_mode(void) {
    P(set_completion_callback)(record_completion);
    Db* db = open_db();
    for (uint64_t token = 1; token <= QUEUED; token++) {
        char name[32];
        snprintf(name, sizeof name, "queued-%d", (int)token);
        char* json = user_record(name, 1, NULL);
        P(user_insert_async)(db, S(json), token);
        free(json);
    }
    /* Close waits for every queued job: all have completed when it returns,
     * and the directory is free at once. */
    P(close)(db, NULL);
    CHECK(completed() == QUEUED);
    for (int i = 0; i < completed(); i++) {
        CHECK(completions[i].token == (uint64_t)i + 1);
        CHECK(completions[i].status == 0);
    }
    reset_completions();
    db = open_db();
    CHECK(live_users(db) == QUEUED);

    /* Closed from a completion callback, on the worker: a write's completion
     * waits for its sync while the worker runs the jobs queued behind it,
     * whose writes share the sync. Those complete as they ran, in queue
     * order; the jobs behind the close cannot be waited for and complete as
     * closed. */
    P(set_completion_callback)(close_on_first);
    closing_db = db;
    for (uint64_t token = 1; token <= 50; token++) {
        char name[32];
        snprintf(name, sizeof name, "late-%d", (int)token);
        char* json = user_record(name, 1, NULL);
        P(user_insert_async)(db, S(json), token);
        free(json);
    }
    P(user_count_async)(db, 51);
    wait_for_completions(51);
    CHECK(completed() == 51);
    CHECK(completions[0].token == 1 && completions[0].status == 0);
    int ran = 1;
    while (ran < completed() && completions[ran].status == 0) ran++;
    for (int i = 0; i < completed(); i++) CHECK(completions[i].token == (uint64_t)i + 1);
    for (int i = ran; i < completed(); i++) {
        CHECK(completions[i].status == 1);
        CHECK(completions[i].payload && strcmp(completions[i].payload, "db handle is closed") == 0);
    }
    reset_completions();
    P(set_completion_callback)(record_completion);
    db = open_db();
    CHECK(live_users(db) == QUEUED + (ran < 50 ? ran : 50));
    P(close)(db, NULL);
    return cabi_failures ? 1 : 0;
}

/* ---- calls racing a close, and calls after it ------------------------------ */

#define RACERS 4
#define BEFORE_CLOSE 3

struct racer {
    Db* db;
    int index;
    int acknowledged; /* inserts the library reported done */
    int failures;
};

static pthread_mutex_t racers_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t racers_progress = PTHREAD_COND_INITIALIZER;
static int racers_ready = 0; /* racers with BEFORE_CLOSE inserts done */

/* A failed call's error is the closed handle's, and is freed. */
static int closed_error(BrintError* err) {
    int closed = err && P(error_code)(err) == GEN_CABI_ERR_INVALID_ARG &&
                 strcmp(P(error_message)(err), "db handle is closed") == 0;
    if (!closed) fprintf(stderr, "not the closed handle's error: %s\n", err ? P(error_message)(err) : "(none)");
    P(error_free)(err);
    return closed;
}

/* Inserts and counts until the handle is closed under it: each call either
 * does its work or fails as closed. */
static void* racer(void* arg) {
    struct racer* r = arg;
    for (int i = 0;; i++) {
        char name[32];
        snprintf(name, sizeof name, "r%d-%d", r->index, i);
        char* json = user_record(name, i, NULL);
        uint8_t* id = NULL;
        size_t id_len = 0;
        BrintError* err = NULL;
        bool inserted = P(user_insert)(r->db, S(json), &id, &id_len, &err);
        free(json);
        if (!inserted) {
            WCHECK(r, closed_error(err));
            break;
        }
        P(free_buffer)(id, id_len);
        if (++r->acknowledged == BEFORE_CLOSE) {
            pthread_mutex_lock(&racers_lock);
            racers_ready++;
            pthread_cond_broadcast(&racers_progress);
            pthread_mutex_unlock(&racers_lock);
        }
        int64_t n = P(user_count)(r->db, &err);
        if (n < 0) {
            WCHECK(r, closed_error(err));
            break;
        }
    }
    return NULL;
}

static int closed_mode(void) {
    uint8_t* id = NULL;
    size_t id_len = 0;
    Db* db = open_with_user("kept", &id, &id_len);
    BrintError* err = NULL;
    Snapshot* snap = P(snapshot)(db, &err);
    CHECK(snap != NULL);

    pthread_t threads[RACERS];
    struct racer racers[RACERS];
    for (int t = 0; t < RACERS; t++) {
        racers[t] = (struct racer){db, t, 0, 0};
        pthread_create(&threads[t], NULL, racer, &racers[t]);
    }
    pthread_mutex_lock(&racers_lock);
    while (racers_ready < RACERS) pthread_cond_wait(&racers_progress, &racers_lock);
    pthread_mutex_unlock(&racers_lock);
    P(close)(db, NULL);
    int acknowledged = 1;
    for (int t = 0; t < RACERS; t++) {
        pthread_join(threads[t], NULL);
        cabi_failures += racers[t].failures;
        acknowledged += racers[t].acknowledged;
    }

    /* Every kind of call on the closed handle fails as closed, and a second
     * close does nothing; a handle opened since (which may take the freed
     * memory of the old one's database) is untouched by them. */
    Db* fresh = open_db();
    char* late = user_record("late", 2, NULL);
    for (int round = 0; round < 2; round++) {
        uint8_t* out = NULL;
        size_t len = 0;
        CHECK(!P(user_insert)(db, S(late), &out, &len, &err) && out == NULL && closed_error(err));
        CHECK(!P(user_get)(db, id, id_len, &out, &len, &err) && out == NULL && closed_error(err));
        CHECK(P(user_count)(db, &err) == -1 && closed_error(err));
        CHECK(!P(user_all)(db, &out, &len, &err) && closed_error(err));
        CHECK(P(user_update)(db, id, id_len, S(late), &err) == -1 && closed_error(err));
        CHECK(P(user_delete)(db, id, id_len, &err) == -1 && closed_error(err));
        CHECK(!P(user_get_at)(db, snap, id, id_len, &out, &len, &err) && closed_error(err));
        CHECK(!P(user_all_at)(db, snap, &out, &len, &err) && closed_error(err));
        CHECK(!P(user_posts_by_author)(db, id, id_len, &out, &len, &err) && closed_error(err));
        CHECK(!P(link_post_tag)(db, S("1"), S("\"t\""), &err) && closed_error(err));
        CHECK(!P(commit)(db, &err) && closed_error(err));
        CHECK(!P(checkpoint)(db, &err) && closed_error(err));
        CHECK(!P(compact)(db, &err) && closed_error(err));
        CHECK(P(snapshot)(db, &err) == NULL && closed_error(err));
        struct ArrowSchema schema;
        struct ArrowArray array;
        CHECK(!P(user_age_export_arrow)(db, &schema, &array, &err) && closed_error(err));
        P(user_insert_async)(db, S(late), 1);
        P(user_count_async)(db, 2);
        wait_for_completions(2);
        CHECK(completed() == 2);
        for (int i = 0; i < completed(); i++)
            CHECK(completions[i].status == GEN_CABI_ERR_INVALID_ARG && completions[i].payload &&
                  strcmp(completions[i].payload, "db handle is closed") == 0);
        reset_completions();
        P(close)(db, NULL);
    }
    P(close)(NULL, NULL);
    free(late);
    P(snapshot_free)(snap);
    P(free_buffer)(id, id_len);

    /* What the racers were told was done is what the directory holds. */
    CHECK(live_users(fresh) == acknowledged);
    P(close)(fresh, NULL);
    db = open_db();
    CHECK(live_users(db) == acknowledged);
    P(close)(db, NULL);
    return cabi_failures ? 1 : 0;
}

/* ---- a file-size limit ---------------------------------------------------- */

static int fsize_mode(void) {
    uint8_t* id = NULL;
    size_t id_len = 0;
    Db* db = open_with_user("small", &id, &id_len);
    BrintError* err = NULL;

    size_t big_len = 1 << 20;
    char* big_text = malloc(big_len + 1);
    if (!big_text) abort();
    memset(big_text, 'x', big_len);
    big_text[big_len] = '\0';
    char* big = user_record("big", 2, big_text);
    char* big_update = user_record("small", 3, big_text);
    free(big_text);

    struct rlimit limit;
    getrlimit(RLIMIT_FSIZE, &limit);
    const rlim_t was = limit.rlim_cur;
    signal(SIGXFSZ, SIG_IGN);
    limit.rlim_cur = 256 * 1024;
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 1;

    uint8_t* none = NULL;
    size_t none_len = 0;
    CHECK(!P(user_insert)(db, S(big), &none, &none_len, &err));
    CHECK(P(error_code)(err) == 2);
    CHECK(cabi_contains(P(error_message)(err), "File too large"));
    P(error_free)(err);
    err = NULL;
    CHECK(P(user_update)(db, id, id_len, S(big_update), &err) == -1);
    CHECK(P(error_code)(err) == 2);
    P(error_free)(err);
    err = NULL;
    /* The synchronous writes undid their own; an asynchronous one lets go of
     * the handle before its log is written, and once that write fails the
     * handle takes no more writes until it is opened again. */
    P(user_insert_async)(db, S(big), 1);
    wait_for_completions(1);
    CHECK(completed() == 1 && completions[0].status == 2);
    CHECK(cabi_contains(completions[0].payload, "File too large"));
    reset_completions();
    limit.rlim_cur = was;
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 1;
    char* after = user_record("after", 4, NULL);
    CHECK(!P(user_insert)(db, S(after), &none, &none_len, &err));
    CHECK(P(error_code)(err) == 2 && cabi_contains(P(error_message)(err), "until it is opened again"));
    P(error_free)(err);
    err = NULL;
    P(close)(db, NULL);

    /* The refused writes left nothing behind, and the handle goes on. */
    db = open_db();
    CHECK(live_users(db) == 1);
    CHECK(P(user_insert)(db, S(after), &none, &none_len, &err));
    P(free_buffer)(none, none_len);
    CHECK(live_users(db) == 2);
    P(close)(db, NULL);
    db = open_db();
    CHECK(live_users(db) == 2);
    P(close)(db, NULL);
    P(free_buffer)(id, id_len);
    free(big);
    free(big_update);
    free(after);
    return cabi_failures ? 1 : 0;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: misuse_test DATA_DIR threads|close-queued|closed|fsize\n");
        return 2;
    }
    data_dir = argv[1];
    int failed = 2;
    if (strcmp(argv[2], "threads") == 0) failed = threads_mode();
    if (strcmp(argv[2], "close-queued") == 0) failed = close_queued_mode();
    if (strcmp(argv[2], "closed") == 0) failed = closed_mode();
    if (strcmp(argv[2], "fsize") == 0) failed = fsize_mode();
    if (cabi_failures) fprintf(stderr, "%d checks failed\n", cabi_failures);
    return failed;
}
