// SPDX-License-Identifier: MIT
// kvs run as a program: dump and load round trips byte for byte through the
// saved file, every subcommand's exit status with what it leaves in the
// file, bad files and bad input (status 2 and above, one line on standard
// error, nothing changed), and a kvs set killed at random moments.
#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <csignal>
#endif

#include <gtest/gtest.h>

#include "kvs_hash.h"
#include "run_tool.h"
#include "support/file_fixtures.h"

namespace {

namespace fs = std::filesystem;
using kvs_test::Table;
using kvs_tool_test::Result;
using kvs_tool_test::sanitized;
using kvs_tool_test::slurp;

/* Every byte value 1 to 255, in order from first. */
std::string every_byte(int first = 1)
{
    std::string s;
    for (int i = 0; i < 255; i++) {
        s += static_cast<char>((first - 1 + i) % 255 + 1);
    }
    return s;
}

using Entries = std::vector<std::pair<std::string, std::string>>;

class Kvs : public kvs_tool_test::ToolTest {
  protected:
    Kvs() : ToolTest(KVS_PATH, KVS_EMULATOR, "kvs_") {}

    /* Saves entries, put in order, as name; returns its path. */
    std::string table(const std::string &name, const Entries &entries)
    {
        Table t;
        for (const auto &[key, value] : entries) {
            EXPECT_GE(kvs_hash_putn(&t.t, key.data(), key.size(), value.data(), value.size()), 0);
        }
        std::string p = path(name);
        EXPECT_EQ(kvs_hash_save_file(&t.t, p.c_str()), 0);
        return p;
    }

    /* The names in the scratch directory but the standard streams' files. */
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const auto &e : fs::directory_iterator(path(""))) {
            const std::string name = e.path().filename().string();
            if (name != "stdin" && name != "stdout" && name != "stderr") {
                out.push_back(name);
            }
        }
        std::sort(out.begin(), out.end());
        return out;
    }
};

/* An error: its status, nothing on standard output, and one line on
 * standard error that begins "kvs: " and names what. */
void expect_error(const Result &r, int status, const std::string &what)
{
    EXPECT_EQ(r.status, status) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("kvs: ", 0), 0U) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(what), std::string::npos) << r.err << " does not name " << what;
}

/* dump, then load into a new file: the saved bytes are the same, through
 * TSV and, for text that is UTF-8, through JSON Lines. */
TEST_F(Kvs, DumpThenLoadSavesTheSameBytes)
{
    const std::string all = every_byte();
    const std::string utf8 =
        every_byte().substr(0, 127) + "\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\x91";
    std::string long_value;
    for (int i = 0; i < 40000; i++) {
        long_value += every_byte(i % 255 + 1).substr(0, 7);
    }
    Entries bytes;
    for (int b = 1; b < 256; b++) {
        bytes.emplace_back(std::string(1, static_cast<char>(b)), every_byte(b));
    }
    const struct {
        const char *name;
        Entries entries;
        bool json;
    } cases[] = {
        {"every byte as a key and in values", bytes, false},
        {"every byte in one key and one value", {{all, all}, {"k", all}, {all + "x", ""}}, false},
        {"the empty key and empty values", {{"", ""}, {"e", ""}, {"", "v"}, {"\\t", "\\"}}, true},
        {"a long value", {{"long", long_value}, {"short", "s"}}, false},
        {"UTF-8 and the ASCII bytes", {{utf8, utf8}, {"\t\n\r\\", "\\n"}}, true},
        {"one slot, in chain order", {{"ab", "1"}, {"ba", "2"}, {"`c", "3"}}, true},
        {"no entries", {}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string saved = table("saved.kvs", c.entries);
        std::vector<std::vector<std::string>> forms{{}};
#ifdef KVS_HAVE_JSON
        if (c.json) {
            forms.push_back({"--json"});
        }
#endif
        for (const auto &form : forms) {
            std::vector<std::string> dump{"dump"};
            dump.insert(dump.end(), form.begin(), form.end());
            dump.push_back(saved);
            const Result d = run(dump);
            ASSERT_EQ(d.status, 0) << d.err;
            std::vector<std::string> load{"load"};
            load.insert(load.end(), form.begin(), form.end());
            load.insert(load.end(), {"--new", "loaded.kvs"});
            const Result l = run(load, d.out);
            ASSERT_EQ(l.status, 0) << l.err;
            EXPECT_EQ(l.out + l.err, "");
            EXPECT_TRUE(slurp(path("loaded.kvs")) == slurp(saved)) << "not the same bytes";
            fs::remove(path("loaded.kvs"));
        }
    }
}

/* A value of - is standard input, whole: any bytes but zero, CR LF and a
 * last newline included, come back from get --raw as they went in. */
TEST_F(Kvs, ValueFromStandardInputKeepsEveryByte)
{
    const std::string value = every_byte() + "\r\n" + every_byte(200) + "\n";
    ASSERT_EQ(run({"put", "t.kvs", "k", "-"}, value).status, 0);
    const Result raw = run({"get", "--raw", "t.kvs", "k"});
    EXPECT_EQ(raw.status, 0);
    EXPECT_TRUE(raw.out == value);
    EXPECT_TRUE(run({"get", "t.kvs", "k"}).out == value + "\n");
}

/* Every subcommand's exit status, its output (or, for out ending in "...",
 * the start of it), whether it says anything on standard error, and what
 * the table file t (a=1, b=2) holds after: nullptr for as it was.  new is
 * a file that does not exist before; created is its dump after, nullptr
 * when none is made. */
TEST_F(Kvs, ExitStatusTellsEachOutcome)
{
    const std::string before = "a\t1\nb\t2\n";
    const struct { // NOLINT(clang-analyzer-optin.performance.Padding): in the order a case reads
        std::vector<std::string> args;
        std::string input;
        int status;
        std::string out;
        bool says;
        const char *after;
        const char *created;
    } cases[] = {
        {{"get", "t", "a"}, "", 0, "1\n", false, nullptr, nullptr},
        {{"get", "--raw", "t", "a"}, "", 0, "1", false, nullptr, nullptr},
        {{"get", "t", "c"}, "", 1, "", false, nullptr, nullptr},
        {{"get", "--", "t", "--"}, "", 1, "", false, nullptr, nullptr},
        {{"get", "new", "a"}, "", 3, "", true, nullptr, nullptr},
        {{"keys", "t"}, "", 0, "a\nb\n", false, nullptr, nullptr},
        {{"count", "t"}, "", 0, "2\n", false, nullptr, nullptr},
        {{"dump", "t"}, "", 0, before, false, nullptr, nullptr},
        {{"set", "t", "c", "3"}, "", 0, "", false, "a\t1\nb\t2\nc\t3\n", nullptr},
        {{"set", "t", "a", "9"}, "", 1, "", true, nullptr, nullptr},
        {{"set", "new", "a", "-"}, "x\n", 0, "", false, nullptr, "a\tx\\n\n"},
        {{"put", "t", "a", "9"}, "", 0, "", false, "a\t9\nb\t2\n", nullptr},
        {{"put", "t", "c", "-5"}, "", 0, "", false, "a\t1\nb\t2\nc\t-5\n", nullptr},
        {{"put", "new", "", ""}, "", 0, "", false, nullptr, "\t\n"},
        {{"mod", "t", "a", "9"}, "", 0, "", false, "a\t9\nb\t2\n", nullptr},
        {{"mod", "t", "c", "9"}, "", 1, "", true, nullptr, nullptr},
        {{"mod", "new", "a", "9"}, "", 3, "", true, nullptr, nullptr},
        {{"del", "t", "a"}, "", 0, "", false, "b\t2\n", nullptr},
        {{"del", "t", "c"}, "", 1, "", true, nullptr, nullptr},
        {{"del", "new", "a"}, "", 3, "", true, nullptr, nullptr},
        {{"load", "t"}, "c\t3\na\t9\n", 0, "", false, "a\t9\nb\t2\nc\t3\n", nullptr},
        {{"load", "t"}, "", 0, "", false, nullptr, nullptr},
        {{"load", "--new", "t"}, "c\t3\n", 3, "", true, nullptr, nullptr},
        {{"load", "--new", "new"}, "c\t3\n", 0, "", false, nullptr, "c\t3\n"},
        {{"load", "new"}, "", 0, "", false, nullptr, ""},
        {{"check", "t"}, "", 0, "t: ok, 2 entries\n", false, nullptr, nullptr},
        {{"check", "t", "new"},
         "",
         3,
         "t: ok, 2 entries\nnew: cannot read: ...",
         false,
         nullptr,
         nullptr},
        {{}, "", 2, "", true, nullptr, nullptr},
        {{"frob", "t"}, "", 2, "", true, nullptr, nullptr},
        {{"get", "t"}, "", 2, "", true, nullptr, nullptr},
        {{"get", "--json", "t", "a"}, "", 2, "", true, nullptr, nullptr},
        {{"set", "t", "a"}, "", 2, "", true, nullptr, nullptr},
        {{"del", "t", "a", "b"}, "", 2, "", true, nullptr, nullptr},
        {{"load", "--raw", "t"}, "", 2, "", true, nullptr, nullptr},
        {{"load", "--ne", "t"}, "", 2, "", true, nullptr, nullptr},
        {{"load", "-new", "t"}, "", 2, "", true, nullptr, nullptr},
        {{"check"}, "", 2, "", true, nullptr, nullptr},
        {{"--help"}, "", 0, "usage: kvs get ...", false, nullptr, nullptr},
        {{"set", "-h", "t", "a", "9"}, "", 0, "usage: kvs get ...", false, nullptr, nullptr},
        {{"--version"}, "", 0, "kvs " KVS_VERSION "\n", false, nullptr, nullptr},
    };
    for (const auto &c : cases) {
        std::string line;
        for (const std::string &a : c.args) {
            line += " " + a;
        }
        SCOPED_TRACE("kvs" + line);
        const std::string t = table("t", {{"b", "2"}, {"a", "1"}});
        const std::string t_bytes = slurp(t);
        fs::remove(path("new"));
        const Result r = run(c.args, c.input);
        EXPECT_EQ(r.status, c.status) << r.err;
        const auto dots = c.out.rfind("...");
        if (dots != std::string::npos && dots + 3 == c.out.size()) {
            EXPECT_EQ(r.out.rfind(c.out.substr(0, dots), 0), 0U) << r.out;
        } else {
            EXPECT_EQ(r.out, c.out);
        }
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), c.says ? 1 : 0) << r.err;
        if (c.after == nullptr) {
            EXPECT_TRUE(slurp(t) == t_bytes) << "t changed";
        } else {
            EXPECT_EQ(run({"dump", "t"}).out, c.after);
        }
        EXPECT_EQ(fs::exists(path("new")), c.created != nullptr);
        if (c.created != nullptr) {
            EXPECT_EQ(run({"dump", "new"}).out, c.created);
        }
        EXPECT_EQ(names().size(), c.created != nullptr ? 2U : 1U) << "a file left behind";
    }
}

/* Files that are not whole tables: status 3, one line naming the file,
 * nothing on standard output, and every file as it was. */
TEST_F(Kvs, RefusesFilesThatAreNotWholeTables)
{
    const std::string good = slurp(table("good.kvs", {{"key", "value"}}));
    std::string damaged = good;
    damaged[damaged.find("value")] = 'V';
    file("damaged.kvs", damaged);
    file("text.kvs", "key\tvalue\n");
    file("cut.kvs", good.substr(0, good.size() - 3));
    fs::create_directory(path("folder"));
    const struct {
        const char *file;
        const char *why;
    } files[] = {
        {"missing", "missing"},         {"folder", "folder"},       {"text.kvs", "not a kvs table"},
        {"cut.kvs", "not a kvs table"}, {"damaged.kvs", "damaged"},
    };
    const std::vector<std::vector<std::string>> commands = {
        {"get", "F", "key"},
        {"keys", "F"},
        {"count", "F"},
        {"dump", "F"},
        {"set", "F", "k", "v"},
        {"put", "F", "k", "v"},
        {"mod", "F", "key", "v"},
        {"del", "F", "key"},
        {"load", "F"},
        {"load", "--new", "F"},
    };
    const std::vector<std::string> before = names();
    for (const auto &f : files) {
        const std::string name = f.file;
        const auto bytes = [&] { return fs::is_directory(path(name)) ? "" : slurp(path(name)); };
        const std::string was = bytes();
        for (std::vector<std::string> args : commands) {
            std::replace(args.begin(), args.end(), std::string("F"), name);
            SCOPED_TRACE(args[0] + " " + name);
            const bool creates =
                name == "missing" && (args[0] == "set" || args[0] == "put" || args[0] == "load");
            const Result r = run(args);
            if (creates) {
                EXPECT_EQ(r.status, 0) << r.err;
                fs::remove(path(name));
                continue;
            }
            const std::string why = std::string(f.why);
            expect_error(r, 3, name + ": ");
            if (why != "missing" && why != "folder") {
                EXPECT_NE(r.err.find(why), std::string::npos) << r.err;
            }
            EXPECT_TRUE(bytes() == was);
            EXPECT_EQ(names(), before);
        }
        const Result check = run({"check", "good.kvs", name});
        EXPECT_EQ(check.status, 3);
        EXPECT_EQ(check.out.rfind("good.kvs: ok, 1 entries\n" + name + ": ", 0), 0U) << check.out;
    }
}

/* Input that load refuses, all or nothing: status 4, the line named, and
 * the table as it was. */
TEST_F(Kvs, LoadRefusesBadInputAndChangesNothing)
{
    const struct {
        bool json;
        std::string input;
        const char *message;
    } cases[] = {
        {false, "a\t1\nb\\q\t2\n", "line 2: unknown escape \\q in the key"},
        {false, "a\t1\\\n", "line 1: a backslash ends the value"},
        {false, "a\t1\nno tab\n", "line 2: no tab"},
        {false, "a\t1\n\nb\t2\n", "line 2: no tab"},
        {false, "a\t1\t2\n", "line 1: more than one tab"},
        {false, "x\t1\nb\t2\nx\t3\n", "line 3: key \"x\" given twice, first on line 1"},
        {false, std::string("a\0b\t1\n", 6), "line 1: a zero byte"},
        {false, std::string("a\t1\nb\t\0\n", 8), "line 2: a zero byte"},
#ifdef KVS_HAVE_JSON
        {true, "{\"key\":\"a\",\"value\":\"1\"}\n[1]\n", "line 2: not an object"},
        {true, "{\"key\":\"a\",\"value\":1}\n", "line 1: \"key\" and \"value\" must be strings"},
        {true, "{\"key\":\"a\",\"value\":\"1\",\"x\":2}\n", "line 1: not an object"},
        {true, "{\"key\":\"a\",\"key\":\"b\",\"value\":\"1\"}\n", "line 1: not an object"},
        {true, "{\"key\":\"a\",\"value\":\"1\"}\n{\"key\":\"a\",\"value\":\"2\"}",
         "line 2: key \"a\" given twice, first on line 1"},
        {true, "{\"key\":\"a\\u0000\",\"value\":\"1\"}\n", "line 1: the key holds a zero byte"},
        {true, "{\"key\":\"a\",\"value\":\"\\u0000\"}\n",
         "line 1: the value of \"a\" holds a zero byte"},
        {true, "{\"key\":\"\xff\",\"value\":\"1\"}\n", "line 1: not JSON"},
        {true, "{\"key\":\"a\",\"value\":\"1\"}\n\n", "line 2: not JSON"},
        {true, "{\"key\":\"a\",\"value\":\"1\"} x\n", "line 1: not JSON"},
        {true, "{\"key\":\"a\",\"value\":1e999}\n", "line 1: not JSON: number overflow"},
#endif
    };
    const std::string t = table("t.kvs", {{"a", "old"}});
    const std::string bytes = slurp(t);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.input);
        const Result r = run(c.json ? std::vector<std::string>{"load", "--json", "t.kvs"}
                                    : std::vector<std::string>{"load", "t.kvs"},
                             c.input);
        expect_error(r, 4, std::string("standard input: ") + c.message);
        EXPECT_NE(r.err.find("t.kvs not changed"), std::string::npos) << r.err;
        EXPECT_TRUE(slurp(t) == bytes);
    }
    expect_error(run({"put", "t.kvs", "a", "-"}, std::string("x\0y", 3)), 4,
                 "standard input: the value holds a zero byte");
    EXPECT_TRUE(slurp(t) == bytes);
}

/* check --spread follows each whole table's line with the report kvs_keys
 * gives for its keys (read in the table's order, as kvs keys lists them),
 * from "slots used" on; a file that is not whole gets none. */
TEST_F(Kvs, CheckSpreadGivesTheReportOfKvsKeys)
{
    Entries entries{{"ab", "1"}, {"ba", "2"}, {"`c", "3"}, {"a", "4"}};
    for (int i = 0; i < 3000; i++) {
        entries.emplace_back("user:" + std::to_string(i), "v");
    }
    table("t.kvs", entries);
    file("bad.kvs", "not a table\n");
    const Result r = run({"check", "--spread", "t.kvs", "bad.kvs"});
    EXPECT_EQ(r.status, 3) << r.err;

    const Result keys = run({"keys", "t.kvs"});
    ASSERT_EQ(keys.status, 0);
    std::vector<std::string> words = emulator();
    words.emplace_back(KVS_KEYS_PATH);
    const std::string out = path("kvs_keys.out");
    ASSERT_EQ(kvs_tool_test::run_program(
                  words, {path(""), file("keys", keys.out), out, path("kvs_keys.err")}),
              0);
    const std::string report = slurp(out);
    const auto from = report.find("slots used");
    ASSERT_NE(from, std::string::npos) << report;
    EXPECT_EQ(r.out,
              "t.kvs: ok, 3004 entries\n" + report.substr(from) + "bad.kvs: not a kvs table\n");
    EXPECT_NE(report.find("\nverdict: "), std::string::npos);
}

#ifdef __linux__
/* A value larger than memory allows (300 MB from standard input under a
 * limit of 128 MiB of address space), and as many lines for load: status
 * 5, one line naming the file, and the file as it was. */
TEST_F(Kvs, ValueLargerThanMemoryChangesNothing)
{
    if (sanitized || !emulator().empty()) {
        GTEST_SKIP() << "a sanitizer or an emulator needs more address space than the limit";
    }
    const std::string t = table("t.kvs", {{"k", "old"}});
    const std::string bytes = slurp(t);
    const std::string limit = "ulimit -v 131072 && ";
    const std::string xs = "head -c 300000000 /dev/zero | tr '\\0' x";
    for (const std::string &command :
         {xs + " | \"$0\" put t.kvs k -", "{ printf 'k\\t'; " + xs + "; } | \"$0\" load t.kvs"}) {
        SCOPED_TRACE(command);
        const std::string out = path("stdout");
        const std::string err = path("stderr");
        const int status = kvs_tool_test::run_program({"sh", "-c", limit + command, KVS_PATH},
                                                      {path(""), "/dev/null", out, err});
        EXPECT_EQ(status, 5);
        EXPECT_EQ(slurp(out), "");
        EXPECT_EQ(slurp(err), "kvs: t.kvs: out of memory; not changed\n");
        EXPECT_TRUE(slurp(t) == bytes);
    }
}
#endif

#ifdef KVS_HAVE_JSON
/* JSON cannot hold bytes that are not UTF-8: dump --json refuses the whole
 * table, naming the key, and points to TSV. */
TEST_F(Kvs, DumpJsonRefusesTextThatIsNotUtf8)
{
    for (const Entries &entries :
         {Entries{{"ok", "1"}, {"bad\xff", "1"}}, Entries{{"ok", "1"}, {"bad\xff", "\xc3"}},
          Entries{{"bad\xff", "\xc3"}}}) {
        const std::string t = table("t.kvs", entries);
        expect_error(run({"dump", "--json", t}), 4, "t.kvs: key \"bad\\xff\"");
    }
    const std::string t = table("t.kvs", {{"bad", "\xc3(\x80"}});
    const Result r = run({"dump", "--json", t});
    expect_error(r, 4, "key \"bad\" or its value is not valid UTF-8");
    EXPECT_NE(r.err.find("TSV"), std::string::npos);
}
#else
TEST_F(Kvs, SaysItWasBuiltWithoutJson)
{
    EXPECT_NE(run({"--help"}).out.find("built without JSON"), std::string::npos);
    expect_error(run({"dump", "--json", "t.kvs"}), 2, "built without JSON");
}
#endif

#ifndef _WIN32
/* The killed-saver tests' name, which the emulators and valgrind leave
 * out: valgrind checks nothing of a child killed by SIGKILL. */
class SaveFileKilled : public Kvs {};

/* kvs set, over a table of about 1 MB, killed at random moments, 100
 * times: after each kill the file loads whole and is either the old table
 * or the old one with the new key, and the files a kill left are named as
 * the library names them. */
TEST_F(SaveFileKilled, KvsSetLeavesTheOldFileOrTheNew)
{
    Entries entries;
    for (int i = 0; i < 1000; i++) {
        entries.emplace_back("key" + std::to_string(i), std::string(1000, 'v'));
    }
    const std::string t = table("t.kvs", entries);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(run({"set", "t.kvs", "first", "x"}).status, 0);
    const auto one_run = std::chrono::steady_clock::now() - start;
    const auto longest = std::max<long long>(
        std::chrono::duration_cast<std::chrono::microseconds>(one_run).count() * 2, 1000);
    std::mt19937 random(20270103); // NOLINT(cert-msc32-c,cert-msc51-cpp): the same moments each run
    int old_files = 0;
    for (int i = 0; i < 100; i++) {
        const std::string old_bytes = slurp(t);
        const std::string key = "new" + std::to_string(i);
        Table expected;
        ASSERT_EQ(kvs_hash_load_file(&expected.t, t.c_str()), 0);
        ASSERT_EQ(kvs_hash_set(&expected.t, key.c_str(), "x"), 0);
        ASSERT_EQ(kvs_hash_save_file(&expected.t, path("expected").c_str()), 0);
        const std::string new_bytes = slurp(path("expected"));
        fs::remove(path("expected"));

        const pid_t child =
            kvs_tool_test::spawn_program(command({"set", "t.kvs", key, "x"}),
                                         {path(""), path("stdin"), path("stdout"), path("stderr")});
        ASSERT_NE(child, -1);
        std::this_thread::sleep_for(std::chrono::microseconds(random() % longest));
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);

        Table back;
        ASSERT_EQ(kvs_hash_load_file(&back.t, t.c_str()), 0) << "kill " << i;
        const std::string bytes = slurp(t);
        ASSERT_TRUE(bytes == old_bytes || bytes == new_bytes) << "kill " << i;
        old_files += bytes == old_bytes ? 1 : 0;
    }
    int left = 0;
    for (const std::string &name : names()) {
        if (name != "t.kvs") {
            EXPECT_EQ(name.rfind("t.kvs.kvs-tmp-", 0), 0U) << name;
            EXPECT_EQ(name.size(), std::string("t.kvs.kvs-tmp-").size() + 6) << name;
            left++;
        }
    }
    std::printf("100 kills: %d left the old table, %d the new; %d temporary files left\n",
                old_files, 100 - old_files, left);
}
#endif

} // namespace
