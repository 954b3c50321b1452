/* Drives the generated C library of the fixture schema through its header:
 * records, refusals, snapshots, async completions, relations and Arrow
 * exports. Usage: cabi_test DATA_DIR MODE, MODE one of
 *   all          every check below (run under AddressSanitizer)
 *   child-open   try to open DATA_DIR, print the code and message
 *   rlimit       async calls with no room for a worker thread
 *   compaction   snapshots that must survive compaction
 *   close-fails  a close whose checkpoint fails (under the fault shim)
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdint.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "brintdb.h"
#include "check.h"

#define P(name) gen_cabi_##name

#include "driver.h"

/* ---- helpers ---------------------------------------------------------- */

/* Checks a failed call's error: its code and message, then frees it. */
static void expect_error(BrintError* err, int32_t code, const char* message, int line) {
    if (!err) {
        fprintf(stderr, "line %d: expected an error %d '%s', got none\n", line, code, message);
        cabi_failures++;
        return;
    }
    const char* got = P(error_message)(err);
    if (P(error_code)(err) != code || strncmp(got, message, strlen(message)) != 0) {
        fprintf(stderr, "line %d: expected error %d '%s', got %d '%s'\n", line, code, message, P(error_code)(err), got);
        cabi_failures++;
    }
    P(error_free)(err);
}
#define EXPECT_ERROR(err, code, message) expect_error((err), (code), (message), __LINE__)

/* A successful call's JSON output as a C string; frees the buffer. */
static char* take(uint8_t* out, size_t len) {
    if (!out) return NULL;
    char* text = cabi_text(out, len);
    P(free_buffer)(out, len);
    return text;
}

static char* insert(Db* db, const char* json) {
    uint8_t* id = NULL;
    size_t len = 0;
    BrintError* err = NULL;
    if (!P(user_insert)(db, S(json), &id, &len, &err)) {
        fprintf(stderr, "insert %s: %s\n", json, P(error_message)(err));
        exit(1);
    }
    return take(id, len);
}

/* Inserts through the model's own export, named by `model`. */
#define INSERT(db, model, json, id_text)                                                  \
    do {                                                                                  \
        uint8_t* out_ = NULL;                                                             \
        size_t len_ = 0;                                                                  \
        BrintError* err_ = NULL;                                                          \
        if (!P(model##_insert)(db, S(json), &out_, &len_, &err_)) {                      \
            fprintf(stderr, "insert %s: %s\n", json, P(error_message)(err_));             \
            exit(1);                                                                      \
        }                                                                                 \
        id_text = take(out_, len_);                                                       \
    } while (0)

static char* get(Db* db, const char* id) {
    uint8_t* out = NULL;
    size_t len = 0;
    BrintError* err = NULL;
    CHECK(P(user_get)(db, S(id), &out, &len, &err));
    CHECK(err == NULL);
    return take(out, len);
}

static char user_json[512];
static const char* user(const char* name, int age) {
    snprintf(user_json, sizeof user_json,
             "{\"name\":\"%s\",\"age\":%d,\"balance\":-7,\"score\":1.5,\"joined\":1700000000000000,"
             "\"nickname\":null,\"posts\":null,\"groups\":null,\"followers\":null,\"following\":null}",
             name, age);
    return user_json;
}

static char post_json[512];
static const char* post(const char* title, unsigned views, const char* author, const char* editor) {
    snprintf(post_json, sizeof post_json,
             "{\"title\":\"%s\",\"views\":%u,\"author\":%s,\"editor\":%s,\"tags\":null}", title, views, author,
             editor);
    return post_json;
}

/* ---- records and lifecycle --------------------------------------------- */

static char* ada_id;
static char* bob_id;

static void records_and_lifecycle(void) {
    CHECK(brintdb_fingerprint_ok());
    CHECK(strcmp(P(version)(), "0.1.0") == 0);
    CHECK(P(version)() == P(version)());

    Db* db = open_db();
    ada_id = insert(db, user("ada", 36));
    bob_id = insert(db, user("bob", 41));
    char* ada = get(db, ada_id);
    CHECK(cabi_contains(ada, "\"name\":\"ada\"") && cabi_contains(ada, "\"age\":36"));
    free(ada);

    /* An update whose record names another identity is filed under `id`. */
    char forged[600];
    snprintf(forged, sizeof forged, "{\"id\":%s,%s", bob_id, user("ada2", 37) + 1);
    BrintError* err = NULL;
    CHECK(P(user_update)(db, S(ada_id), S(forged), &err) == 1);
    CHECK(err == NULL);
    CHECK(P(user_update)(db, S("\"00000000-0000-4000-8000-000000000000\""), S(user("x", 1)), &err) == 0);

    char* gone = NULL;
    INSERT(db, user, user("carl", 9), gone);
    CHECK(P(user_delete)(db, S(gone), &err) == 1);
    CHECK(P(user_delete)(db, S(gone), &err) == 0);
    char* missing = get(db, gone);
    CHECK(missing == NULL);
    free(gone);

    /* The count is the physical row watermark: four appends. */
    CHECK(P(user_count)(db, &err) == 5);
    uint8_t* out = NULL;
    size_t len = 0;
    CHECK(P(user_all)(db, &out, &len, &err));
    char* all = take(out, len);
    CHECK(cabi_count(all, "\"name\":") == 2);
    free(all);
    CHECK(P(commit)(db, &err) && P(checkpoint)(db, &err) && P(compact)(db, &err));

    /* A second open of the held directory, here and from a child, has a
     * code of its own; the older codes keep their numbers. */
    CHECK(GEN_CABI_ERR_INVALID_ARG == 1 && GEN_CABI_ERR_IO == 2 && GEN_CABI_ERR_PANIC == 3 &&
          GEN_CABI_ERR_VALIDATION == 4 && GEN_CABI_ERR_LOCKED == 5);
    Db* second = P(open)(data_dir, 0, &err);
    CHECK(second == NULL);
    EXPECT_ERROR(err, GEN_CABI_ERR_LOCKED, "data directory is already locked: ");
    fflush(NULL);
    pid_t child = fork();
    if (child == 0) {
        BrintError* child_err = NULL;
        Db* held = P(open)(data_dir, 0, &child_err);
        const char* text = P(error_message)(child_err);
        _exit(held == NULL && P(error_code)(child_err) == GEN_CABI_ERR_LOCKED && text &&
                      strncmp(text, "data directory is already locked: ", 34) == 0
                  ? 0
                  : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    P(close)(db, NULL);

    db = open_db();
    ada = get(db, ada_id);
    char* bob = get(db, bob_id);
    CHECK(cabi_contains(ada, "\"name\":\"ada2\""));
    CHECK(cabi_contains(bob, "\"name\":\"bob\"") && cabi_contains(bob, "\"age\":41"));
    free(ada);
    free(bob);
    P(close)(db, NULL);
}

/* ---- close ---------------------------------------------------------------- */

static long long size_of(const char* root, const char* file) {
    char path[4096];
    snprintf(path, sizeof path, "%s/%s", root, file);
    struct stat st;
    return stat(path, &st) == 0 ? (long long)st.st_size : -1;
}

/* Single writes stay in the log until a checkpoint: the close makes one, so
 * the files hold them and the next open replays nothing. */
static void close_checkpoints(void) {
    char root[4096];
    snprintf(root, sizeof root, "%s-close", data_dir);
    CHECK(mkdir(root, 0755) == 0);
    BrintError* err = NULL;
    Db* db = P(open)(root, 0, &err);
    CHECK(db != NULL);
    free(insert(db, user("cy", 1)));
    free(insert(db, user("di", 2)));
    CHECK(size_of(root, "user/wal.log") > 0 && size_of(root, "user/tombstones.bin") == 0);
    CHECK(P(close)(db, &err) && err == NULL);
    CHECK(size_of(root, "user/wal.log") == 0 && size_of(root, "user/tombstones.bin") == 2);
    CHECK(P(close)(db, &err) && err == NULL);
}

/* A close whose checkpoint fails says so and closes all the same; the log
 * keeps the row, which the next open replays. */
static int close_fails_mode(void) {
    Db* db = open_db();
    BrintError* err = NULL;
    CHECK(P(checkpoint)(db, &err));
    char* id = insert(db, user("eve", 3));
    setenv("BRINTDB_FAIL_SYNC", "user/", 1);
    CHECK(!P(close)(db, &err));
    EXPECT_ERROR(err, GEN_CABI_ERR_IO, "");
    unsetenv("BRINTDB_FAIL_SYNC");
    CHECK(size_of(data_dir, "user/wal.log") > 0);
    db = open_db();
    char* eve = get(db, id);
    CHECK(cabi_contains(eve, "\"name\":\"eve\""));
    CHECK(P(close)(db, &err) && err == NULL);
    free(eve);
    free(id);
    return cabi_failures ? 1 : 0;
}

/* ---- refusals ----------------------------------------------------------- */

struct refusal {
    const char* what;
    Db* db;
    const Snapshot* snap;
    const uint8_t* id;
    size_t id_len;
    int null_out;
    int null_err;
    int32_t code;
    const char* message;
};

static void refusals(void) {
    Db* db = open_db();
    Snapshot* snap = P(snapshot)(db, NULL);
    const uint8_t empty[1] = {0};
    /* Shape: read by id as of a snapshot (the widest read signature). */
    const struct refusal reads[] = {
        {"null db", NULL, snap, S(ada_id), 0, 0, 1, "db handle is null"},
        {"null snap", db, NULL, S(ada_id), 0, 0, 1, "snapshot handle is null"},
        {"null id", db, snap, NULL, 4, 0, 0, 1, "id buffer is null"},
        {"empty id", db, snap, empty, 0, 0, 0, 1, "invalid id JSON: "},
        {"wrong kind", db, snap, S("17"), 0, 0, 1, "invalid id JSON: "},
        {"null err_out", NULL, snap, S(ada_id), 0, 1, 1, NULL},
        {"null out", db, snap, S(ada_id), 1, 0, 0, NULL},
    };
    for (size_t i = 0; i < sizeof reads / sizeof reads[0]; i++) {
        const struct refusal* r = &reads[i];
        uint8_t* out = (uint8_t*)1;
        size_t len = 99;
        BrintError* err = (BrintError*)1;
        bool ok = P(user_get_at)(r->db, r->snap, r->id, r->id_len, r->null_out ? NULL : &out, &len,
                                 r->null_err ? NULL : &err);
        if (r->code == 0 || r->null_out) {
            CHECK(ok);
            CHECK(len == 0 && err == NULL);
        } else {
            CHECK(!ok);
            CHECK(out == NULL && len == 0);
            if (r->message) EXPECT_ERROR(err, r->code, r->message);
        }
        if (!r->null_out && ok) free(take(out, len));
    }

    /* Shape: a write with a record. */
    struct {
        Db* db;
        const uint8_t* id;
        size_t id_len;
        const uint8_t* rec;
        size_t rec_len;
        int32_t code;
        const char* message;
    } writes[] = {
        {NULL, S(ada_id), S(user("z", 1)), 1, "db handle is null"},
        {db, NULL, 0, S(user("z", 1)), 1, "id buffer is null"},
        {db, S("\"nope\""), NULL, 0, 1, "invalid id JSON: "},
        {db, S(ada_id), NULL, 5, 1, "record buffer is null"},
        {db, S(ada_id), empty, 0, 1, "invalid record JSON: "},
        {db, S(ada_id), S("[1,2]"), 1, "invalid record JSON: "},
    };
    for (size_t i = 0; i < sizeof writes / sizeof writes[0]; i++) {
        BrintError* err = NULL;
        CHECK(P(user_update)(writes[i].db, writes[i].id, writes[i].id_len, writes[i].rec, writes[i].rec_len, &err) ==
              -1);
        EXPECT_ERROR(err, writes[i].code, writes[i].message);
    }

    /* Shape: insert with an id out-buffer. */
    uint8_t* id_out = (uint8_t*)1;
    size_t id_len = 5;
    BrintError* err = NULL;
    CHECK(!P(user_insert)(NULL, S(user("z", 1)), &id_out, &id_len, &err));
    CHECK(id_out == NULL && id_len == 0);
    EXPECT_ERROR(err, 1, "db handle is null");
    CHECK(!P(user_insert)(db, S("{\"name\":1}"), &id_out, &id_len, &err));
    EXPECT_ERROR(err, 1, "invalid record JSON: ");

    /* A restricting child: the user still authors a post. */
    char* post_id = NULL;
    INSERT(db, post, post("held", 1, ada_id, "null"), post_id);
    CHECK(P(user_delete)(db, S(ada_id), &err) == -1);
    EXPECT_ERROR(err, 4, "cannot delete: ");
    CHECK(P(post_delete)(db, S(post_id), &err) == 1);
    free(post_id);

    /* Counts, lifecycle and releasers. */
    CHECK(P(user_count)(NULL, &err) == -1);
    EXPECT_ERROR(err, 1, "db handle is null");
    CHECK(!P(commit)(NULL, &err));
    EXPECT_ERROR(err, 1, "db handle is null");
    CHECK(P(open)(NULL, 0, &err) == NULL);
    EXPECT_ERROR(err, 1, "root path is null");
    CHECK(P(open)("\xff\xfe", 0, &err) == NULL);
    EXPECT_ERROR(err, 1, "root path is not valid UTF-8");
    CHECK(P(snapshot)(NULL, &err) == NULL);
    EXPECT_ERROR(err, 1, "db handle is null");
    CHECK(P(error_code)(NULL) == 0 && P(error_message)(NULL) == NULL);
    P(error_free)(NULL);
    P(free_buffer)(NULL, 12);
    P(snapshot_free)(NULL);
    P(close)(NULL, NULL);

    /* A link with a key of the wrong kind. */
    CHECK(!P(link_post_tag)(db, S("\"x\""), S("\"rust\""), &err));
    EXPECT_ERROR(err, 1, "invalid endpoint id JSON");
    CHECK(P(unlink_post_tag)(db, NULL, 0, S("\"rust\""), &err) == -1);
    EXPECT_ERROR(err, 1, "left/right buffer is null");

    P(snapshot_free)(snap);
    P(close)(db, NULL);
}

/* ---- snapshots ---------------------------------------------------------- */

static void snapshots(void) {
    Db* db = open_db();
    BrintError* err = NULL;
    char* dora = insert(db, user("dora", 20));
    Snapshot* snap = P(snapshot)(db, &err);
    CHECK(snap != NULL && err == NULL);
    CHECK(P(user_update)(db, S(dora), S(user("dora-new", 21)), &err) == 1);
    CHECK(P(user_delete)(db, S(bob_id), &err) == 1);
    char* late = insert(db, user("late", 1));

    uint8_t* out = NULL;
    size_t len = 0;
    CHECK(P(user_get_at)(db, snap, S(dora), &out, &len, &err));
    char* then = take(out, len);
    CHECK(cabi_contains(then, "\"name\":\"dora\""));
    free(then);
    CHECK(P(user_get_at)(db, snap, S(bob_id), &out, &len, &err));
    then = take(out, len);
    CHECK(cabi_contains(then, "\"name\":\"bob\""));
    free(then);
    CHECK(P(user_get_at)(db, snap, S(late), &out, &len, &err) && out == NULL);
    CHECK(P(user_all_at)(db, snap, &out, &len, &err));
    then = take(out, len);
    CHECK(cabi_contains(then, "\"dora\"") && cabi_contains(then, "\"bob\"") && !cabi_contains(then, "\"late\""));
    free(then);
    char* now = get(db, bob_id);
    CHECK(now == NULL);

    /* A snapshot counts the rows of its own handle's database; another
     * handle refuses it. */
    char other_dir[4200];
    snprintf(other_dir, sizeof other_dir, "%s-other", data_dir);
    Db* other = P(open)(other_dir, 0, &err);
    CHECK(other != NULL);
    CHECK(!P(user_get_at)(other, snap, S(dora), &out, &len, &err) && out == NULL);
    EXPECT_ERROR(err, 1, "snapshot belongs to another database handle");
    CHECK(!P(user_all_at)(other, snap, &out, &len, &err));
    EXPECT_ERROR(err, 1, "snapshot belongs to another database handle");
    CHECK(!P(post_tags_at)(other, snap, S("1"), &out, &len, &err));
    EXPECT_ERROR(err, 1, "snapshot belongs to another database handle");
    Snapshot* foreign = P(snapshot)(other, &err);
    P(close)(other, NULL);
    CHECK(!P(user_all_at)(db, foreign, &out, &len, &err));
    EXPECT_ERROR(err, 1, "snapshot belongs to another database handle");
    P(snapshot_free)(foreign);

    /* A snapshot freed after its database closed is freed cleanly. */
    P(close)(db, NULL);
    P(snapshot_free)(snap);
    free(dora);
    free(late);
}

/* Needs the capture to hold compaction off while the snapshot lives. */
static void snapshots_across_compaction(void) {
    Db* db = open_db();
    BrintError* err = NULL;
    char* eve = insert(db, user("eve", 30));
    Snapshot* snap = P(snapshot)(db, &err);
    char name[32];
    for (int i = 0; i < 40; i++) {
        snprintf(name, sizeof name, "eve%d", i);
        CHECK(P(user_update)(db, S(eve), S(user(name, i)), &err) == 1);
    }
    CHECK(P(compact)(db, &err));
    int64_t before = P(user_count)(db, &err);
    uint8_t* out = NULL;
    size_t len = 0;
    CHECK(P(user_get_at)(db, snap, S(eve), &out, &len, &err));
    char* then = take(out, len);
    CHECK(cabi_contains(then, "\"name\":\"eve\""));
    free(then);
    P(snapshot_free)(snap);
    CHECK(P(compact)(db, &err));
    CHECK(P(user_count)(db, &err) < before);
    free(eve);
    P(close)(db, NULL);
}

/* ---- async -------------------------------------------------------------- */

/* A callback that, once entered, keeps the worker until it is released. */
static pthread_mutex_t held_lock = PTHREAD_MUTEX_INITIALIZER;
static int held_entered = 0, held_release = 0;

static int held_flag(int* flag) {
    pthread_mutex_lock(&held_lock);
    int value = *flag;
    pthread_mutex_unlock(&held_lock);
    return value;
}

static void raise_held_flag(int* flag) {
    pthread_mutex_lock(&held_lock);
    *flag = 1;
    pthread_mutex_unlock(&held_lock);
}

static void on_complete_held(uint64_t token, int32_t status, uint8_t* payload, size_t len) {
    raise_held_flag(&held_entered);
    while (!held_flag(&held_release)) usleep(1000);
    record_completion(token, status, payload, len);
}

static double seconds_now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static int async_threads(void) {
    int found = 0;
    DIR* tasks = opendir("/proc/self/task");
    struct dirent* entry;
    while (tasks && (entry = readdir(tasks)) != NULL) {
        char path[300], comm[64] = {0};
        snprintf(path, sizeof path, "/proc/self/task/%s/comm", entry->d_name);
        FILE* f = fopen(path, "r");
        if (!f) continue;
        if (fgets(comm, sizeof comm, f) && strncmp(comm, "brintdb-async", 13) == 0) found++;
        fclose(f);
    }
    if (tasks) closedir(tasks);
    return found;
}

struct issuer {
    Db* db;
    uint64_t base;
};

static void* issue_counts(void* arg) {
    struct issuer* me = arg;
    for (uint64_t i = 0; i < 20; i++) P(user_count_async)(me->db, me->base + i);
    return NULL;
}

static void async_calls(void) {
    P(set_completion_callback)(record_completion);
    CHECK(async_threads() == 0);
    /* A refusal completes on the calling thread before the call returns. */
    P(user_get_async)(NULL, S(ada_id), 7);
    CHECK(completed() == 1);
    CHECK(completions[0].token == 7 && completions[0].status == 1);
    CHECK(strcmp(completions[0].payload, "db handle is null") == 0);
    CHECK(pthread_equal(completions[0].thread, pthread_self()));
    CHECK(async_threads() == 0);
    reset_completions();

    Db* db = open_db();
    P(user_insert_async)(db, S(user("fay", 5)), 1);
    P(user_get_async)(db, S(ada_id), 2);
    P(user_get_async)(db, S("\"00000000-0000-4000-8000-000000000000\""), 3);
    P(user_update_async)(db, S("\"00000000-0000-4000-8000-000000000000\""), S(user("q", 1)), 4);
    P(user_all_async)(db, 5);
    P(user_get_async)(db, S("12"), 6);
    wait_for_completions(6);
    CHECK(async_threads() == 1);
    /* The refusal came first; the queued jobs follow in queue order. */
    CHECK(completions[0].token == 6 && completions[0].status == 1);
    for (int i = 1; i < 6; i++) CHECK(completions[i].token == (uint64_t)i && completions[i].status == 0);
    CHECK(cabi_contains(completions[1].payload, "\"") && completions[1].payload[0] == '"');
    CHECK(cabi_contains(completions[2].payload, "\"ada2\""));
    CHECK(completions[3].null_payload);
    CHECK(strcmp(completions[4].payload, "false") == 0);
    CHECK(completions[5].payload[0] == '[');
    reset_completions();

    /* Several threads: every token completes once, one worker. */
    pthread_t threads[4];
    struct issuer issuers[4];
    for (int t = 0; t < 4; t++) {
        issuers[t].db = db;
        issuers[t].base = 100 + (uint64_t)t * 20;
        pthread_create(&threads[t], NULL, issue_counts, &issuers[t]);
    }
    for (int t = 0; t < 4; t++) pthread_join(threads[t], NULL);
    wait_for_completions(80);
    int seen[80] = {0};
    for (int i = 0; i < completion_count; i++) {
        CHECK(completions[i].status == 0 && completions[i].token >= 100 && completions[i].token < 180);
        if (completions[i].token >= 100 && completions[i].token < 180) seen[completions[i].token - 100]++;
    }
    for (int i = 0; i < 80; i++) CHECK(seen[i] == 1);
    /* Jobs from one thread complete in the order that thread queued them. */
    for (int t = 0; t < 4; t++) {
        uint64_t last = 0;
        for (int i = 0; i < completion_count; i++) {
            uint64_t token = completions[i].token;
            if (token >= issuers[t].base && token < issuers[t].base + 20) {
                CHECK(token >= last);
                last = token;
            }
        }
    }
    reset_completions();

    /* A cleared callback drops outcomes; the write still happens. */
    P(user_count_async)(db, 199);
    wait_for_completions(1);
    long rows = strtol(completions[0].payload, NULL, 10);
    reset_completions();
    P(set_completion_callback)(NULL);
    P(user_insert_async)(db, S(user("gil", 2)), 200);
    /* Wait until the insert is visible, then a little longer for the worker
     * to finish with the job, so that no callback is there to tell. */
    BrintError* err = NULL;
    double deadline = seconds_now() + 300.0;
    while (P(user_count)(db, &err) != rows + 1 && seconds_now() < deadline) usleep(1000);
    CHECK(P(user_count)(db, &err) == rows + 1);
    usleep(100 * 1000);
    P(set_completion_callback)(record_completion);
    P(user_count_async)(db, 201);
    wait_for_completions(1);
    CHECK(completion_count == 1 && completions[0].token == 201);
    CHECK(strtol(completions[0].payload, NULL, 10) == rows + 1);
    reset_completions();
    /* A callback registered after the call but before its completion gets
     * it. The worker is held inside an earlier job's callback meanwhile, so
     * that the call cannot complete before the registration. */
    P(set_completion_callback)(on_complete_held);
    P(user_count_async)(db, 203);
    while (!held_flag(&held_entered)) usleep(1000);
    P(set_completion_callback)(NULL);
    P(user_all_async)(db, 202);
    P(set_completion_callback)(record_completion);
    raise_held_flag(&held_release);
    wait_for_completions(2);
    CHECK(completions[0].token == 203 && completions[1].token == 202);
    reset_completions();
    P(close)(db, NULL);
    CHECK(async_threads() == 1);
    P(set_completion_callback)(NULL);
}

/* Every token completes, with code 2, when no worker thread can start. */
static int rlimit_mode(void) {
    Db* db = open_db();
    P(set_completion_callback)(record_completion);
    FILE* statm = fopen("/proc/self/statm", "r");
    unsigned long pages = 0;
    if (!statm || fscanf(statm, "%lu", &pages) != 1) return 1;
    fclose(statm);
    struct rlimit limit;
    limit.rlim_cur = limit.rlim_max = pages * (unsigned long)sysconf(_SC_PAGESIZE) + (1ul << 20);
    if (setrlimit(RLIMIT_AS, &limit) != 0) return 1;
    for (uint64_t token = 1; token <= 10; token++) P(user_count_async)(db, token);
    CHECK(completion_count == 10);
    for (int i = 0; i < completion_count; i++) {
        CHECK(completions[i].token == (uint64_t)i + 1 && completions[i].status == 2);
        CHECK(completions[i].payload && strcmp(completions[i].payload, "async worker unavailable") == 0);
    }
    return cabi_failures ? 1 : 0;
}

/* ---- relations ---------------------------------------------------------- */

static char* read_by_id(bool (*fn)(Db*, const uint8_t*, size_t, uint8_t**, size_t*, BrintError**), Db* db,
                        const char* id) {
    uint8_t* out = NULL;
    size_t len = 0;
    BrintError* err = NULL;
    CHECK(fn(db, S(id), &out, &len, &err));
    CHECK(err == NULL);
    return take(out, len);
}

static void relations(void) {
    Db* db = open_db();
    BrintError* err = NULL;
    char* hal = insert(db, user("hal", 50));
    char *p1 = NULL, *p2 = NULL;
    INSERT(db, post, post("one", 3, ada_id, hal), p1);
    INSERT(db, post, post("two", 4, ada_id, "null"), p2);

    char* text = read_by_id(P(post_author), db, p1);
    CHECK(cabi_contains(text, "\"ada2\""));
    free(text);
    text = read_by_id(P(post_editor), db, p2);
    CHECK(text && strcmp(text, "null") == 0);
    free(text);
    text = read_by_id(P(post_editor), db, "999999");
    CHECK(text == NULL);
    text = read_by_id(P(user_posts_by_author), db, ada_id);
    CHECK(cabi_count(text, "\"title\"") == 2);
    free(text);
    text = read_by_id(P(user_posts_by_editor), db, hal);
    CHECK(cabi_count(text, "\"title\"") == 1 && cabi_contains(text, "\"one\""));
    free(text);

    char* tag = NULL;
    INSERT(db, tag, "{\"id\":\"rust\",\"label\":\"Rust\",\"posts\":null}", tag);
    CHECK(P(link_post_tag)(db, S(p1), S(tag), &err));
    Snapshot* snap = P(snapshot)(db, &err);
    CHECK(P(link_post_tag)(db, S(p2), S(tag), &err));
    text = read_by_id(P(post_tags), db, p2);
    CHECK(cabi_contains(text, "\"rust\""));
    free(text);
    uint8_t* out = NULL;
    size_t len = 0;
    CHECK(P(post_tags_at)(db, snap, S(p2), &out, &len, &err));
    text = take(out, len);
    CHECK(text && strcmp(text, "[]") == 0);
    free(text);
    CHECK(P(post_tags_at)(db, snap, S(p1), &out, &len, &err));
    text = take(out, len);
    CHECK(cabi_contains(text, "\"rust\""));
    free(text);
    text = read_by_id(P(tag_posts), db, tag);
    CHECK(cabi_count(text, "\"title\"") == 2);
    free(text);
    CHECK(P(unlink_post_tag)(db, S(p2), S(tag), &err) == 1);
    CHECK(P(unlink_post_tag)(db, S(p2), S(tag), &err) == 0);
    CHECK(err == NULL);

    /* Self links and an integer-keyed end. */
    CHECK(P(link_user_user)(db, S(hal), S(ada_id), &err));
    text = read_by_id(P(user_following), db, hal);
    CHECK(cabi_contains(text, "\"ada2\""));
    free(text);
    text = read_by_id(P(user_followers), db, ada_id);
    CHECK(cabi_contains(text, "\"hal\""));
    free(text);
    char* group = NULL;
    INSERT(db, group, "{\"id\":-4,\"title\":\"g\",\"members\":null}", group);
    CHECK(strcmp(group, "-4") == 0);
    CHECK(P(link_group_user)(db, S(group), S(hal), &err));
    text = read_by_id(P(user_groups), db, hal);
    CHECK(cabi_contains(text, "\"title\":\"g\""));
    free(text);
    text = read_by_id(P(group_members), db, "-4");
    CHECK(cabi_contains(text, "\"hal\""));
    free(text);

    /* Reference and timestamp identities. */
    char* profile = NULL;
    char profile_json[200];
    snprintf(profile_json, sizeof profile_json, "{\"id\":%s,\"bio\":\"hi\"}", hal);
    INSERT(db, profile, profile_json, profile);
    CHECK(strcmp(profile, hal) == 0);
    text = read_by_id(P(profile_id), db, hal);
    CHECK(cabi_contains(text, "\"hal\""));
    free(text);

    P(snapshot_free)(snap);
    free(hal);
    free(p1);
    free(p2);
    free(tag);
    free(group);
    free(profile);
    P(close)(db, NULL);
}

/* ---- Arrow -------------------------------------------------------------- */

static int mapped_from_file(const void* address) {
    FILE* maps = fopen("/proc/self/maps", "r");
    char line[1024];
    int found = 0;
    while (maps && fgets(line, sizeof line, maps)) {
        unsigned long lo, hi;
        if (sscanf(line, "%lx-%lx", &lo, &hi) != 2) continue;
        if ((unsigned long)address >= lo && (unsigned long)address < hi) found = strchr(line, '/') != NULL;
    }
    if (maps) fclose(maps);
    return found;
}

static void arrow(void) {
    Db* db = open_db();
    BrintError* err = NULL;
    for (int level = 0; level < 5; level++) {
        char json[64], *id = NULL;
        snprintf(json, sizeof json, "{\"level\":%d}", level * 10);
        INSERT(db, event, json, id);
        free(id);
    }
    struct ArrowSchema schema;
    struct ArrowArray array;
    CHECK(P(event_level_export_arrow)(db, &schema, &array, &err));
    CHECK(strcmp(schema.format, "i") == 0 && schema.n_children == 0 && schema.flags == 0);
    CHECK(array.length == 5 && array.null_count == 0 && array.n_buffers == 2 && array.buffers[0] == NULL);
    const int32_t* levels = array.buffers[1];
    for (int i = 0; i < 5; i++) CHECK(levels[i] == i * 10);
    CHECK(mapped_from_file(array.buffers[1]));
    schema.release(&schema);
    CHECK(schema.release == NULL);
    CHECK(levels[4] == 40);
    /* A consumer's move: copy the bytes, mark the source released. */
    struct ArrowArray moved = array;
    array.release = NULL;
    moved.release(&moved);
    CHECK(moved.release == NULL && moved.private_data == NULL);

    /* After an update and a delete the export is a copy of the live rows. */
    char *p = NULL, *q = NULL;
    INSERT(db, post, post("a", 10, ada_id, "null"), p);
    INSERT(db, post, post("b", 20, ada_id, "null"), q);
    CHECK(P(post_views_export_arrow)(db, &schema, &array, &err));
    int64_t before = array.length;
    array.release(&array);
    schema.release(&schema);
    CHECK(P(post_update)(db, S(p), S(post("a", 11, ada_id, "null")), &err) == 1);
    CHECK(P(post_delete)(db, S(q), &err) == 1);
    CHECK(P(post_views_export_arrow)(db, &schema, &array, &err));
    CHECK(array.length == before - 1);
    CHECK(!mapped_from_file(array.buffers[1]));
    const uint64_t* views = array.buffers[1];
    CHECK(views[array.length - 1] == 11);
    array.release(&array);
    array.release = NULL;
    schema.release(&schema);

    CHECK(P(user_id_export_arrow)(db, &schema, &array, &err));
    CHECK(strcmp(schema.format, "w:16") == 0);
    /* The release callbacks are idempotent and ignore a null structure. */
    void (*release_array)(struct ArrowArray*) = array.release;
    void (*release_schema)(struct ArrowSchema*) = schema.release;
    release_array(&array);
    release_array(&array);
    release_array(NULL);
    release_schema(&schema);
    release_schema(&schema);
    release_schema(NULL);
    CHECK(array.release == NULL && schema.release == NULL);

    CHECK(!P(user_age_export_arrow)(db, &schema, NULL, &err));
    EXPECT_ERROR(err, 1, "output pointer is null");
    CHECK(!P(user_age_export_arrow)(NULL, &schema, &array, &err));
    EXPECT_ERROR(err, 1, "db handle is null");
    free(p);
    free(q);
    P(close)(db, NULL);
}

/* ---- automatic values and damage ---------------------------------------- */

/* The text of `"key":` up to the next comma or brace in a record's JSON. */
static void json_value(const char* json, const char* key, char* out, size_t size) {
    char needle[64];
    snprintf(needle, sizeof needle, "\"%s\":", key);
    const char* at = json ? strstr(json, needle) : NULL;
    out[0] = '\0';
    if (!at) return;
    at += strlen(needle);
    size_t n = strcspn(at, ",}");
    if (n >= size) n = size - 1;
    memcpy(out, at, n);
    out[n] = '\0';
}

static char* memo_get(Db* db, const char* id, BrintError** err) {
    uint8_t* out = NULL;
    size_t len = 0;
    P(memo_get)(db, S(id), &out, &len, err);
    return take(out, len);
}

/* An update that leaves `number` and `written` out or at the value a create
 * fills keeps the stored ones; one that gives them stores them. Then a flag
 * byte the open does not read damaged: each read that meets it is an I/O
 * error naming the file and the row, and nothing reaches stderr. */
static void automatic_values_and_damage(void) {
    char dir[512];
    snprintf(dir, sizeof dir, "%s/memos", data_dir);
    BrintError* err = NULL;
    Db* db = P(open)(dir, 0, &err);
    CHECK(db != NULL);
    char* first = NULL;
    INSERT(db, memo, "{\"pinned\":false,\"text\":\"a\"}", first);
    char* created = memo_get(db, first, &err);
    char number[64], written[64], value[64];
    json_value(created, "number", number, sizeof number);
    json_value(created, "written", written, sizeof written);
    CHECK(strcmp(number, "1") == 0 && strcmp(written, "\"1970-01-01T00:00:00Z\"") != 0);
    const char* keeps[] = {
        "{\"pinned\":true,\"text\":\"b\"}",
        "{\"pinned\":true,\"text\":\"c\",\"number\":0,\"written\":\"1970-01-01T00:00:00Z\"}",
    };
    for (size_t i = 0; i < sizeof keeps / sizeof *keeps; i++) {
        CHECK(P(memo_update)(db, S(first), S(keeps[i]), &err) == 1);
        char* read = memo_get(db, first, &err);
        json_value(read, "number", value, sizeof value);
        CHECK(strcmp(value, number) == 0);
        json_value(read, "written", value, sizeof value);
        CHECK(strcmp(value, written) == 0);
        free(read);
    }
    const char* given = "{\"pinned\":true,\"text\":\"d\",\"number\":7,\"written\":\"2001-02-03T04:05:06Z\"}";
    CHECK(P(memo_update)(db, S(first), S(given), &err) == 1);
    char* read = memo_get(db, first, &err);
    CHECK(cabi_contains(read, "\"number\":7") && cabi_contains(read, "\"written\":\"2001-02-03T04:05:06Z\""));
    free(read);
    /* Rows 0 to 3 are the first memo's versions; these two are rows 4 and 5. */
    char* second = NULL;
    char* third = NULL;
    INSERT(db, memo, "{\"pinned\":false,\"text\":\"e\"}", second);
    INSERT(db, memo, "{\"pinned\":true,\"text\":\"f\"}", third);
    /* Checkpointed, so that the open takes the rows from the column files, not the log. */
    CHECK(P(checkpoint)(db, &err));
    P(close)(db, NULL);

    char flags[600];
    snprintf(flags, sizeof flags, "%s/memo/fixed/bool_3.bin", dir);
    FILE* f = fopen(flags, "r+b");
    CHECK(f && fseek(f, 4, SEEK_SET) == 0 && fputc(65, f) == 65 && fclose(f) == 0);

    db = P(open)(dir, 0, &err);
    CHECK(db != NULL && err == NULL);
    /* Standard error into a file of its own while the damage is read. */
    char quiet[600];
    snprintf(quiet, sizeof quiet, "%s/stderr.txt", data_dir);
    fflush(stderr);
    int saved = dup(2);
    int sink = open(quiet, O_CREAT | O_TRUNC | O_WRONLY, 0600);
    CHECK(saved >= 0 && sink >= 0 && dup2(sink, 2) == 2);
    uint8_t* out = NULL;
    size_t len = 0;
    BrintError* all_err = NULL;
    BrintError* get_err = NULL;
    int all_ok = P(memo_all)(db, &out, &len, &all_err);
    char* damaged = memo_get(db, second, &get_err);
    char* beside = memo_get(db, third, &err);
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    close(sink);
    const char* damage = "corrupt column memo/fixed/bool_3.bin: invalid bool at row 4";
    CHECK(!all_ok && out == NULL);
    EXPECT_ERROR(all_err, GEN_CABI_ERR_IO, damage);
    CHECK(damaged == NULL);
    EXPECT_ERROR(get_err, GEN_CABI_ERR_IO, damage);
    CHECK(cabi_contains(beside, "\"text\":\"f\""));
    FILE* printed = fopen(quiet, "rb");
    CHECK(printed && fseek(printed, 0, SEEK_END) == 0 && ftell(printed) == 0);
    if (printed) fclose(printed);
    free(beside);
    free(created);
    free(first);
    free(second);
    free(third);
    P(close)(db, NULL);
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: cabi_test DATA_DIR all|rlimit|compaction|close-fails\n");
        return 2;
    }
    data_dir = argv[1];
    if (strcmp(argv[2], "rlimit") == 0) return rlimit_mode();
    if (strcmp(argv[2], "close-fails") == 0) return close_fails_mode();
    if (strcmp(argv[2], "compaction") == 0) {
        snapshots_across_compaction();
        return cabi_failures ? 1 : 0;
    }
    records_and_lifecycle();
    close_checkpoints();
    refusals();
    snapshots();
    async_calls();
    relations();
    arrow();
    automatic_values_and_damage();
    free(ada_id);
    free(bob_id);
    if (cabi_failures) fprintf(stderr, "%d checks failed\n", cabi_failures);
    return cabi_failures ? 1 : 0;
}
