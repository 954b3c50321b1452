// Preloaded into a test process to make one sync or one truncation of a
// chosen file fail with EIO, as a failing drive would. Inert until armed:
// BRINTDB_FAIL_SYNC (fsync, fdatasync) or BRINTDB_FAIL_TRUNCATE (ftruncate)
// holds a part of the file's path; each arming fails the first such call on
// a matching file and no other.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

struct trap {
    const char* var;
    char armed[4096];
    int spent;
};

static struct trap sync_trap = {"BRINTDB_FAIL_SYNC", "", 0};
static struct trap truncate_trap = {"BRINTDB_FAIL_TRUNCATE", "", 0};

static int springs(struct trap* t, int fd) {
    const char* want = getenv(t->var);
    if (!want || !*want) {
        t->armed[0] = 0;
        return 0;
    }
    if (strcmp(want, t->armed) != 0) {
        snprintf(t->armed, sizeof t->armed, "%s", want);
        t->spent = 0;
    }
    if (t->spent) return 0;
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, sizeof path - 1);
    if (n < 0) return 0;
    path[n] = 0;
    if (!strstr(path, want)) return 0;
    t->spent = 1;
    errno = EIO;
    return 1;
}

int fsync(int fd) {
    if (springs(&sync_trap, fd)) return -1;
    return ((int (*)(int))dlsym(RTLD_NEXT, "fsync"))(fd);
}

int fdatasync(int fd) {
    if (springs(&sync_trap, fd)) return -1;
    return ((int (*)(int))dlsym(RTLD_NEXT, "fdatasync"))(fd);
}

int ftruncate(int fd, off_t length) {
    if (springs(&truncate_trap, fd)) return -1;
    return ((int (*)(int, off_t))dlsym(RTLD_NEXT, "ftruncate"))(fd, length);
}

int ftruncate64(int fd, off64_t length) {
    if (springs(&truncate_trap, fd)) return -1;
    return ((int (*)(int, off64_t))dlsym(RTLD_NEXT, "ftruncate64"))(fd, length);
}
