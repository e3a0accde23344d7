// SPDX-License-Identifier: MIT
// Fixtures of the save and load tests: a Ready table that is destroyed at
// the end of its scope, a folder of the running test's own, and a file's
// bytes.
#ifndef KVS_TESTS_FILE_FIXTURES_H
#define KVS_TESTS_FILE_FIXTURES_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include "kvs_hash.h"

namespace kvs_test {

struct Table {
    kvs_table t{};
    Table() { EXPECT_EQ(init_hashtable(&t), 0); }
    ~Table() { dest_hashtable(&t); }
    Table(const Table &) = delete;
    Table &operator=(const Table &) = delete;
};

// The bytes left in f.
inline std::string rest_of(FILE *f)
{
    std::string bytes;
    char buf[65536];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        bytes.append(buf, n);
    }
    return bytes;
}

// The bytes of the file at path, or "(none)" when it cannot be opened.
inline std::string file_bytes(const std::string &path)
{
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        return "(none)";
    }
    std::string bytes = rest_of(f);
    std::fclose(f);
    return bytes;
}

// A folder named after the running test and the process (so that tests
// run side by side keep apart), removed at the end; path(name) is a file
// in it.
struct Folder {
    std::filesystem::path dir;
    Folder()
    {
#ifdef _WIN32
        const int pid = _getpid();
#else
        const int pid = static_cast<int>(getpid());
#endif
        const std::string test = testing::UnitTest::GetInstance()->current_test_info()->name();
        dir = std::filesystem::current_path() / ("kvs_test_" + test + "_" + std::to_string(pid));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directory(dir);
    }
    ~Folder()
    {
        std::filesystem::remove_all(dir);
    }
    Folder(const Folder &) = delete;
    Folder &operator=(const Folder &) = delete;
    std::string path(const std::string &name) const
    {
        return (dir / name).string();
    }
    // The names in the folder, sorted.
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const auto &e : std::filesystem::directory_iterator(dir)) {
            out.push_back(e.path().filename().string());
        }
        std::sort(out.begin(), out.end());
        return out;
    }
};

} // namespace kvs_test

#endif
