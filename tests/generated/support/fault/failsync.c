// Preloaded into a test process to make one write, sync or truncation of a
// chosen file fail with EIO, as a failing drive would, to kill the process
// at its first write to a chosen file, to hold it there while another
// process looks at its files, to record every change to the files under a
// directory, or to make every sync slow. Inert until armed:
// BRINTDB_FAIL_WRITE (write, pwrite), BRINTDB_FAIL_SYNC (fsync, fdatasync,
// syncfs of a descriptor whose path holds it),
// BRINTDB_FAIL_TRUNCATE (ftruncate), BRINTDB_KILL_AT_WRITE or
// BRINTDB_PAUSE_AT_WRITE (write, pwrite) holds a part of the file's path;
// each arming springs on the first such call on a matching file only, or,
// with BRINTDB_FAIL_SYNC_SKIP=N (BRINTDB_KILL_AT_WRITE_SKIP=N for the kill),
// on the one after the first N.
//
// The pause: before the write is made, the file BRINTDB_PAUSE_FLAG names is
// created, and the write waits until something else removes it.
//
// The recorder: with BRINTDB_RECORD_IO naming a log file and
// BRINTDB_RECORD_UNDER a path prefix, every write, truncation, sync, rename
// and unlink of a file under the prefix that succeeded is appended to the
// log, in call order, as one record: a kind byte, then for each path a u32
// length and its bytes, then the kind's numbers (u64, native order):
//   'W' path offset length data   a write of `length` bytes at `offset`
//   'T' path length               a truncation (or an open with O_TRUNC, 0)
//   'S' path                      fsync or fdatasync of a regular file
//   'D' path                      fsync or fdatasync of a directory
//   'F' path                      syncfs through a descriptor of the path
//   'R' from to                   a rename ('X': an exchange of the two)
//   'U' path                      an unlink (relative to a directory's
//                                 descriptor too, as remove_dir_all does)
// It keeps no model of the file system: the test replays the records to
// make crash images, whatever the write path's order of writes and syncs.
//
// The slow drive: with BRINTDB_SLOW_SYNC_MS=N every fsync, fdatasync,
// sync_file_range and syncfs first sleeps N milliseconds, as a shared disk
// under other processes' writes does, so that a test or a benchmark can see
// how many syncs a workload waits for.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <sys/stat.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <time.h>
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
static struct trap kill_trap = {"BRINTDB_KILL_AT_WRITE", "BRINTDB_KILL_AT_WRITE_SKIP", "", 0, 0};
static struct trap write_trap = {"BRINTDB_FAIL_WRITE", NULL, "", 0, 0};
static struct trap pause_trap = {"BRINTDB_PAUSE_AT_WRITE", NULL, "", 0, 0};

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

// At a write the pause is armed for: says so by creating the flag file,
// then waits for its removal. errno is left as it was.
static void pause_if_armed(int fd) {
    int saved = errno;
    const char* flag = getenv("BRINTDB_PAUSE_FLAG");
    if (springs(&pause_trap, fd) && flag && *flag) {
        int (*real_open)(const char*, int, ...) = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, "open");
        int made = real_open(flag, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (made < 0) abort();
        close(made);
        while (access(flag, F_OK) == 0) usleep(1000);
    }
    errno = saved;
}

static pthread_mutex_t record_lock = PTHREAD_MUTEX_INITIALIZER;
static int record_fd = -1;

static ssize_t real_write(int fd, const void* buf, size_t count) {
    return ((ssize_t (*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write"))(fd, buf, count);
}

// The absolute path of `path` (relative ones against the working directory).
static void absolute(const char* path, char* out, size_t size) {
    if (path[0] == '/') {
        snprintf(out, size, "%s", path);
        return;
    }
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) cwd[0] = 0;
    snprintf(out, size, "%s/%s", cwd, path);
}

static int fd_path(int fd, char* out, size_t size) {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, out, size - 1);
    if (n < 0) return 0;
    out[n] = 0;
    return 1;
}

static int recorded(const char* path) {
    const char* log = getenv("BRINTDB_RECORD_IO");
    const char* under = getenv("BRINTDB_RECORD_UNDER");
    return log && *log && under && *under && strncmp(path, under, strlen(under)) == 0;
}

static void put(const void* bytes, size_t n) {
    const char* at = bytes;
    while (n > 0) {
        ssize_t w = real_write(record_fd, at, n);
        if (w <= 0) abort();
        at += w;
        n -= (size_t)w;
    }
}

static void put_path(const char* path) {
    uint32_t n = (uint32_t)strlen(path);
    put(&n, sizeof n);
    put(path, n);
}

static void put_u64(uint64_t v) { put(&v, sizeof v); }

// Starts a record under the lock; `end_record` releases it.
static int begin_record(char kind) {
    pthread_mutex_lock(&record_lock);
    if (record_fd < 0) {
        int (*real_open)(const char*, int, ...) = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, "open");
        record_fd = real_open(getenv("BRINTDB_RECORD_IO"), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (record_fd < 0) abort();
    }
    put(&kind, 1);
    return 1;
}

static void end_record(void) { pthread_mutex_unlock(&record_lock); }

static void record_write(int fd, const void* buf, ssize_t done, off_t offset) {
    char path[4096];
    if (done < 0 || !fd_path(fd, path, sizeof path) || !recorded(path)) return;
    begin_record('W');
    put_path(path);
    put_u64((uint64_t)offset);
    put_u64((uint64_t)done);
    put(buf, (size_t)done);
    end_record();
}

static void record_fd_op(char kind, int fd, int64_t length) {
    char path[4096];
    struct stat st;
    if (!fd_path(fd, path, sizeof path) || !recorded(path)) return;
    if (kind == 'S') {
        if (fstat(fd, &st) != 0) return;
        if (S_ISDIR(st.st_mode)) kind = 'D';
        else if (!S_ISREG(st.st_mode)) return;
    }
    begin_record(kind);
    put_path(path);
    if (kind == 'T') put_u64((uint64_t)length);
    end_record();
}

static void record_paths(char kind, const char* a, const char* b) {
    char pa[4096], pb[4096];
    absolute(a, pa, sizeof pa);
    if (b) absolute(b, pb, sizeof pb);
    if (!recorded(pa) && !(b && recorded(pb))) return;
    begin_record(kind);
    put_path(pa);
    if (kind == 'T') put_u64(0);
    if (b) put_path(pb);
    end_record();
}

// Sleeps BRINTDB_SLOW_SYNC_MS milliseconds, if set; errno is left as it was.
static void slow_sync(void) {
    const char* ms = getenv("BRINTDB_SLOW_SYNC_MS");
    if (!ms || !*ms) return;
    int saved = errno;
    long n = atol(ms);
    struct timespec left = {n / 1000, (n % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
    errno = saved;
}

int sync_file_range(int fd, off64_t offset, off64_t nbytes, unsigned int flags) {
    slow_sync();
    return ((int (*)(int, off64_t, off64_t, unsigned int))dlsym(RTLD_NEXT, "sync_file_range"))(fd, offset, nbytes, flags);
}

int fsync(int fd) {
    slow_sync();
    if (springs(&sync_trap, fd)) return -1;
    int r = ((int (*)(int))dlsym(RTLD_NEXT, "fsync"))(fd);
    if (r == 0) record_fd_op('S', fd, 0);
    return r;
}

int fdatasync(int fd) {
    slow_sync();
    if (springs(&sync_trap, fd)) return -1;
    int r = ((int (*)(int))dlsym(RTLD_NEXT, "fdatasync"))(fd);
    if (r == 0) record_fd_op('S', fd, 0);
    return r;
}

int syncfs(int fd) {
    slow_sync();
    if (springs(&sync_trap, fd)) return -1;
    int r = ((int (*)(int))dlsym(RTLD_NEXT, "syncfs"))(fd);
    if (r == 0) record_fd_op('F', fd, 0);
    return r;
}

int ftruncate(int fd, off_t length) {
    if (springs(&truncate_trap, fd)) return -1;
    int r = ((int (*)(int, off_t))dlsym(RTLD_NEXT, "ftruncate"))(fd, length);
    if (r == 0) record_fd_op('T', fd, length);
    return r;
}

int ftruncate64(int fd, off64_t length) {
    if (springs(&truncate_trap, fd)) return -1;
    int r = ((int (*)(int, off64_t))dlsym(RTLD_NEXT, "ftruncate64"))(fd, length);
    if (r == 0) record_fd_op('T', fd, length);
    return r;
}

ssize_t write(int fd, const void* buf, size_t count) {
    pause_if_armed(fd);
    if (springs(&kill_trap, fd)) raise(SIGKILL);
    if (springs(&write_trap, fd)) return -1;
    off_t at = lseek(fd, 0, SEEK_CUR);
    if (at >= 0 && (fcntl(fd, F_GETFL) & O_APPEND)) at = lseek(fd, 0, SEEK_END);
    ssize_t done = real_write(fd, buf, count);
    if (at >= 0) record_write(fd, buf, done, at);
    return done;
}

ssize_t pwrite(int fd, const void* buf, size_t count, off_t offset) {
    pause_if_armed(fd);
    if (springs(&kill_trap, fd)) raise(SIGKILL);
    if (springs(&write_trap, fd)) return -1;
    ssize_t done = ((ssize_t (*)(int, const void*, size_t, off_t))dlsym(RTLD_NEXT, "pwrite"))(fd, buf, count, offset);
    record_write(fd, buf, done, offset);
    return done;
}

ssize_t pwrite64(int fd, const void* buf, size_t count, off64_t offset) {
    pause_if_armed(fd);
    if (springs(&kill_trap, fd)) raise(SIGKILL);
    if (springs(&write_trap, fd)) return -1;
    ssize_t done = ((ssize_t (*)(int, const void*, size_t, off64_t))dlsym(RTLD_NEXT, "pwrite64"))(fd, buf, count, offset);
    record_write(fd, buf, done, offset);
    return done;
}

int rename(const char* from, const char* to) {
    int r = ((int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename"))(from, to);
    if (r == 0) record_paths('R', from, to);
    return r;
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) {
    int r = ((int (*)(int, const char*, int, const char*, unsigned int))dlsym(RTLD_NEXT, "renameat2"))(
        from_dir, from, to_dir, to, flags);
    // Only paths relative to the working directory or absolute are named right.
    if (r == 0 && from_dir == AT_FDCWD && to_dir == AT_FDCWD) record_paths(flags & RENAME_EXCHANGE ? 'X' : 'R', from, to);
    return r;
}

int unlink(const char* path) {
    int r = ((int (*)(const char*))dlsym(RTLD_NEXT, "unlink"))(path);
    if (r == 0) record_paths('U', path, NULL);
    return r;
}

int unlinkat(int dir, const char* path, int flags) {
    // The directory's path first: once the entry is gone nothing names it.
    char full[8192];
    full[0] = 0;
    if (dir != AT_FDCWD && path[0] != '/') {
        char base[4096];
        if (fd_path(dir, base, sizeof base)) snprintf(full, sizeof full, "%s/%s", base, path);
    }
    int r = ((int (*)(int, const char*, int))dlsym(RTLD_NEXT, "unlinkat"))(dir, path, flags);
    if (r != 0 || (flags & AT_REMOVEDIR)) return r;
    // remove_dir_all unlinks relative to the directories it opens.
    if (dir == AT_FDCWD || path[0] == '/') record_paths('U', path, NULL);
    else if (full[0]) record_paths('U', full, NULL);
    return r;
}

// An open that empties the file is a truncation to 0.
static int opened(int fd, const char* path, int flags) {
    if (fd >= 0 && (flags & O_TRUNC)) record_paths('T', path, NULL);
    return fd;
}

// The open variants, each passing on the mode only when there is one.
#define RECORDED_OPEN(name)                                                                                  \
    int name(const char* path, int flags, ...) {                                                             \
        va_list ap;                                                                                          \
        va_start(ap, flags);                                                                                 \
        mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(ap, mode_t) : 0;                              \
        va_end(ap);                                                                                          \
        return opened(((int (*)(const char*, int, ...))dlsym(RTLD_NEXT, #name))(path, flags, mode), path, flags); \
    }

RECORDED_OPEN(open)
RECORDED_OPEN(open64)
