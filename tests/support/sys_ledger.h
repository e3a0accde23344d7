/* SPDX-License-Identifier: MIT */
/*
 * System-call ledger for tests of saves by path: the test binary is linked
 * with -Wl,--wrap=open,--wrap=write,--wrap=fsync,--wrap=fchmod,--wrap=close,
 * --wrap=rename, so every one of these calls made by the code linked into it
 * (the store compiled in) passes through here.  The C library's own calls
 * (stdio's) do not.  The ledger counts each kind of call, keeps what each
 * open was given, and can make chosen calls fail with a chosen errno, a
 * chosen write return 0, or every write short.
 */
#ifndef KVS_TESTS_SYS_LEDGER_H
#define KVS_TESTS_SYS_LEDGER_H

#ifdef __cplusplus
extern "C" {
#endif

/* Clears the counts, disarms any failure and ends short writes. */
void sys_reset(void);

/* Arms failure of the nth call (n >= 1) of the named function ("open",
 * "write", "fsync", "fchmod", "close" or "rename"), counted from the last
 * reset: it returns -1 with errno set to error, and does nothing else. */
void sys_fail(const char *name, long n, int error);

/* As sys_fail, for count calls in a row from the nth. */
void sys_fail_from(const char *name, long n, long count, int error);

/* Makes the nth write call (n >= 1) return 0 without writing anything or
 * setting errno, as a write may when it can put no byte on the device. */
void sys_write_nothing(long n);

/* With on set, each write passes on at most half its bytes (at least one),
 * and every other write first fails once with EINTR. */
void sys_short_writes(int on);

/* Calls of the named function since the last reset, a failed one included. */
long sys_calls(const char *name);

/* The mode the nth open call (n >= 1) since the last reset was given, or
 * -1 when it had no O_CREAT or n is past what the ledger keeps (at least
 * 256 calls). */
long sys_open_mode(long n);

/* The path the nth open call was given (its first 1023 bytes), or NULL
 * past what the ledger keeps; valid until the next reset. */
const char *sys_open_path(long n);

#ifdef __cplusplus
}
#endif

#endif
