// SPDX-License-Identifier: MIT
// Saves by path under failure: each system call of a save failed in turn
// (through the system-call ledger), short and interrupted writes, and a
// saver killed at random moments.  Whatever happens, the path names a whole
// table, the old one or the new, and a failed save leaves no file of its
// own.  POSIX only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kvs_hash.h"
#include "support/alloc_ledger.h"
#include "support/file_fixtures.h"
#include "support/sys_ledger.h"

namespace fs = std::filesystem;
using kvs_test::file_bytes;
using kvs_test::Folder;
using kvs_test::Table;

namespace {

// entries keys of the given prefix, each with a value of value_len bytes.
void fill(kvs_table *t, const std::string &prefix, int entries, size_t value_len, char c)
{
    for (int i = 0; i < entries; i++) {
        ASSERT_EQ(kvs_hash_put(t, (prefix + std::to_string(i)).c_str(),
                               std::string(value_len, c).c_str()),
                  0);
    }
}

// The descriptors the process holds open, counted before and after a
// failing save: one it leaves open is a leak.
int open_descriptors()
{
    int n = 0;
    for (int fd = 0; fd < 1024; fd++) {
        n += fcntl(fd, F_GETFD) != -1 ? 1 : 0;
    }
    return n;
}

// What a failed save leaves: the descriptors that were open before it,
// the file at path holding bytes, and no other file in the folder.
void expect_left(const Folder &folder, const std::string &path, const std::string &bytes,
                 int descriptors)
{
    EXPECT_EQ(open_descriptors(), descriptors) << "a descriptor left open";
    EXPECT_TRUE(file_bytes(path) == bytes) << "the file at path is not as it should be";
    EXPECT_EQ(folder.names(), std::vector<std::string>{fs::path(path).filename().string()});
}

struct FailingCall {
    const char *name;
    long n; // 0: the last call of the kind
    int error;
};

// Every call a save makes, failed in turn: the folder's open and the new
// file's, the permission bits, every write, the file's sync, its close and
// the rename give -2 with their errno, the old file byte for byte as it
// was, no other file and no descriptor left open.  The folder's sync
// comes after the rename: it gives -2 with the new file whole in place.
TEST(SaveFileFailing, EachCallInTurnGivesMinus2AndKeepsTheOldFile)
{
    Folder folder;
    const std::string path = folder.path("table.kvs");
    Table old;
    fill(&old.t, "old", 50, 10, 'o');
    Table t;
    fill(&t.t, "key", 2000, 20, 'v');
    fill(&t.t, "long", 2, 30000, 'l');
    ASSERT_EQ(kvs_hash_save_file(&old.t, path.c_str()), 0);
    const std::string old_bytes = file_bytes(path);

    sys_reset();
    ASSERT_EQ(kvs_hash_save_file(&t.t, path.c_str()), 0);
    const std::string new_bytes = file_bytes(path);
    const long writes = sys_calls("write");
    ASSERT_EQ(sys_calls("open"), 2) << "the wraps see the store's calls";
    ASSERT_GT(writes, 10);
    ASSERT_EQ(sys_calls("fsync"), 2);

    std::vector<FailingCall> calls = {{"open", 1, EACCES},  {"open", 2, EROFS},
                                      {"fchmod", 1, EPERM}, {"fsync", 1, EIO},
                                      {"close", 1, EIO},    {"rename", 1, EXDEV}};
    for (long n = 1; n <= writes; n++) {
        calls.push_back({"write", n, n % 2 == 0 ? ENOSPC : EDQUOT});
    }
    for (const FailingCall &call : calls) {
        SCOPED_TRACE(std::string(call.name) + " " + std::to_string(call.n));
        ASSERT_EQ(kvs_hash_save_file(&old.t, path.c_str()), 0);
        const int descriptors = open_descriptors();
        sys_reset();
        sys_fail(call.name, call.n, call.error);
        errno = 0;
        EXPECT_EQ(kvs_hash_save_file(&t.t, path.c_str()), -2);
        EXPECT_EQ(errno, call.error);
        sys_reset();
        expect_left(folder, path, old_bytes, descriptors);
    }

    ASSERT_EQ(kvs_hash_save_file(&old.t, path.c_str()), 0);
    const int descriptors = open_descriptors();
    sys_reset();
    sys_fail("fsync", 2, EIO);
    errno = 0;
    EXPECT_EQ(kvs_hash_save_file(&t.t, path.c_str()), -2);
    EXPECT_EQ(errno, EIO);
    sys_reset();
    expect_left(folder, path, new_bytes, descriptors);
}

// The new file's name is looked for among names no file has: a name
// that exists (EEXIST) is tried again with another, up to 100 names, and
// any other error ends the save at once.  The folder's open is open's
// first call, so the new file's names are from the second on.
TEST(SaveFileFailing, NameIsTriedAgainOnlyWhileItExists)
{
    Folder folder;
    const std::string path = folder.path("table.kvs");
    Table t;
    fill(&t.t, "key", 10, 10, 'v');
    ASSERT_EQ(kvs_hash_save_file(&t.t, path.c_str()), 0);
    const std::string bytes = file_bytes(path);
    struct Case {
        long taken; // names that exist before a free one
        int error;
        int32_t rc;
        long opens;
    };
    // All 1000 names taken: a loop that never moves on to a new try, or
    // tries once more, opens another count.
    const Case cases[] = {{0, EEXIST, 0, 2},      {1, EEXIST, 0, 3},       {99, EEXIST, 0, 101},
                          {100, EEXIST, -2, 101}, {1000, EEXIST, -2, 101}, {1, EACCES, -2, 2},
                          {1, ENOSPC, -2, 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.taken) + " taken, errno " + std::to_string(c.error));
        const int descriptors = open_descriptors();
        sys_reset();
        sys_fail_from("open", 2, c.taken, c.error);
        errno = 0;
        EXPECT_EQ(kvs_hash_save_file(&t.t, path.c_str()), c.rc);
        const long opens = sys_calls("open");
        EXPECT_EQ(opens, c.opens);
        std::vector<std::string> tried;
        for (long n = 2; n <= opens; n++) {
            tried.emplace_back(sys_open_path(n));
        }
        sys_reset();
        if (c.rc != 0) {
            EXPECT_EQ(errno, c.error);
        }
        std::sort(tried.begin(), tried.end());
        EXPECT_TRUE(std::adjacent_find(tried.begin(), tried.end()) == tried.end())
            << "a name tried twice";
        expect_left(folder, path, bytes, descriptors);
    }
}

// A write that takes no byte and tells no error is a failed write, not
// progress (going on would loop for ever): -2 with EIO.  A write
// interrupted once by a signal (EINTR) is made again: the save succeeds,
// with one write more.  Each at every write of a save.
TEST(SaveFileFailing, WriteOfNothingFailsAndInterruptedWriteIsMadeAgain)
{
    Folder folder;
    const std::string path = folder.path("table.kvs");
    Table old;
    fill(&old.t, "old", 5, 3, 'o');
    Table t;
    fill(&t.t, "key", 500, 20, 'v');
    fill(&t.t, "long", 1, 70000, 'l');
    ASSERT_EQ(kvs_hash_save_file(&t.t, path.c_str()), 0);
    const std::string new_bytes = file_bytes(path);
    ASSERT_EQ(kvs_hash_save_file(&old.t, path.c_str()), 0);
    const std::string old_bytes = file_bytes(path);
    sys_reset();
    ASSERT_EQ(kvs_hash_save_file(&t.t, path.c_str()), 0);
    const long writes = sys_calls("write");
    ASSERT_GT(writes, 2);
    for (long n = 1; n <= writes; n++) {
        SCOPED_TRACE("write " + std::to_string(n));
        ASSERT_EQ(kvs_hash_save_file(&old.t, path.c_str()), 0);
        const int descriptors = open_descriptors();
        sys_reset();
        sys_write_nothing(n);
        errno = 0;
        EXPECT_EQ(kvs_hash_save_file(&t.t, path.c_str()), -2);
        EXPECT_EQ(errno, EIO);
        sys_reset();
        expect_left(folder, path, old_bytes, descriptors);

        sys_reset();
        sys_fail("write", n, EINTR);
        EXPECT_EQ(kvs_hash_save_file(&t.t, path.c_str()), 0);
        EXPECT_EQ(sys_calls("write"), writes + 1);
        sys_reset();
        EXPECT_TRUE(file_bytes(path) == new_bytes);
    }
}

// The new file's name is the one allocation of a save: when it fails, -2
// with ENOMEM, nothing made and nothing opened.
TEST(SaveFileFailing, NameWithoutMemoryGivesMinus2AndENOMEM)
{
    Folder folder;
    const std::string path = folder.path("table.kvs");
    Table t;
    fill(&t.t, "key", 3, 3, 'v');
    ledger_reset();
    ASSERT_EQ(kvs_hash_save_file(&t.t, path.c_str()), 0);
    ASSERT_EQ(ledger_calls(), 1);
    const std::string bytes = file_bytes(path);
    Table other;
    fill(&other.t, "other", 3, 3, 'o');
    const int descriptors = open_descriptors();
    sys_reset();
    ledger_fail_at(1, 0);
    errno = 0;
    EXPECT_EQ(kvs_hash_save_file(&other.t, path.c_str()), -2);
    EXPECT_EQ(errno, ENOMEM);
    ledger_fail_at(0, 0);
    EXPECT_EQ(sys_calls("open"), 0);
    sys_reset();
    expect_left(folder, path, bytes, descriptors);
}

// Every name the folder takes can be saved.  The new file is named path
// then ".kvs-tmp-" and six letters or digits, unless that passes the
// longest name the folder takes (pathconf's _PC_NAME_MAX, 255 bytes on
// most file systems): then the last part of path is cut to leave room for
// the 15 bytes, and cut back further, by three bytes at most, so as not
// to split a UTF-8 character.  A name longer than the folder takes is
// -2 with ENAMETOOLONG before anything is opened.
TEST(SaveFileName, EveryNameTheFolderTakesIsSaved)
{
    Folder folder;
    const long max = pathconf(folder.dir.c_str(), _PC_NAME_MAX);
    ASSERT_GT(max, 20) << "no limit, or an odd one";
    const auto n = static_cast<size_t>(max);
    const std::string a(n, 'a');
    struct Case {
        const char *what;
        std::string name;
        size_t kept; // bytes of name before ".kvs-tmp-"
        int32_t rc;
    };
    const Case cases[] = {
        {"fits whole", a.substr(0, n - 15), n - 15, 0},
        {"one byte too long", a.substr(0, n - 14), n - 15, 0},
        {"the longest", a, n - 15, 0},
        {"two-byte character cut", a.substr(0, n - 16) + "\xC3\xA9", n - 16, 0},
        {"three-byte character cut", a.substr(0, n - 17) + "\xE2\x82\xAC" + a.substr(0, 10), n - 17,
         0},
        {"no characters to keep whole", std::string(n - 5, '\xA9'), n - 18, 0},
        {"longer than the folder takes", a + "a", 0, -2},
    };
    Table t;
    fill(&t.t, "key", 3, 3, 'v');
    const std::regex suffix("\\.kvs-tmp-[A-Za-z0-9]{6}");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = folder.path(c.name);
        sys_reset();
        errno = 0;
        EXPECT_EQ(kvs_hash_save_file(&t.t, path.c_str()), c.rc);
        if (c.rc != 0) {
            EXPECT_EQ(errno, ENAMETOOLONG);
            EXPECT_EQ(sys_calls("open"), 0);
            EXPECT_TRUE(folder.names().empty());
            continue;
        }
        const std::string temp = fs::path(sys_open_path(2)).filename().string();
        EXPECT_LE(temp.size(), n);
        EXPECT_EQ(temp.substr(0, c.kept), c.name.substr(0, c.kept));
        EXPECT_TRUE(std::regex_match(temp.substr(std::min(c.kept, temp.size())), suffix)) << temp;
        sys_reset();
        EXPECT_EQ(folder.names(), std::vector<std::string>{c.name});
        Table back;
        EXPECT_EQ(kvs_hash_load_file(&back.t, path.c_str()), 0);
        EXPECT_EQ(kvs_hash_count(&back.t), 3);
        fs::remove(path);
    }
}

// A path that names no regular file is refused before anything is made,
// even for a while: no open at all (test_save_path.cpp has every kind).
TEST(SaveFileFailing, RefusedTargetOpensNothing)
{
    Folder folder;
    ASSERT_EQ(mkfifo(folder.path("fifo").c_str(), 0600), 0);
    Table t;
    fill(&t.t, "key", 3, 3, 'v');
    for (const std::string &path : {folder.path("fifo"), folder.dir.string()}) {
        SCOPED_TRACE(path);
        sys_reset();
        EXPECT_EQ(kvs_hash_save_file(&t.t, path.c_str()), -1);
        EXPECT_EQ(sys_calls("open"), 0);
    }
    sys_reset();
}

long mode_of(const std::string &path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_mode & 07777) : -1;
}

// The new file is never more open than the file it becomes.  Over a file,
// whatever its bits, it is made 0600 (open's second call; the first opens
// the folder) and given the old bits before its first write: when that
// fchmod fails, nothing was written.  The umask is 0 here, so that the
// 0600 is the save's own.
TEST(SaveFileMode, ReplacingFileIsMade0600AndGivenTheOldBitsBeforeAnyWrite)
{
    Folder folder;
    const std::string path = folder.path("table.kvs");
    Table t;
    fill(&t.t, "secret", 20, 10, 's');
    const mode_t mask = umask(0);
    for (const long old_mode : {0600L, 0400L, 0640L, 0644L, 0666L}) {
        SCOPED_TRACE(old_mode);
        ASSERT_EQ(kvs_hash_save_file(&t.t, path.c_str()), 0);
        ASSERT_EQ(chmod(path.c_str(), static_cast<mode_t>(old_mode)), 0);
        sys_reset();
        EXPECT_EQ(kvs_hash_save_file(&t.t, path.c_str()), 0);
        EXPECT_EQ(sys_open_mode(2), 0600);
        EXPECT_EQ(sys_calls("fchmod"), 1);
        EXPECT_EQ(mode_of(path), old_mode);

        sys_reset();
        sys_fail("fchmod", 1, EPERM);
        EXPECT_EQ(kvs_hash_save_file(&t.t, path.c_str()), -2);
        EXPECT_EQ(sys_calls("write"), 0);
        sys_reset();
        EXPECT_EQ(mode_of(path), old_mode);
    }
    umask(mask);
}

// A new file is made as fopen makes one, 0666 less the umask: those are
// its final bits, and no fchmod follows.
TEST(SaveFileMode, NewFileGets0666LessTheUmask)
{
    Folder folder;
    const std::string path = folder.path("table.kvs");
    Table t;
    fill(&t.t, "key", 3, 4, 'v');
    for (const mode_t mask : {077, 000, 022}) {
        SCOPED_TRACE(mask);
        fs::remove(path);
        const mode_t was = umask(mask);
        sys_reset();
        const int32_t rc = kvs_hash_save_file(&t.t, path.c_str());
        umask(was);
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(sys_open_mode(2), 0666);
        EXPECT_EQ(sys_calls("fchmod"), 0);
        EXPECT_EQ(mode_of(path), 0666 & ~static_cast<long>(mask));
    }
}

// Writes that take half their bytes, and interrupted ones, are gone on
// with until the table is written.
TEST(SaveFileFailing, ShortAndInterruptedWritesAreContinued)
{
    Folder folder;
    const std::string path = folder.path("table.kvs");
    Table t;
    fill(&t.t, "key", 300, 20, 'v');
    fill(&t.t, "long", 1, 20000, 'l');
    ASSERT_EQ(kvs_hash_save_file(&t.t, path.c_str()), 0);
    const std::string whole = file_bytes(path);
    fs::remove(path);
    sys_reset();
    sys_short_writes(1);
    EXPECT_EQ(kvs_hash_save_file(&t.t, path.c_str()), 0);
    const long writes = sys_calls("write");
    sys_reset();
    EXPECT_GT(writes, 20);
    EXPECT_TRUE(file_bytes(path) == whole);
}

// A child saves two tables of about 1 MB over one path, one after the
// other, and is killed at random moments, 200 times.  After each kill the
// path loads with 0 and holds one of the two; the files a kill left are
// counted, and each is named as documented.
TEST(SaveFileKilled, PathAlwaysHoldsAWholeTable)
{
    Folder folder;
    const std::string path = folder.path("table.kvs");
    Table a;
    fill(&a.t, "a", 1000, 1000, 'a');
    Table b;
    fill(&b.t, "b", 900, 1100, 'b');
    ASSERT_EQ(kvs_hash_save_file(&a.t, path.c_str()), 0);
    const std::string a_bytes = file_bytes(path);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(kvs_hash_save_file(&b.t, path.c_str()), 0);
    const auto one_save = std::chrono::steady_clock::now() - start;
    const std::string b_bytes = file_bytes(path);
    const auto longest = std::max<long long>(
        std::chrono::duration_cast<std::chrono::microseconds>(one_save).count() * 3, 1000);

    std::mt19937 random(20261221);
    const int kills = 200;
    int loads_a = 0;
    int loads_b = 0;
    for (int i = 0; i < kills; i++) {
        const pid_t child = fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            for (;;) {
                kvs_hash_save_file(&a.t, path.c_str());
                kvs_hash_save_file(&b.t, path.c_str());
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(random() % longest));
        ASSERT_EQ(kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

        Table back;
        ASSERT_EQ(kvs_hash_load_file(&back.t, path.c_str()), 0) << "kill " << i;
        const std::string bytes = file_bytes(path);
        ASSERT_TRUE(bytes == a_bytes || bytes == b_bytes) << "kill " << i;
        (bytes == a_bytes ? loads_a : loads_b)++;
        ASSERT_EQ(kvs_hash_count(&back.t), kvs_hash_count(bytes == a_bytes ? &a.t : &b.t));
    }
    const std::regex temp_name(R"(table\.kvs\.kvs-tmp-[A-Za-z0-9]{6})");
    int left = 0;
    for (const std::string &name : folder.names()) {
        if (name != "table.kvs") {
            EXPECT_TRUE(std::regex_match(name, temp_name)) << name;
            left++;
        }
    }
    std::printf("%d kills: %d loads of the first table, %d of the second, %d temporary files "
                "left\n",
                kills, loads_a, loads_b, left);
    RecordProperty("temporary_files_left", left);
}

} // namespace
