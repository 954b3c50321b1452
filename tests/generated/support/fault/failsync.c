// Preloaded into a test process to make one write, sync or truncation of a
// chosen file fail with EIO, as a failing drive would, or to kill the
// process at its first write to a chosen file. Inert until armed:
// BRINTDB_FAIL_WRITE (write, pwrite), BRINTDB_FAIL_SYNC (fsync, fdatasync),
// BRINTDB_FAIL_TRUNCATE (ftruncate) or BRINTDB_KILL_AT_WRITE (write, pwrite)
// holds a part of the file's path; each arming springs on the first such
// call on a matching file only, or, with BRINTDB_FAIL_SYNC_SKIP=N, on the
// one after the first N.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

struct trap {
    const char* var;
    const char* skip_var;
    char armed[4096];
    int spent;
    int skip;
};

static struct trap sync_trap = {"BRINTDB_FAIL_SYNC", "BRINTDB_FAIL_SYNC_SKIP", "", 0, 0};
static struct trap truncate_trap = {"BRINTDB_FAIL_TRUNCATE", NULL, "", 0, 0};
static struct trap kill_trap = {"BRINTDB_KILL_AT_WRITE", NULL, "", 0, 0};
static struct trap write_trap = {"BRINTDB_FAIL_WRITE", NULL, "", 0, 0};

static int springs(struct trap* t, int fd) {
    const char* want = getenv(t->var);
    if (!want || !*want) {
        t->armed[0] = 0;
        return 0;
    }
    const char* skip = t->skip_var ? getenv(t->skip_var) : NULL;
    char key[4096];
    snprintf(key, sizeof key, "%s#%s", want, skip ? skip : "");
    if (strcmp(key, t->armed) != 0) {
        snprintf(t->armed, sizeof t->armed, "%s", key);
        t->spent = 0;
        t->skip = skip ? atoi(skip) : 0;
    }
    if (t->spent) return 0;
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, sizeof path - 1);
    if (n < 0) return 0;
    path[n] = 0;
    if (!strstr(path, want)) return 0;
    if (t->skip > 0) {
        t->skip--;
        return 0;
    }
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

ssize_t write(int fd, const void* buf, size_t count) {
    if (springs(&kill_trap, fd)) raise(SIGKILL);
    if (springs(&write_trap, fd)) return -1;
    return ((ssize_t (*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write"))(fd, buf, count);
}

ssize_t pwrite(int fd, const void* buf, size_t count, off_t offset) {
    if (springs(&kill_trap, fd)) raise(SIGKILL);
    if (springs(&write_trap, fd)) return -1;
    return ((ssize_t (*)(int, const void*, size_t, off_t))dlsym(RTLD_NEXT, "pwrite"))(fd, buf, count, offset);
}

ssize_t pwrite64(int fd, const void* buf, size_t count, off64_t offset) {
    if (springs(&kill_trap, fd)) raise(SIGKILL);
    if (springs(&write_trap, fd)) return -1;
    return ((ssize_t (*)(int, const void*, size_t, off64_t))dlsym(RTLD_NEXT, "pwrite64"))(fd, buf, count, offset);
}
