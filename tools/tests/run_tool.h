// SPDX-License-Identifier: MIT
// The tools' tests run the tools as programs: each test in a scratch
// directory of its own, with its standard streams from and to files, under
// a cross build's emulator where there is one.
#ifndef KVS_TOOLS_TESTS_RUN_TOOL_H
#define KVS_TOOLS_TESTS_RUN_TOOL_H

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#ifndef _WIN32
extern char **environ; // NOLINT(readability-redundant-declaration): POSIX declares it nowhere
#endif

namespace kvs_tool_test {

namespace fs = std::filesystem;

/* Where a run's three standard streams come from and go to, and the
 * directory it runs in. */
struct Redirect {
    std::string dir, in, out, err;
};

#ifdef _WIN32
/* One argument of a command line, written so that the C runtime's parser
 * gives it back unchanged: in quotes, each quote in it escaped with a
 * backslash, and the backslashes just before a quote (or before the closing
 * one) doubled. */
inline std::string quoted(const std::string &arg)
{
    std::string q = "\"";
    size_t slashes = 0;
    for (const char c : arg) {
        if (c == '\\') {
            slashes++;
            continue;
        }
        q.append(c == '"' ? 2 * slashes + 1 : slashes, '\\');
        slashes = 0;
        q += c;
    }
    q.append(2 * slashes, '\\');
    return q + "\"";
}

/* A handle the new process inherits, on path opened for reading or
 * writing (created or emptied). */
inline HANDLE inherited(const std::string &path, bool write)
{
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    return CreateFileA(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                       write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

/* Runs argv (its first word the program) and waits; its exit status, or
 * -1 when it could not be started. */
inline int run_program(const std::vector<std::string> &argv, const Redirect &r)
{
    std::string line;
    for (const std::string &w : argv) {
        line += (line.empty() ? "" : " ") + quoted(w);
    }
    const HANDLE streams[] = {inherited(r.in, false), inherited(r.out, true),
                              inherited(r.err, true)};
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = streams[0];
    si.hStdOutput = streams[1];
    si.hStdError = streams[2];
    PROCESS_INFORMATION pi{};
    DWORD status = 0;
    const bool started = CreateProcessA(argv[0].c_str(), line.data(), nullptr, nullptr, TRUE, 0,
                                        nullptr, r.dir.c_str(), &si, &pi) != 0;
    if (started) {
        WaitForSingleObject(pi.hProcess, INFINITE);
        GetExitCodeProcess(pi.hProcess, &status);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    for (const HANDLE h : streams) {
        CloseHandle(h);
    }
    return started ? static_cast<int>(status) : -1;
}

inline int process_id()
{
    return static_cast<int>(GetCurrentProcessId());
}
#else
/* Starts words (its first the program) without waiting; its process id,
 * or -1 when it could not be started. */
inline pid_t spawn_program(const std::vector<std::string> &words, const Redirect &r)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, r.dir.c_str());
    posix_spawn_file_actions_addopen(&actions, 0, r.in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, r.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, r.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    std::vector<std::string> copy = words;
    std::vector<char *> argv;
    argv.reserve(copy.size() + 1);
    for (std::string &w : copy) {
        argv.push_back(w.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

inline int run_program(const std::vector<std::string> &words, const Redirect &r)
{
    const pid_t pid = spawn_program(words, r);
    int wstatus = 0;
    if (pid != -1 && waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus)) {
        return WEXITSTATUS(wstatus);
    }
    return -1;
}

inline int process_id()
{
    return static_cast<int>(getpid());
}
#endif

struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

inline std::string slurp(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/* A test of one tool: program (and the emulator's words, space-separated)
 * run in a scratch directory of the test's own, named from prefix and the
 * test, removed at the end. */
class ToolTest : public ::testing::Test {
  protected:
    ToolTest(std::string program, const std::string &emulator, std::string prefix)
        : program_(std::move(program)), prefix_(std::move(prefix))
    {
        std::string word;
        for (const char c : emulator + " ") {
            if (c != ' ') {
                word += c;
            } else if (!word.empty()) {
                emulator_.push_back(word);
                word.clear();
            }
        }
    }

    void SetUp() override
    {
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "." + info->name();
        for (char &c : name) {
            c = c == '/' ? '_' : c;
        }
        dir_ =
            fs::path(::testing::TempDir()) / (prefix_ + std::to_string(process_id()) + "_" + name);
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }

    void TearDown() override { fs::remove_all(dir_); }

    /* The words of the emulator the tool runs under; none for a native
     * build. */
    const std::vector<std::string> &emulator() const { return emulator_; }

    /* The emulator's words, the tool, then args. */
    std::vector<std::string> command(const std::vector<std::string> &args) const
    {
        std::vector<std::string> words = emulator_;
        words.push_back(program_);
        words.insert(words.end(), args.begin(), args.end());
        return words;
    }

    /* Writes bytes to a file of the scratch directory; returns its path. */
    std::string file(const std::string &name, const std::string &bytes)
    {
        const fs::path path = dir_ / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }

    std::string path(const std::string &name) const { return (dir_ / name).string(); }

    /* Runs the tool in the scratch directory with args, input on its
     * standard input and its standard output to out (captured when empty). */
    Result run(const std::vector<std::string> &args, const std::string &input = "",
               std::string out = "")
    {
        const std::string in = file("stdin", input);
        const bool capture = out.empty();
        if (capture) {
            out = path("stdout");
        }
        const std::string err = path("stderr");
        Result r;
        r.status = run_program(command(args), {dir_.string(), in, out, err});
        r.out = capture ? slurp(out) : "";
        r.err = slurp(err);
        return r;
    }

  private:
    std::string program_;
    std::string prefix_;
    std::vector<std::string> emulator_;
    fs::path dir_;
};

// Whether the tests run under AddressSanitizer or ThreadSanitizer, whose
// shadow memory needs more address space than a test's limit allows.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
constexpr bool sanitized = __has_feature(address_sanitizer) || __has_feature(thread_sanitizer);
#else
constexpr bool sanitized = false;
#endif

} // namespace kvs_tool_test

#endif
