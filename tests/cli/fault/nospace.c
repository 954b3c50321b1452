// Preloaded into `brintdb` to make the disk look full for one file: once
// BRINTDB_NOSPACE_FOR holds a part of a file's path, the first write to a
// matching file stores half its bytes and the next fails with ENOSPC, as a
// file system that runs out of room part-way does. Inert when unset.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

static int matches(int fd) {
    const char* want = getenv("BRINTDB_NOSPACE_FOR");
    if (!want || !*want) return 0;
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, sizeof path - 1);
    if (n < 0) return 0;
    path[n] = 0;
    return strstr(path, want) != NULL;
}

ssize_t write(int fd, const void* buffer, size_t count) {
    static ssize_t (*real)(int, const void*, size_t);
    static int stored;
    if (!real) real = (ssize_t (*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
    if (!matches(fd)) return real(fd, buffer, count);
    if (!stored && count > 1) {
        stored = 1;
        return real(fd, buffer, count / 2);
    }
    errno = ENOSPC;
    return -1;
}
