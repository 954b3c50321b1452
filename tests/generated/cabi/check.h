/* Small helpers shared by the C programs that drive a generated library. */
#ifndef CABI_CHECK_H
#define CABI_CHECK_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Failed checks print their location and add to this counter rather than stopping the run, so one
   run can report several failures. The counter is static and unlocked: each including unit has its
   own, and threads tally separately until joined. */
static int cabi_failures = 0;

#define CHECK(cond)                                                               \
    do {                                                                          \
        if (!(cond)) {                                                            \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            cabi_failures++;                                                      \
        }                                                                         \
    } while (0)

/* Expands to two arguments, pointer and length without the NUL, and evaluates `text` twice. */
#define S(text) ((const uint8_t*)(text)), strlen(text)

/* A library buffer as a NUL-terminated copy, so it can be compared. */
static char* cabi_text(const uint8_t* data, size_t len) {
    char* copy = malloc(len + 1);
    if (!copy) abort();
    /* An empty buffer may come as NULL, which memcpy must not be given. */
    if (len) memcpy(copy, data, len);
    copy[len] = '\0';
    return copy;
}

static int cabi_contains(const char* haystack, const char* needle) {
    return haystack != NULL && strstr(haystack, needle) != NULL;
}

static int cabi_count(const char* haystack, const char* needle) {
    int n = 0;
    const char* at = haystack;
    while (at && (at = strstr(at, needle)) != NULL) {
        n++;
        /* Skips the whole match, so overlaps are not counted: "aa" in "aaaa" gives 2. The needle
           must be non-empty for the scan to advance. */
        at += strlen(needle);
    }
    return n;
}

#endif
