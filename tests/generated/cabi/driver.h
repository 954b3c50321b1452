/* What the C programs that drive the generated library share: the data
 * directory and its opening, and the completions of asynchronous calls,
 * recorded in the order they arrive. Include it after `P`, the program's
 * prefix macro, is defined. */
#ifndef CABI_DRIVER_H
#define CABI_DRIVER_H

#include <pthread.h>
#include <stdint.h>
#include <time.h>

#include "check.h"

static const char* data_dir;

static Db* open_db(void) {
    BrintError* err = NULL;
    Db* db = P(open)(data_dir, 0, &err);
    if (!db) {
        fprintf(stderr, "open failed: %s\n", P(error_message)(err));
        exit(1);
    }
    CHECK(err == NULL);
    return db;
}

#define MAX_COMPLETIONS 512
static pthread_mutex_t completions_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t completions_grew = PTHREAD_COND_INITIALIZER;
static struct {
    uint64_t token;
    int32_t status;
    char* payload;
    int null_payload;
    pthread_t thread;
} completions[MAX_COMPLETIONS];
static int completion_count = 0;

/* The completion callback: keeps a copy of the payload and frees it. */
static void record_completion(uint64_t token, int32_t status, uint8_t* payload, size_t len) {
    pthread_mutex_lock(&completions_lock);
    if (completion_count < MAX_COMPLETIONS) {
        completions[completion_count].token = token;
        completions[completion_count].status = status;
        completions[completion_count].null_payload = payload == NULL;
        completions[completion_count].payload = payload ? cabi_text(payload, len) : NULL;
        completions[completion_count].thread = pthread_self();
        completion_count++;
    }
    pthread_cond_broadcast(&completions_grew);
    pthread_mutex_unlock(&completions_lock);
    P(free_buffer)(payload, len);
}

static int completed(void) {
    pthread_mutex_lock(&completions_lock);
    int n = completion_count;
    pthread_mutex_unlock(&completions_lock);
    return n;
}

/* Generous: under a sanitizer on a loaded machine 80 synced writes can take
 * a minute or more; a lost completion still fails, only later. */
static void wait_for_completions(int n) {
    struct timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += 300;
    pthread_mutex_lock(&completions_lock);
    while (completion_count < n && pthread_cond_timedwait(&completions_grew, &completions_lock, &deadline) == 0) {
    }
    pthread_mutex_unlock(&completions_lock);
    CHECK(completed() >= n);
}

static void reset_completions(void) {
    pthread_mutex_lock(&completions_lock);
    for (int i = 0; i < completion_count; i++) free(completions[i].payload);
    completion_count = 0;
    pthread_mutex_unlock(&completions_lock);
}

#endif
