// SPDX-License-Identifier: MIT
// What a save by path may replace: a regular file, or nothing yet; never a
// folder, a FIFO, a device or a socket, named directly or through a
// symbolic link.  A read-only file: on Windows refused, as Windows itself
// refuses to replace it (and Wine, left to itself, would not); elsewhere
// replaced, keeping its bits.  Built for Windows too, in the file tests'
// program.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include "kvs_hash.h"
#include "support/file_fixtures.h"

namespace fs = std::filesystem;
using kvs_test::file_bytes;
using kvs_test::Folder;
using kvs_test::Table;

namespace {

#ifndef _WIN32
// A socket bound to name in the working folder's dir (a relative name, as
// a socket's path has room for about a hundred bytes only); false when it
// cannot be made.
bool make_socket(const fs::path &dir, const char *name)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd == -1) {
        return false;
    }
    const fs::path was = fs::current_path();
    fs::current_path(dir);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", name);
    const bool bound = bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0;
    fs::current_path(was);
    close(fd);
    return bound;
}
#endif

struct Target {
    const char *what;
    const char *name;                         // in the folder
    std::function<bool(const Folder &)> make; // false: cannot be made here
};

// Each object that is not a regular file, at the path or behind a
// symbolic link there: -1, and nothing made or changed: the folder holds
// what it held, the object is what it was.  Windows' NUL device too.
TEST(SaveFileTarget, OnlyARegularFileOrNothingIsReplaced)
{
    Folder folder;
    Table t;
    ASSERT_EQ(kvs_hash_put(&t.t, "k", "v"), 0);
    const std::vector<Target> targets = {
        {"a folder", "sub", [](const Folder &f) { return fs::create_directory(f.dir / "sub"); }},
#ifndef _WIN32
        {"a link to a folder", "to_sub",
         [](const Folder &f) {
             fs::create_directory_symlink("sub", f.dir / "to_sub");
             return true;
         }},
        {"a FIFO", "fifo",
         [](const Folder &f) { return mkfifo(f.path("fifo").c_str(), 0600) == 0; }},
        {"a link to a FIFO", "to_fifo",
         [](const Folder &f) {
             fs::create_symlink("fifo", f.dir / "to_fifo");
             return true;
         }},
        {"a socket", "socket", [](const Folder &f) { return make_socket(f.dir, "socket"); }},
        {"a link to /dev/null", "to_null",
         [](const Folder &f) {
             fs::create_symlink("/dev/null", f.dir / "to_null");
             return true;
         }},
        // Made as root only: a device node needs the privilege.
        {"a character device", "null",
         [](const Folder &f) {
             return mknod(f.path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
         }},
#endif
    };
    std::vector<const Target *> made;
    for (const Target &target : targets) {
        if (target.make(folder)) {
            made.push_back(&target);
        } else {
            std::printf("%s cannot be made here: left out\n", target.what);
        }
    }
    ASSERT_FALSE(made.empty());
    const std::vector<std::string> names = folder.names();
    for (const Target *target : made) {
        SCOPED_TRACE(target->what);
        const std::string path = folder.path(target->name);
        const fs::file_type before = fs::symlink_status(path).type();
        EXPECT_EQ(kvs_hash_save_file(&t.t, path.c_str()), -1);
        EXPECT_EQ(fs::symlink_status(path).type(), before);
        EXPECT_EQ(folder.names(), names);
    }
    EXPECT_TRUE(fs::is_empty(folder.dir / "sub"));
#ifdef _WIN32
    EXPECT_EQ(kvs_hash_save_file(&t.t, "NUL"), -1);
    EXPECT_EQ(folder.names(), names);
#endif
}

// A read-only file.  Windows does not let MoveFileExW replace one, and a
// save there refuses it before making anything, with the error Windows
// gives (Wine, which would replace it and drop the attribute, answers
// alike).  Elsewhere the bits of a file do not guard its name: it is
// replaced, and the new file keeps them.
TEST(SaveFileTarget, ReadOnlyFile)
{
    Folder folder;
    const std::string path = folder.path("table.kvs");
    Table old;
    ASSERT_EQ(kvs_hash_put(&old.t, "old", "1"), 0);
    ASSERT_EQ(kvs_hash_save_file(&old.t, path.c_str()), 0);
    const std::string old_bytes = file_bytes(path);
    Table t;
    ASSERT_EQ(kvs_hash_put(&t.t, "new", "2"), 0);
#ifdef _WIN32
    ASSERT_NE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY), 0);
    SetLastError(0);
    EXPECT_EQ(kvs_hash_save_file(&t.t, path.c_str()), -2);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_NE(GetFileAttributesA(path.c_str()) & FILE_ATTRIBUTE_READONLY, 0U);
    EXPECT_TRUE(file_bytes(path) == old_bytes);
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
#else
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    EXPECT_EQ(kvs_hash_save_file(&t.t, path.c_str()), 0);
    EXPECT_EQ(fs::status(path).permissions(), static_cast<fs::perms>(0444));
    Table back;
    ASSERT_EQ(kvs_hash_load_file(&back.t, path.c_str()), 0);
    EXPECT_STREQ(kvs_hash_get(&back.t, "new"), "2");
#endif
    EXPECT_EQ(folder.names(), std::vector<std::string>{"table.kvs"});
}

#ifndef _WIN32
// A path that cannot be looked at, here a loop of symbolic links: -2 with
// stat's ELOOP, nothing made.  A link to nothing is a path with no file
// yet: saved, the link replaced by the new file.
TEST(SaveFileTarget, LinkLoopGivesMinus2AndDanglingLinkIsSaved)
{
    Folder folder;
    fs::create_symlink("b", folder.dir / "a");
    fs::create_symlink("a", folder.dir / "b");
    fs::create_symlink("nothing", folder.dir / "dangling");
    Table t;
    ASSERT_EQ(kvs_hash_put(&t.t, "k", "v"), 0);
    errno = 0;
    EXPECT_EQ(kvs_hash_save_file(&t.t, folder.path("a").c_str()), -2);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_TRUE(fs::is_symlink(folder.dir / "a"));
    EXPECT_EQ(kvs_hash_save_file(&t.t, folder.path("dangling").c_str()), 0);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder.dir / "dangling")));
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"a", "b", "dangling"}));
}
#endif

} // namespace
