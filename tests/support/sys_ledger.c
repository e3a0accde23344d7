/* SPDX-License-Identifier: MIT */
#include "sys_ledger.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

/* The names the linker's --wrap gives the real functions and their
 * stand-ins. */
/* NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp) */
int __real_open(const char *path, int flags, ...);
ssize_t __real_write(int fd, const void *bytes, size_t n);
int __real_fsync(int fd);
int __real_fchmod(int fd, mode_t mode);
int __real_close(int fd);
int __real_rename(const char *from, const char *to);
int __wrap_open(const char *path, int flags, ...);
ssize_t __wrap_write(int fd, const void *bytes, size_t n);
int __wrap_fsync(int fd);
int __wrap_fchmod(int fd, mode_t mode);
int __wrap_close(int fd);
int __wrap_rename(const char *from, const char *to);
/* NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp) */

static const char *const names[] = {"open", "write", "fsync", "fchmod", "close", "rename"};
/* The wrappers pass literal indices into this list (open 0, write 1, up to rename 5), so its order
   must match theirs. */
enum { KINDS = sizeof names / sizeof names[0] };

static long calls[KINDS];
/* -1 equals no kind, so nothing fails until a name is armed. */
static int fail_kind = -1;
static long fail_n;
static long fail_last;
static int fail_errno;
/* Calls are numbered from 1, so 0 here matches no write. */
static long write_nothing;
static int short_writes;

enum { KEPT = 256, PATH_KEPT = 1024 };
static long open_modes[KEPT];
static char open_paths[KEPT][PATH_KEPT];

static int kind_of(const char *name)
{
    for (int k = 0; k < KINDS; k++) {
        if (strcmp(names[k], name) == 0) {
            return k;
        }
    }
    return -1;
}

void sys_reset(void)
{
    memset(calls, 0, sizeof calls);
    fail_kind = -1;
    write_nothing = 0;
    short_writes = 0;
}

void sys_fail_from(const char *name, long n, long count, int error)
{
    /* Only one failure is armed at a time: a second call replaces the first, and an unknown name
       gives -1, which disarms. */
    fail_kind = kind_of(name);
    fail_n = n;
    /* The range is inclusive: n 3 with count 2 fails calls 3 and 4. */
    fail_last = n + count - 1;
    fail_errno = error;
}

void sys_fail(const char *name, long n, int error)
{
    sys_fail_from(name, n, 1, error);
}

void sys_write_nothing(long n)
{
    write_nothing = n;
}

void sys_short_writes(int on)
{
    short_writes = on;
}

static int kept(long n)
{
    /* The bound on calls[0] hides entries from before the last reset, which clears the counts but
       not the arrays. */
    return n >= 1 && n <= calls[0] && n <= KEPT;
}

long sys_open_mode(long n)
{
    return kept(n) ? open_modes[n - 1] : -1;
}

const char *sys_open_path(long n)
{
    return kept(n) ? open_paths[n - 1] : NULL;
}

long sys_calls(const char *name)
{
    const int k = kind_of(name);
    return k < 0 ? -1 : calls[k];
}

/* Counts a call of kind k; nonzero when it is to fail (errno is then set). */
static int failing(int k)
{
    /* Counted before the test, so the first call is number 1 and failed calls count too. */
    calls[k]++;
    if (k == fail_kind && calls[k] >= fail_n && calls[k] <= fail_last) {
        errno = fail_errno;
        return 1;
    }
    return 0;
}

int __wrap_open(const char *path, int flags, ...)
{
    mode_t mode = 0;
    /* The caller passes a mode only with O_CREAT; reading one otherwise would be undefined. */
    if ((flags & O_CREAT) != 0) {
        va_list args;
        va_start(args, flags);
        mode = (mode_t)va_arg(args, int);
        va_end(args);
    }
    /* Must come before the recording below: it advances calls[0], so the first open lands in
       element 0. An open made to fail is recorded as well. */
    const int fails = failing(0);
    if (calls[0] <= KEPT) {
        open_modes[calls[0] - 1] = (flags & O_CREAT) != 0 ? (long)mode : -1;
        strncpy(open_paths[calls[0] - 1], path, PATH_KEPT - 1);
        /* strncpy writes no terminator when the path fills the space. */
        open_paths[calls[0] - 1][PATH_KEPT - 1] = '\0';
    }
    return fails ? -1 : __real_open(path, flags, mode);
}

ssize_t __wrap_write(int fd, const void *bytes, size_t n)
{
    if (failing(1)) {
        return -1;
    }
    /* An armed failure of the same call wins over this. */
    if (calls[1] == write_nothing) {
        return 0;
    }
    if (short_writes && n > 0) {
        /* Parity follows the count since the reset. A caller retrying 10 bytes sees 5 written,
           EINTR, 2 written, EINTR, 1 written, and so on. */
        if (calls[1] % 2 == 0) {
            errno = EINTR;
            return -1;
        }
        n = n > 1 ? n / 2 : 1;
    }
    return __real_write(fd, bytes, n);
}

int __wrap_fsync(int fd)
{
    return failing(2) ? -1 : __real_fsync(fd);
}

int __wrap_fchmod(int fd, mode_t mode)
{
    return failing(3) ? -1 : __real_fchmod(fd, mode);
}

int __wrap_close(int fd)
{
    /* A close that fails has still closed the file, as on Linux. */
    if (failing(4)) {
        /* The real close may overwrite the errno that failing() set. */
        const int error = errno;
        __real_close(fd);
        errno = error;
        return -1;
    }
    return __real_close(fd);
}

int __wrap_rename(const char *from, const char *to)
{
    /* A failure skips the real call, so both paths stay as they were. */
    return failing(5) ? -1 : __real_rename(from, to);
}
