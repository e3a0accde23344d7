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
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <sys/stat.h>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "kvs_hash.h"

namespace {

constexpr std::size_t slot_count = KVS_BUCKET_COUNT;
constexpr std::size_t samples_per_slot = 3;
/* The most bytes of a sample key a report shows, so that a huge key keeps
 * the report small. */
constexpr std::size_t sample_bytes = 60;
constexpr std::size_t top_slot_count = 5;
constexpr int bar_width = 40;
/* Verdict thresholds on the mean hit walk, the entries a lookup of a
 * present key compares: what a lookup costs, whatever causes it.  Up to
 * good_walk a lookup costs about what a hash table's does; past fair_walk
 * it costs several times that.  The README's "When kvs is the wrong choice"
 * gives these two in keys of each kind, and its docs checks run this tool
 * on those counts. */
constexpr double good_walk = 2.0;
/* An even spread walking more than fair_walk means too many keys for the
 * table, whatever their spread: the verdict is then "overloaded". */
constexpr double fair_walk = 4.0;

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

/* The start of a key shown in a report: at most sample_bytes of it. */
struct Sample {
    std::string head;
    bool truncated;
};

/* What the input holds, gathered before anything is printed. */
struct Tally {
    std::uint64_t lines = 0;
    std::uint64_t empty_lines = 0;
    std::uint64_t duplicates = 0;
    std::unordered_set<std::string> keys;
    std::array<std::uint64_t, slot_count> chain{};
    /* The first keys seen in each slot, in input order. */
    std::array<std::vector<Sample>, slot_count> samples;
};

/* Chains whose lengths lie in [min, max]. */
struct Bucket {
    std::uint64_t min;
    std::uint64_t max;
    std::uint64_t slots;
    std::uint64_t keys;
};

struct Report {
    std::uint64_t slots_used = 0;
    std::uint64_t longest = 0;
    double mean_walk = 0;
    double even_walk = 0;
    double ratio = 0;
    const char *verdict = "none";
    bool overloaded = false;
    std::vector<Bucket> histogram;
    std::vector<std::size_t> top; /* slots, most crowded first */
};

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
    /* Copying rather than moving keeps line's buffer for the next line, and
     * a duplicate then allocates nothing. */
    const auto [it, fresh] = t.keys.insert(line);
    if (!fresh) {
        t.duplicates++;
        return;
    }
    const auto slot = static_cast<std::size_t>(kvs_hash_slotn(it->data(), it->size()));
    t.chain.at(slot)++;
    if (t.samples.at(slot).size() < samples_per_slot) {
        t.samples.at(slot).push_back(
            Sample{line.substr(0, sample_bytes), line.size() > sample_bytes});
    }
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

/* Entries compared by lookups of every key of a chain of len entries. */
std::uint64_t chain_walk(std::uint64_t len)
{
    return len * (len + 1) / 2;
}

/* The mean hit walk of n keys spread as evenly as 1024 slots allow: r slots
 * hold q + 1 keys and the others q. */
double even_walk(std::uint64_t n)
{
    if (n == 0) {
        return 0;
    }
    const std::uint64_t q = n / slot_count;
    const std::uint64_t r = n % slot_count;
    const std::uint64_t sum = r * chain_walk(q + 1) + (slot_count - r) * chain_walk(q);
    return static_cast<double>(sum) / static_cast<double>(n);
}

/* Histogram row of a chain length: 0, 1, 2, 3-4, 5-8, 9-16, ... */
std::size_t bucket_of(std::uint64_t len)
{
    if (len <= 2) {
        return static_cast<std::size_t>(len);
    }
    std::size_t b = 3;
    while ((std::uint64_t{1} << (b - 1)) < len) {
        b++;
    }
    return b;
}

Bucket bucket_range(std::size_t b)
{
    if (b < 2) {
        return Bucket{b, b, 0, 0};
    }
    return Bucket{(std::uint64_t{1} << (b - 2)) + 1, std::uint64_t{1} << (b - 1), 0, 0};
}

Report make_report(const Tally &t)
{
    Report r;
    const std::uint64_t n = t.keys.size();
    std::uint64_t walk = 0;
    for (const std::uint64_t len : t.chain) {
        r.slots_used += len > 0 ? 1 : 0;
        r.longest = std::max(r.longest, len);
        walk += chain_walk(len);
    }
    for (std::size_t b = 0; b <= bucket_of(r.longest); b++) {
        r.histogram.push_back(bucket_range(b));
    }
    for (const std::uint64_t len : t.chain) {
        Bucket &row = r.histogram.at(bucket_of(len));
        row.slots++;
        row.keys += len;
    }
    if (n > 0) {
        r.mean_walk = static_cast<double>(walk) / static_cast<double>(n);
        r.even_walk = even_walk(n);
        r.ratio = r.mean_walk / r.even_walk;
        r.overloaded = r.even_walk > fair_walk;
        r.verdict = r.overloaded               ? "overloaded"
                    : r.mean_walk <= good_walk ? "good"
                    : r.mean_walk <= fair_walk ? "fair"
                                               : "poor";
    }
    std::vector<std::size_t> order(slot_count);
    for (std::size_t s = 0; s < slot_count; s++) {
        order[s] = s;
    }
    /* Longest chain first, lower slot first among equals. */
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return t.chain.at(a) > t.chain.at(b); });
    for (std::size_t i = 0; i < top_slot_count && t.chain.at(order[i]) > 0; i++) {
        r.top.push_back(order[i]);
    }
    return r;
}

std::string fixed(double x, int decimals)
{
    std::array<char, 64> text{};
    (void)std::snprintf(text.data(), text.size(), "%.*f", decimals, x);
    return text.data();
}

std::string hex_byte(unsigned char c, const char *prefix)
{
    static constexpr const char *digits = "0123456789abcdef";
    std::string out = prefix;
    out += digits[c >> 4U];
    out += digits[c & 0xfU];
    return out;
}

/* key in double quotes, with a backslash before quote and backslash and
 * every byte that is not printable ASCII written as escape followed by two
 * hex digits: \x for the text report, \u00 for JSON, where a reader
 * gets the bytes back by taking every code point (all below 256) as one
 * byte. */
std::string quoted(const std::string &key, const char *escape)
{
    std::string out = "\"";
    for (const char ch : key) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c >= 0x20 && c < 0x7f) {
            out += ch;
        } else {
            out += hex_byte(c, escape);
        }
    }
    return out + "\"";
}

std::string quoted_text(const std::string &key)
{
    return quoted(key, "\\x");
}

std::string quoted_json(const std::string &key)
{
    return quoted(key, "\\u00");
}

/* A whole key is a string; a cut one an object that says so, which keeps
 * the common case a plain string. */
std::string json_sample(const Sample &sample)
{
    const std::string key = quoted_json(sample.head);
    return sample.truncated ? "{\"key\":" + key + ",\"truncated\":true}" : key;
}

std::string pad_left(const std::string &s, std::size_t width)
{
    return s.size() < width ? std::string(width - s.size(), ' ') + s : s;
}

std::string length_label(const Bucket &b)
{
    return b.min == b.max ? std::to_string(b.min)
                          : std::to_string(b.min) + "-" + std::to_string(b.max);
}

std::string verdict_line(const Tally &t, const Report &r)
{
    if (t.keys.empty()) {
        return "verdict: none: no keys\n";
    }
    if (r.overloaded) {
        return "verdict: overloaded: too many keys for 1024 slots: an even spread walks " +
               fixed(r.even_walk, 1) + "; lookups walk " + fixed(r.ratio, 1) + "x that\n";
    }
    return std::string("verdict: ") + r.verdict + ": a hit walks " + fixed(r.mean_walk, 2) +
           " entries, " + fixed(r.ratio, 1) + "x an even spread\n";
}

std::string text_report(const Tally &t, const Report &r)
{
    std::string out;
    out += "lines read      " + std::to_string(t.lines) + " (" + std::to_string(t.empty_lines) +
           " empty)\n";
    out += "distinct keys   " + std::to_string(t.keys.size()) + "\n";
    out += "duplicates      " + std::to_string(t.duplicates) + "\n";
    out += "slots used      " + std::to_string(r.slots_used) + " of " + std::to_string(slot_count) +
           "\n";
    out += "longest chain   " + std::to_string(r.longest) + "\n";
    out += "mean_hit_walk   " + fixed(r.mean_walk, 2) +
           " (an even spread: " + fixed(r.even_walk, 2) + ")\n";
    out += "\nchain length       slots        keys\n";
    std::uint64_t most = 1;
    for (const Bucket &b : r.histogram) {
        most = std::max(most, b.slots);
    }
    for (const Bucket &b : r.histogram) {
        /* Rounded up, so that any slot at all shows. */
        const std::uint64_t bar = (b.slots * bar_width + most - 1) / most;
        out += pad_left(length_label(b), 12) + pad_left(std::to_string(b.slots), 12) +
               pad_left(std::to_string(b.keys), 12) + (bar > 0 ? "  " : "") +
               std::string(bar, '#') + "\n";
    }
    if (!r.top.empty()) {
        out += "\nmost crowded slots\n";
    }
    for (const std::size_t s : r.top) {
        out += pad_left(std::to_string(s), 12) + pad_left(std::to_string(t.chain.at(s)), 12) +
               (t.chain.at(s) == 1 ? " key " : " keys");
        for (const Sample &sample : t.samples.at(s)) {
            out += " " + quoted_text(sample.head) + (sample.truncated ? "..." : "");
        }
        out += "\n";
    }
    return out + "\n" + verdict_line(t, r);
}

std::string json_report(const Tally &t, const Report &r)
{
    std::string out = "{";
    const auto field = [&](const char *name, const std::string &value) {
        out += out.size() > 1 ? ",\"" : "\"";
        out += name;
        out += "\":" + value;
    };
    field("lines", std::to_string(t.lines));
    field("empty_lines", std::to_string(t.empty_lines));
    field("keys", std::to_string(t.keys.size()));
    field("duplicates", std::to_string(t.duplicates));
    field("slot_count", std::to_string(slot_count));
    field("slots_used", std::to_string(r.slots_used));
    field("longest_chain", std::to_string(r.longest));
    field("mean_hit_walk", fixed(r.mean_walk, 6));
    field("even_hit_walk", fixed(r.even_walk, 6));
    field("ratio", fixed(r.ratio, 6));
    field("verdict", std::string("\"") + r.verdict + "\"");
    field("overloaded", r.overloaded ? "true" : "false");
    std::string rows;
    for (const Bucket &b : r.histogram) {
        rows += rows.empty() ? "{" : ",{";
        rows += "\"min\":" + std::to_string(b.min) + ",\"max\":" + std::to_string(b.max) +
                ",\"slots\":" + std::to_string(b.slots) + ",\"keys\":" + std::to_string(b.keys) +
                "}";
    }
    field("histogram", "[" + rows + "]");
    std::string top;
    for (const std::size_t s : r.top) {
        std::string samples;
        for (const Sample &sample : t.samples.at(s)) {
            samples += (samples.empty() ? "" : ",") + json_sample(sample);
        }
        top += top.empty() ? "{" : ",{";
        top += "\"slot\":" + std::to_string(s) + ",\"keys\":" + std::to_string(t.chain.at(s)) +
               ",\"samples\":[" + samples + "]}";
    }
    field("top_slots", "[" + top + "]");
    return out + "}\n";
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
        const Report report = make_report(*tally);
        out = opt.json ? json_report(*tally, report) : text_report(*tally, report);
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
