// SPDX-License-Identifier: MIT
/*
 * kvs: reads, changes, checks and converts saved kvs tables from the shell.
 *
 * Every change loads the whole file, changes the table in memory and saves
 * it with one kvs_hash_save_file, which replaces the file atomically: a kill
 * at any moment leaves the old file or the new one.  A change that changes
 * nothing (set of a present key, mod or del of an absent one) saves nothing.
 *
 * Exit status: 0 done; 1 the answer "absent" or "present", the file as it
 * was; 2 and above errors, each with one line on standard error that names
 * the file.  Nothing is written to standard output before the whole answer
 * is known, so an error never leaves half an answer.
 */
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "kvs_hash.h"
#include "kvs_text.h"
#include "slot_report.h"

namespace {

constexpr int exit_done = 0;
constexpr int exit_answer = 1; /* absent or present */
constexpr int exit_usage = 2;  /* the command line */
constexpr int exit_file = 3;   /* the table file: missing, unreadable, not whole */
constexpr int exit_input = 4;  /* load's input, a value from standard input, --json */
constexpr int exit_failed = 5; /* cannot save, cannot write, out of memory */

#ifdef KVS_HAVE_JSON
#define KVS_JSON_HELP ""
#else
#define KVS_JSON_HELP                                                                              \
    "\nThis kvs was built without JSON (nlohmann/json was not found): --json\n"                    \
    "is refused.\n"
#endif

constexpr const char *usage_text =
    "usage: kvs get [--raw] FILE KEY     print KEY's value and a newline\n"
    "       kvs keys FILE                print each key on a line (escaped as by dump)\n"
    "       kvs count FILE               print the number of entries\n"
    "       kvs dump [--json] FILE       write the table as TSV (or JSON Lines)\n"
    "       kvs set FILE KEY VALUE       insert KEY; never replaces a present key\n"
    "       kvs put FILE KEY VALUE       insert KEY or replace its value\n"
    "       kvs mod FILE KEY VALUE       replace a present key's value\n"
    "       kvs del FILE KEY             remove KEY\n"
    "       kvs load [--json] [--new] FILE\n"
    "                                    put every entry of standard input\n"
    "       kvs check [--spread] FILE... tell whether each FILE is a whole table\n"
    "       kvs --help | --version\n"
    "\n"
    "FILE is a saved kvs table (kvs_table(5)).  set, put and load create a\n"
    "missing FILE; load --new refuses an existing one.  Each change is one\n"
    "atomic save: a kill leaves the old file or the new one.  A VALUE of -\n"
    "is read whole from standard input.  Options come before FILE; -- ends\n"
    "them.\n"
    "\n"
    "TSV: one entry a line, KEY, one tab, VALUE; in both \\t is a tab, \\n a\n"
    "newline, \\r a carriage return and \\\\ a backslash, and every other byte\n"
    "is itself.  JSON Lines: {\"key\":\"...\",\"value\":\"...\"} a line, UTF-8 only.\n"
    "load takes all or nothing: one bad line (a key given twice, an unknown\n"
    "escape, not exactly one tab) changes nothing and is named by number.\n"
    "check --spread adds, for each whole table, the report of kvs_keys(1)\n"
    "on how its keys spread over the 1024 slots.\n"
    "\n"
    "Exit status: 0 done; 1 absent (get, mod, del) or present (set), nothing\n"
    "changed; 2 usage; 3 FILE missing, unreadable, not a table or damaged\n"
    "(check: any FILE not whole); 4 bad input (load, a VALUE of -, dump\n"
    "--json of a key or value that is not UTF-8); 5 cannot save or write,\n"
    "or out of memory.\n" KVS_JSON_HELP;

/* An error: its message (the file first, where it has one) and status. */
struct Failure {
    std::string message;
    int status;
};

struct Args {
    std::string command;
    bool raw = false;
    bool json = false;
    bool fresh = false; /* --new */
    bool spread = false;
    std::vector<std::string> words; /* after the options */
};

/* Owns a Ready table. */
struct Table {
    kvs_table t{};
    Table()
    {
        if (init_hashtable(&t) != 0) {
            throw std::bad_alloc();
        }
    }
    ~Table() { dest_hashtable(&t); }
    Table(const Table &) = delete;
    Table &operator=(const Table &) = delete;
};

/* Why a table file did not load, as check and the messages say it. */
std::string load_reason(int32_t code, int error)
{
    switch (code) {
    case -2:
        return "out of memory";
    case -3:
        return "not a kvs table";
    case -5:
        return "damaged: its bytes changed after it was saved (checksum differs)";
    default:
        return std::string("cannot read: ") + std::strerror(error);
    }
}

/* Loads path into t.  A missing file gives an empty table when create is
 * set; *existed tells which. */
void load(Table &t, const std::string &path, bool create, bool *existed = nullptr)
{
    errno = 0;
    const int32_t code = kvs_hash_load_file(&t.t, path.c_str());
    const int error = errno;
    if (existed != nullptr) {
        *existed = code != -4 || error != ENOENT;
    }
    if (code == 0 || (create && code == -4 && error == ENOENT)) {
        return;
    }
    throw Failure{path + ": " + load_reason(code, error), code == -2 ? exit_failed : exit_file};
}

void save(const Table &t, const std::string &path)
{
    errno = 0;
    if (kvs_hash_save_file(&t.t, path.c_str()) != 0) {
        const int error = errno;
        throw Failure{path + ": cannot save" +
                          (error != 0 ? std::string(": ") + std::strerror(error) : ""),
                      exit_failed};
    }
}

std::string read_stdin()
{
    std::string all;
    std::vector<char> chunk(std::size_t{1} << 16);
    std::size_t n = 0;
    while ((n = std::fread(chunk.data(), 1, chunk.size(), stdin)) > 0) {
        all.append(chunk.data(), n);
    }
    if (std::ferror(stdin) != 0) {
        throw Failure{std::string("standard input: cannot read: ") + std::strerror(errno),
                      exit_input};
    }
    return all;
}

void usage_error(const std::string &what)
{
    throw Failure{what + " (try kvs --help)", exit_usage};
}

/* The options of command, then its words. */
Args parse(int argc, char **argv)
{
    Args a;
    a.command = argv[1]; // NOLINT(cppcoreguidelines-pro-bounds-pointer-arithmetic)
    if (a.command == "-h") {
        a.command = "--help";
    }
    const std::string_view allowed = a.command == "get"     ? "--raw"
                                     : a.command == "dump"  ? "--json"
                                     : a.command == "load"  ? "--json --new"
                                     : a.command == "check" ? "--spread"
                                                            : "";
    int i = 2;
    for (; i < argc; i++) {
        const std::string arg = argv[i]; // NOLINT(cppcoreguidelines-pro-bounds-pointer-arithmetic)
        if (arg == "--") {
            i++;
            break;
        }
        if (arg.size() < 2 || arg[0] != '-') {
            break;
        }
        if (arg == "--help" || arg == "-h") {
            a.command = "--help";
            return a;
        }
        if ((" " + std::string(allowed) + " ").find(" " + arg + " ") == std::string::npos) {
            usage_error(a.command + ": unknown option " + arg);
        }
        a.raw |= arg == "--raw";
        a.json |= arg == "--json";
        a.fresh |= arg == "--new";
        a.spread |= arg == "--spread";
    }
    for (; i < argc; i++) {
        a.words.emplace_back(argv[i]); // NOLINT(cppcoreguidelines-pro-bounds-pointer-arithmetic)
    }
#ifndef KVS_HAVE_JSON
    if (a.json) {
        usage_error(a.command + ": --json: this kvs was built without JSON");
    }
#endif
    return a;
}

void need_words(const Args &a, std::size_t n, const char *form)
{
    if (a.words.size() != n) {
        usage_error(a.command + ": takes " + form);
    }
}

std::string get(const Args &a, int &status)
{
    need_words(a, 2, "FILE KEY");
    Table t;
    load(t, a.words[0], false);
    const char *value = kvs_hash_getn(&t.t, a.words[1].data(), a.words[1].size());
    if (value == nullptr) {
        status = exit_answer;
        return "";
    }
    return a.raw ? std::string(value) : std::string(value) + "\n";
}

std::string list(const Args &a)
{
    need_words(a, 1, "FILE");
    Table t;
    load(t, a.words[0], false);
    if (a.command == "count") {
        return std::to_string(kvs_hash_count(&t.t)) + "\n";
    }
    std::string out;
    kvs_iter it;
    const char *key = nullptr;
    const char *value = nullptr;
    (void)kvs_hash_iter_init(&it, &t.t);
    while (kvs_hash_iter_next(&it, &key, &value) == 1) {
        if (a.command == "keys") {
            out += kvs_text::escaped(key) + "\n";
#ifdef KVS_HAVE_JSON
        } else if (a.json) {
            if (!kvs_text::append_json(out, key, value)) {
                throw Failure{a.words[0] + ": key " + kvs_text::shown(key) +
                                  " or its value is not valid UTF-8, which JSON needs: dump it as "
                                  "TSV (without --json)",
                              exit_input};
            }
#endif
        } else {
            kvs_text::append_tsv(out, key, value);
        }
    }
    return out;
}

/* set, put, mod and del. */
std::string change(const Args &a, int &status)
{
    const bool del = a.command == "del";
    need_words(a, del ? 2 : 3, del ? "FILE KEY" : "FILE KEY VALUE");
    const std::string &path = a.words[0];
    const std::string &key = a.words[1];
    Table t;
    load(t, path, a.command == "set" || a.command == "put");
    std::string value = del ? "" : a.words[2];
    if (value == "-") {
        value = read_stdin();
        if (value.find('\0') != std::string::npos) {
            throw Failure{"standard input: the value holds a zero byte, which no value can hold",
                          exit_input};
        }
    }
    int32_t code = 0;
    if (a.command == "set") {
        code = kvs_hash_setn(&t.t, key.data(), key.size(), value.data(), value.size());
    } else if (a.command == "put") {
        code = std::min(kvs_hash_putn(&t.t, key.data(), key.size(), value.data(), value.size()), 0);
    } else if (a.command == "mod") {
        code = kvs_hash_modn(&t.t, key.data(), key.size(), value.data(), value.size());
    } else {
        code = kvs_hash_deln(&t.t, key.data(), key.size()) == -1 ? 1 : 0;
    }
    if (code < 0) {
        throw std::bad_alloc();
    }
    if (code == 1) {
        (void)std::fprintf(stderr, "kvs: %s: %s %s: nothing changed\n", path.c_str(),
                           kvs_text::shown(key).c_str(),
                           a.command == "set" ? "is present (put replaces)" : "is absent");
        status = exit_answer;
        return "";
    }
    save(t, path);
    return "";
}

std::string load_input(const Args &a)
{
    need_words(a, 1, "FILE");
    const std::string &path = a.words[0];
    Table t;
    bool existed = false;
    load(t, path, true, &existed);
    if (a.fresh && existed) {
        throw Failure{path + ": exists, and load --new makes a new file only", exit_file};
    }
    const std::string input = read_stdin();
    std::vector<kvs_text::Entry> entries;
    std::string error;
#ifdef KVS_HAVE_JSON
    const bool read = a.json ? kvs_text::read_json(input, entries, error)
                             : kvs_text::read_tsv(input, entries, error);
#else
    const bool read = kvs_text::read_tsv(input, entries, error);
#endif
    if (!read) {
        throw Failure{"standard input: " + error + "; " + path + " not changed", exit_input};
    }
    /* The keys are distinct, so the order of the puts changes nothing but
     * chain order: in reverse, the entries a slot gets keep the input's
     * order, and a dump loaded into an empty table saves to the same bytes
     * as the table dumped. */
    const auto put = [&t](const kvs_text::Entry &e) {
        return kvs_hash_putn(&t.t, e.key.data(), e.key.size(), e.value.data(), e.value.size()) >= 0;
    };
    if (!std::all_of(entries.rbegin(), entries.rend(), put)) {
        throw std::bad_alloc();
    }
    save(t, path);
    return "";
}

/* The slot report of kvs_keys for t's keys. */
std::string spread(const Table &t)
{
    const auto tally = std::make_unique<kvs_spread::Tally>();
    kvs_iter it;
    const char *key = nullptr;
    (void)kvs_hash_iter_init(&it, &t.t);
    while (kvs_hash_iter_next(&it, &key, nullptr) == 1) {
        kvs_spread::add_key(*tally, key);
    }
    return kvs_spread::slot_text(*tally, kvs_spread::make_report(*tally));
}

std::string check(const Args &a, int &status)
{
    if (a.words.empty()) {
        usage_error("check: takes FILE...");
    }
    std::string out;
    for (const std::string &path : a.words) {
        Table t;
        errno = 0;
        const int32_t code = kvs_hash_load_file(&t.t, path.c_str());
        const int error = errno;
        if (code == -2) {
            throw std::bad_alloc();
        }
        if (code != 0) {
            out += path + ": " + load_reason(code, error) + "\n";
            status = exit_file;
            continue;
        }
        out += path + ": ok, " + std::to_string(kvs_hash_count(&t.t)) + " entries\n";
        if (a.spread) {
            out += spread(t);
        }
    }
    return out;
}

/* The subcommand's output, all of it; status set to its exit status. */
std::string run_command(const Args &a, int &status)
{
    if (a.command == "--help") {
        return usage_text;
    }
    if (a.command == "--version") {
        return "kvs " KVS_VERSION "\n";
    }
    if (a.command == "get") {
        return get(a, status);
    }
    if (a.command == "keys" || a.command == "count" || a.command == "dump") {
        return list(a);
    }
    if (a.command == "set" || a.command == "put" || a.command == "mod" || a.command == "del") {
        return change(a, status);
    }
    if (a.command == "load") {
        return load_input(a);
    }
    if (a.command == "check") {
        return check(a, status);
    }
    usage_error("unknown command " + a.command);
    return "";
}

int fail(const std::string &message, int status)
{
    (void)std::fprintf(stderr, "kvs: %s\n", message.c_str());
    return status;
}

int run(int argc, char **argv)
{
    if (argc < 2) {
        return fail("no command given (try kvs --help)", exit_usage);
    }
    int status = exit_done;
    const Args a = parse(argc, argv);
    std::string out;
    try {
        out = run_command(a, status);
    } catch (const std::bad_alloc &) {
        const bool changes = a.command == "set" || a.command == "put" || a.command == "mod" ||
                             a.command == "del" || a.command == "load";
        throw Failure{changes && !a.words.empty() ? a.words[0] + ": out of memory; not changed"
                                                  : "out of memory",
                      exit_failed};
    }
    if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) {
        return fail(std::string("standard output: cannot write: ") + std::strerror(errno),
                    exit_failed);
    }
    return status;
}

} // namespace

int main(int argc, char **argv)
{
#ifdef _WIN32
    // Bytes in and out as on every other system: text mode would turn CRLF
    // into LF in a value read from standard input, end it at a Ctrl-Z byte,
    // and write a newline as CRLF.
    (void)_setmode(_fileno(stdin), _O_BINARY);
    (void)_setmode(_fileno(stdout), _O_BINARY);
    (void)_setmode(_fileno(stderr), _O_BINARY);
#endif
    try {
        return run(argc, argv);
    } catch (const Failure &f) {
        return fail(f.message, f.status);
    } catch (const std::bad_alloc &) {
        return fail("out of memory", exit_failed);
    } catch (const std::exception &e) {
        return fail(e.what(), exit_failed);
    }
}
