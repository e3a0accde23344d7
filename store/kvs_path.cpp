// SPDX-License-Identifier: MIT
// Saving a table over a file by path, so that the path names the whole old
// table or the whole new one at every moment, a crash or a kill included:
// the table goes to a new file beside the old one, which is synced to the
// device before it is renamed over the old one, and the folder is synced
// after the rename so that the rename itself is on the device.  A save that
// fails removes its file and leaves the old one as it was.
//
// The new file is named after the path, with ".kvs-tmp-" and six letters
// or digits after it (the path's last part cut short where the whole would
// be too long a name), and is made with O_EXCL (CREATE_NEW), so two savers
// of one path never write the same file.  A process killed while saving
// leaves it behind; nothing else does.  Only a regular file, or nothing,
// is replaced: a save never puts a file where a folder, a FIFO or a device
// was.
#include "kvs_hash.h"

#include "file_io.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#endif

namespace {

const char temp_mark[] = ".kvs-tmp-";
const size_t suffix_len = 6;
const char name_chars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
const int name_tries = 100;

// splitmix64's finaliser: every bit of x stirs every bit of the result.
uint64_t mix(uint64_t x)
{
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

// Writes the six characters of a temporary name taken from bits at at.
void put_suffix(char *at, uint64_t bits)
{
    const uint64_t base = sizeof name_chars - 1;
    for (size_t i = 0; i < suffix_len; i++, bits /= base) {
        at[i] = name_chars[bits % base];
    }
}

} // namespace

#ifndef _WIN32
namespace {

// A save in progress: the folder, the new file and its name, and the
// permission bits of the file it replaces, if any.
struct Save {
    int folder = -1;
    int fd = -1;
    char *temp = nullptr; // path, then temp_mark and the suffix
    size_t path_len = 0;
    bool replacing = false;
    mode_t old_mode = 0;
};

// Opens the folder path is in, so that it can be synced after the rename;
// it is opened first, so a missing folder fails before anything is made.
// The folder's name is written into s->temp for the while.
bool open_folder(Save *s, const char *path)
{
    std::memcpy(s->temp, path, s->path_len + 1);
    const char *slash = std::strrchr(s->temp, '/');
    if (slash == nullptr) {
        s->temp[0] = '.';
        s->temp[1] = '\0';
    } else {
        s->temp[slash == s->temp ? 1 : slash - s->temp] = '\0';
    }
    s->folder = open(s->temp, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return s->folder != -1;
}

// How many bytes of path's last part, of name_len bytes, come before
// temp_mark in the new file's name so that the name has at most max
// bytes: all of them when they fit, else as many as leave room for the
// mark and the suffix, cut back (by three bytes at most) so that no UTF-8
// character is split.  A file system that checks its names' encoding
// would refuse half a character.
size_t kept_of_name(const char *name, size_t name_len, long max)
{
    const size_t added = sizeof temp_mark - 1 + suffix_len;
    if (max < 0 || name_len + added <= static_cast<size_t>(max)) {
        return name_len;
    }
    size_t kept = static_cast<size_t>(max) > added ? static_cast<size_t>(max) - added : 0;
    for (int i = 0; i < 3 && kept > 0 && (static_cast<unsigned char>(name[kept]) & 0xC0) == 0x80;
         i++) {
        kept--;
    }
    return kept;
}

// Writes the new file's name into s->temp but for its suffix, and gives
// where the suffix goes: path then temp_mark, with path's last part cut
// where the whole would pass the longest name the folder takes.
char *put_temp_name(Save *s, const char *path)
{
    const char *slash = std::strrchr(path, '/');
    const size_t folder_len = slash == nullptr ? 0 : static_cast<size_t>(slash - path) + 1;
    const size_t kept = kept_of_name(path + folder_len, s->path_len - folder_len,
                                     fpathconf(s->folder, _PC_NAME_MAX));
    std::memcpy(s->temp, path, folder_len + kept);
    std::memcpy(s->temp + folder_len + kept, temp_mark, sizeof temp_mark - 1);
    char *suffix = s->temp + folder_len + kept + sizeof temp_mark - 1;
    suffix[suffix_len] = '\0';
    return suffix;
}

// Makes the new file beside path, with a name no file has.  It is never
// more open than the file it becomes: one that replaces a file is made
// 0600, readable by the saver alone, until write_and_rename gives it the
// old file's bits, before any byte is in it; a new one gets the bits
// fopen(path, "wb") would give path, 0666 less the umask, its final ones.
bool open_temp(Save *s, const char *path)
{
    char *suffix = put_temp_name(s, path);
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const uint64_t seed = static_cast<uint64_t>(now.tv_sec) * 1000000000U +
                          static_cast<uint64_t>(now.tv_nsec) +
                          (static_cast<uint64_t>(getpid()) << 40);
    for (int i = 0; i < name_tries; i++) {
        put_suffix(suffix, mix(seed + static_cast<uint64_t>(i)));
        s->fd = open(s->temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, s->replacing ? 0600 : 0666);
        if (s->fd != -1 || errno != EEXIST) {
            break;
        }
    }
    return s->fd != -1;
}

// Looks at what path names now, a symbolic link followed: 0 when it is
// nothing yet or a regular file, whose permission bits the new file is to
// keep; -1 when it is anything else (a folder, a FIFO, a device, a
// socket), which a save never replaces; -2 when stat fails otherwise.
int32_t look_at_target(Save *s, const char *path)
{
    struct stat old {};
    if (stat(path, &old) != 0) {
        return errno == ENOENT ? 0 : -2;
    }
    if (!S_ISREG(old.st_mode)) {
        return -1;
    }
    s->replacing = true;
    s->old_mode = old.st_mode & 07777;
    return 0;
}

// Gives the new file the replaced file's bits, writes, syncs and closes
// it, and renames it over path.
bool write_and_rename(Save *s, const kvs_table *table, const char *path)
{
    if ((s->replacing && fchmod(s->fd, s->old_mode) != 0) ||
        kvs_internal::save_raw(table, s->fd) != 0 || fsync(s->fd) != 0) {
        return false;
    }
    const int fd = s->fd;
    s->fd = -1;
    return close(fd) == 0 && rename(s->temp, path) == 0;
}

// Undoes what a failed save made, errno kept as the failing call set it.
void undo(Save *s, bool made)
{
    const int error = errno;
    if (s->fd != -1) {
        close(s->fd);
    }
    if (made) {
        unlink(s->temp);
    }
    errno = error;
}

int32_t save_file(Save *s, const kvs_table *table, const char *path)
{
    const int32_t target = look_at_target(s, path);
    if (target != 0) {
        return target;
    }
    if (!open_folder(s, path) || !open_temp(s, path)) {
        return -2;
    }
    if (!write_and_rename(s, table, path)) {
        undo(s, true);
        return -2;
    }
    /* Only now is the new file in place; a failure here leaves it there,
     * whole, but not known to be on the device. */
    return fsync(s->folder) == 0 ? 0 : -2;
}

} // namespace

int32_t kvs_hash_save_file(const kvs_table *table, const char *path)
{
    if (!kvs_internal::is_ready(table) || path == nullptr) {
        return -1;
    }
    Save s;
    s.path_len = std::strlen(path);
    s.temp = static_cast<char *>(std::malloc(s.path_len + sizeof temp_mark + suffix_len + 2));
    if (s.temp == nullptr) {
        errno = ENOMEM;
        return -2;
    }
    const int32_t rc = save_file(&s, table, path);
    const int error = errno;
    if (s.folder != -1) {
        close(s.folder);
    }
    std::free(s.temp);
    errno = error;
    return rc;
}

bool kvs_internal::write_raw(RawFile f, const char *bytes, size_t n)
{
    while (n > 0) {
        const ssize_t done = write(f, bytes, n);
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done == 0) {
            /* No byte went and no error was told: going on could loop
             * for ever. */
            errno = EIO;
            return false;
        }
        if (done < 0) {
            return false;
        }
        bytes += done;
        n -= static_cast<size_t>(done);
    }
    return true;
}
#endif

#ifdef _WIN32
namespace {

// path as the wide text fopen would read it (the ANSI code page), with
// room for extra more characters; NULL when memory runs out or path is not
// text of that code page.
wchar_t *widen(const char *path, size_t extra, size_t *len)
{
    const int n = MultiByteToWideChar(CP_ACP, 0, path, -1, nullptr, 0);
    if (n <= 0) {
        return nullptr;
    }
    auto *wide =
        static_cast<wchar_t *>(std::malloc((static_cast<size_t>(n) + extra) * sizeof(wchar_t)));
    if (wide == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    MultiByteToWideChar(CP_ACP, 0, path, -1, wide, n);
    *len = static_cast<size_t>(n) - 1;
    return wide;
}

// Makes the new file beside path, with a name no file has; its name is
// written after the path_len characters of path in temp.
HANDLE open_temp(wchar_t *temp, size_t path_len)
{
    wchar_t *suffix = temp + path_len;
    for (const char *m = temp_mark; *m != '\0'; m++) {
        *suffix++ = static_cast<wchar_t>(*m);
    }
    suffix[suffix_len] = L'\0';
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    const uint64_t seed =
        static_cast<uint64_t>(now.QuadPart) + (static_cast<uint64_t>(GetCurrentProcessId()) << 40);
    HANDLE h = INVALID_HANDLE_VALUE;
    for (int i = 0; i < name_tries && h == INVALID_HANDLE_VALUE; i++) {
        char chars[suffix_len];
        put_suffix(chars, mix(seed + static_cast<uint64_t>(i)));
        for (size_t k = 0; k < suffix_len; k++) {
            suffix[k] = static_cast<wchar_t>(chars[k]);
        }
        h = CreateFileW(temp, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                        nullptr);
        if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) {
            break;
        }
    }
    return h;
}

// Looks at what path names now, a symbolic link followed: 0 when it is
// nothing yet or a file that may be replaced; -1 when it is not a file on
// a disk (a folder, a device such as NUL, a pipe), which a save never
// replaces; -2 when it cannot be looked at, or is a read-only file, which
// Windows does not let MoveFileExW replace and Wine does (dropping its
// read-only attribute): refused alike on both, with ERROR_ACCESS_DENIED.
int32_t look_at_target(const wchar_t *path)
{
    HANDLE h = CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? 0 : -2;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool disk = GetFileType(h) == FILE_TYPE_DISK;
    const bool known = GetFileInformationByHandle(h, &info) != 0;
    const DWORD error = GetLastError();
    CloseHandle(h);
    SetLastError(error);
    if (!disk || (known && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)) {
        return -1;
    }
    if (!known) {
        return -2;
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return -2;
    }
    return 0;
}

// Writes the new file, flushes it to the device and replaces path with it;
// on failure removes it, the Windows error kept.
int32_t save_over(const kvs_table *table, const wchar_t *path, wchar_t *temp, size_t path_len)
{
    const int32_t target = look_at_target(path);
    if (target != 0) {
        return target;
    }
    HANDLE h = open_temp(temp, path_len);
    if (h == INVALID_HANDLE_VALUE) {
        return -2;
    }
    bool ok = kvs_internal::save_raw(table, h) == 0 && FlushFileBuffers(h) != 0;
    ok = CloseHandle(h) != 0 && ok;
    ok = ok && MoveFileExW(temp, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    if (!ok) {
        const DWORD error = GetLastError();
        DeleteFileW(temp);
        SetLastError(error);
    }
    return ok ? 0 : -2;
}

} // namespace

int32_t kvs_hash_save_file(const kvs_table *table, const char *path)
{
    if (!kvs_internal::is_ready(table) || path == nullptr) {
        return -1;
    }
    size_t len = 0;
    wchar_t *temp = widen(path, sizeof temp_mark + suffix_len, &len);
    if (temp == nullptr) {
        return -2;
    }
    wchar_t *target = widen(path, 0, &len);
    int32_t rc = -2;
    if (target != nullptr) {
        rc = save_over(table, target, temp, len);
    }
    const DWORD error = GetLastError();
    std::free(target);
    std::free(temp);
    SetLastError(error);
    return rc;
}

bool kvs_internal::write_raw(RawFile f, const char *bytes, size_t n)
{
    while (n > 0) {
        const DWORD step = n > 0x40000000U ? 0x40000000U : static_cast<DWORD>(n);
        DWORD done = 0;
        if (WriteFile(f, bytes, step, &done, nullptr) == 0) {
            return false;
        }
        bytes += done;
        n -= done;
    }
    return true;
}
#endif

int32_t kvs_hash_load_file(kvs_table *table, const char *path)
{
    if (!kvs_internal::is_ready(table) || path == nullptr) {
        return -1;
    }
    FILE *in = std::fopen(path, "rb");
    if (in == nullptr) {
        return -4;
    }
    const int32_t rc = kvs_internal::load_whole(table, in);
    /* Nothing was written: closing cannot lose data. */
    (void)std::fclose(in);
    return rc;
}
