// SPDX-License-Identifier: MIT
/*
 * kvs_keys: tells how a set of keys would spread over the 1024 slots of a
 * kvs table, and so how long its lookups would walk, without building one.
 *
 * A kvs table never grows and places a key by the sum of its bytes, so a
 * set of keys can crowd a few chains and make every lookup slow.  This tool
 * reads one key per line, counts the distinct keys of each slot (the slot
 * comes from kvs_hash_slotn, exactly as the store places it) and grades the
 * entries a lookup of a present key would compare, beside what an even
 * spread of as many keys would give.
 *
 * It does not insert the keys into a table: a million clustered keys would
 * make each insertion walk a chain of tens of thousands of entries.  A hash
 * set finds the duplicates and an array counts the chain lengths instead.
 *
 * The whole input is read and checked before anything is printed, so bad
 * input gives one line on standard error and no partial report.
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

#include <sys/stat.h>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "kvs_hash.h"
#include "slot_report.h"

namespace {

using kvs_spread::Report;
using kvs_spread::Tally;

/* The most keys the set is sized for ahead of reading a file. */
constexpr std::size_t max_reserve = std::size_t{1} << 24;

constexpr int exit_ok = 0;
constexpr int exit_failure = 1;
constexpr int exit_bad_input = 2;

constexpr const char *usage_text =
    "usage: kvs_keys [--json] [FILE...]\n"
    "       kvs_keys --version\n"
    "\n"
    "Reports how the keys of FILE (one key per line; standard input when no\n"
    "FILE is given or for -) would spread over the 1024 slots of a kvs table.\n"
    "A trailing carriage return is dropped from each line; empty lines are\n"
    "not keys.\n"
    "\n"
    "  lines read      every line, empty ones included\n"
    "  distinct keys   the different non-empty lines\n"
    "  duplicates      non-empty lines that repeat an earlier key\n"
    "  mean_hit_walk   entries a lookup of a present key compares, averaged\n"
    "                  over the distinct keys; beside it the same for an even\n"
    "                  spread of as many keys over 1024 slots\n"
    "  verdict         by mean_hit_walk: good up to 2 entries, fair up to 4,\n"
    "                  poor beyond; overloaded when even an even spread walks\n"
    "                  more than 4 (more than 7168 keys, too many for 1024\n"
    "                  slots)\n"
    "  samples         the first three keys of each most crowded slot, at\n"
    "                  most 60 bytes of each: a longer key is cut there and\n"
    "                  marked ... after its closing quote\n"
    "\n"
    "  --json      print one JSON object instead (bytes of sample keys that\n"
    "              are not printable ASCII are written as \\u00XX, one per\n"
    "              byte; a sample cut at 60 bytes is {\"key\": ...,\n"
    "              \"truncated\": true} in place of a string)\n"
    "  -h, --help  print this text\n"
    "  --version   print the version\n"
    "  --          take every later argument as a FILE\n"
    "\n"
    "Exit status: 0 report printed; 1 out of memory or cannot write;\n"
    "2 unknown option, unreadable file or a line holding a zero byte.\n";

struct Options {
    bool json = false;
    bool help = false;
    bool version = false;
    std::vector<std::string> files;
};

/* Counts one line (its newline already gone, and free of zero bytes). */
void add_line(Tally &t, std::string &line)
{
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    t.lines++;
    if (line.empty()) {
        t.empty_lines++;
        return;
    }
    kvs_spread::add_key(t, line);
}

/* Reads every line of in into t.  On bad input, false with error set. */
bool read_stream(std::FILE *in, const std::string &name, Tally &t, std::string &error)
{
    /* Sized for one key per 8 bytes of a regular file, the set rehashes
     * rarely; shorter lines cost a rehash or two, and a pipe, whose size is
     * unknown, the usual growth. */
    struct stat st {};
    if (fstat(fileno(in), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        const auto guess = static_cast<std::size_t>(st.st_size) / 8;
        t.keys.reserve(t.keys.size() + std::min(guess, max_reserve));
    }
    std::vector<char> chunk(std::size_t{1} << 16);
    std::string line;
    std::uint64_t number = 1; /* of the line being read */
    /* A zero byte, which no kvs key can hold, stops the reading where it is
     * found rather than where its line ends: a line of zeros never ends. */
    const auto take = [&](std::string_view part) {
        if (part.find('\0') != std::string_view::npos) {
            error = name + ":" + std::to_string(number) + ": line holds a zero byte";
            return false;
        }
        line.append(part);
        return true;
    };
    for (;;) {
        const std::size_t n = std::fread(chunk.data(), 1, chunk.size(), in);
        const int read_errno = errno;
        std::string_view rest(chunk.data(), n);
        for (auto nl = rest.find('\n'); nl != std::string_view::npos; nl = rest.find('\n')) {
            if (!take(rest.substr(0, nl))) {
                return false;
            }
            add_line(t, line);
            line.clear();
            number++;
            rest.remove_prefix(nl + 1);
        }
        if (!take(rest)) {
            return false;
        }
        if (n < chunk.size()) {
            if (std::ferror(in) != 0) {
                error = "cannot read " + name + ": " + std::strerror(read_errno);
                return false;
            }
            break;
        }
    }
    if (!line.empty()) {
        add_line(t, line);
    }
    return true;
}

bool read_file(const std::string &path, Tally &t, std::string &error)
{
    if (path == "-") {
        return read_stream(stdin, "-", t, error);
    }
    std::FILE *in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    const bool ok = read_stream(in, path, t, error);
    (void)std::fclose(in);
    return ok;
}

/* False with error set on an unknown option. */
bool parse_args(int argc, char **argv, Options &opt, std::string &error)
{
    bool options_done = false;
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i]; // NOLINT(cppcoreguidelines-pro-bounds-pointer-arithmetic)
        if (options_done || arg == "-" || arg.empty() || arg[0] != '-') {
            opt.files.push_back(arg);
        } else if (arg == "--") {
            options_done = true;
        } else if (arg == "--json") {
            opt.json = true;
        } else if (arg == "--help" || arg == "-h") {
            opt.help = true;
            return true;
        } else if (arg == "--version") {
            opt.version = true;
            return true;
        } else {
            error = "unknown option " + arg + " (try kvs_keys --help)";
            return false;
        }
    }
    if (opt.files.empty()) {
        opt.files.emplace_back("-");
    }
    return true;
}

std::string text_report(const Tally &t, const Report &r)
{
    return "lines read      " + std::to_string(t.lines) + " (" + std::to_string(t.empty_lines) +
           " empty)\n" + "distinct keys   " + std::to_string(t.keys.size()) + "\n" +
           "duplicates      " + std::to_string(t.duplicates) + "\n" + kvs_spread::slot_text(t, r);
}

int fail(const std::string &message, int status)
{
    (void)std::fprintf(stderr, "kvs_keys: %s\n", message.c_str());
    return status;
}

int run(int argc, char **argv)
{
    Options opt;
    std::string error;
    if (!parse_args(argc, argv, opt, error)) {
        return fail(error, exit_bad_input);
    }
    std::string out;
    if (opt.help) {
        out = usage_text;
    } else if (opt.version) {
        out = "kvs_keys " KVS_VERSION "\n";
    } else {
        const auto tally = std::make_unique<Tally>();
        const auto read = [&](const std::string &path) { return read_file(path, *tally, error); };
        if (!std::all_of(opt.files.begin(), opt.files.end(), read)) {
            return fail(error, exit_bad_input);
        }
        const Report report = kvs_spread::make_report(*tally);
        out = opt.json ? kvs_spread::json_report(*tally, report) : text_report(*tally, report);
    }
    if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) {
        return fail("cannot write to standard output", exit_failure);
    }
    return exit_ok;
}

} // namespace

int main(int argc, char **argv)
{
#ifdef _WIN32
    // Bytes in and out as on every other system: text mode would turn CRLF
    // into LF before a line is read (so a line's own last CR could not be
    // told from a line end), end the input at a Ctrl-Z byte, and write CRLF.
    (void)_setmode(_fileno(stdin), _O_BINARY);
    (void)_setmode(_fileno(stdout), _O_BINARY);
    (void)_setmode(_fileno(stderr), _O_BINARY);
#endif
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc &) {
        return fail("out of memory", exit_failure);
    } catch (const std::exception &e) {
        return fail(e.what(), exit_failure);
    }
}
