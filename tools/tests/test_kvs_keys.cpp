// SPDX-License-Identifier: MIT
// kvs_keys run as a program: generated key files with known answers, its
// report in text and JSON, and bad input (status 2, one line on standard
// error, nothing on standard output).
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kvs_hash.h"
#include "run_tool.h"

namespace {

namespace fs = std::filesystem;
using kvs_tool_test::Result;
using kvs_tool_test::run_program;
using kvs_tool_test::sanitized;
using kvs_tool_test::slurp;

/* A key that falls in slot, distinct for every tag: "k<tag>|" and then
 * printable bytes that bring the byte sum to slot modulo 1024. */
std::string key_in_slot(unsigned slot, unsigned tag)
{
    std::string key = "k" + std::to_string(tag) + "|";
    unsigned sum = 0;
    for (const char c : key) {
        sum += static_cast<unsigned char>(c);
    }
    unsigned rest = (slot + KVS_BUCKET_COUNT - sum % KVS_BUCKET_COUNT) % KVS_BUCKET_COUNT;
    if (rest < 64) {
        rest += KVS_BUCKET_COUNT;
    }
    while (rest > 190) {
        key += '~';
        rest -= '~';
    }
    if (rest <= '~') {
        key += static_cast<char>(rest);
    } else {
        key += static_cast<char>(rest / 2);
        key += static_cast<char>(rest - rest / 2);
    }
    return key;
}

/* Lines of keys: count[i] distinct keys in slots[i], slot by slot taking
 * turns, so that the first keys seen in a slot have the lowest tags. */
std::string keys_in_slots(const std::vector<std::pair<unsigned, unsigned>> &slots_and_counts)
{
    std::string lines;
    unsigned tag = 0;
    for (unsigned round = 0;; round++) {
        bool any = false;
        for (const auto &[slot, count] : slots_and_counts) {
            if (round < count) {
                const std::string key = key_in_slot(slot, tag++);
                EXPECT_EQ(kvs_hash_slot(key.c_str()), static_cast<int32_t>(slot)) << key;
                lines += key + "\n";
                any = true;
            }
        }
        if (!any) {
            return lines;
        }
    }
}

/* The value of a top-level scalar of the report's JSON object; those all
 * come before the histogram, so the first match is the top-level one. */
std::string field(const std::string &json, const std::string &name)
{
    const std::string tag = "\"" + name + "\":";
    const auto at = json.find(tag);
    if (at == std::string::npos) {
        return "<missing " + name + ">";
    }
    const auto start = at + tag.size();
    return json.substr(start, json.find_first_of(",}", start) - start);
}

class KvsKeys : public kvs_tool_test::ToolTest {
  protected:
    KvsKeys() : ToolTest(KVS_KEYS_PATH, KVS_KEYS_EMULATOR, "kvs_keys_") {}

    /* Runs with --json and the given arguments; expects success. */
    std::string json(const std::vector<std::string> &args, const std::string &input = "")
    {
        std::vector<std::string> all{"--json"};
        all.insert(all.end(), args.begin(), args.end());
        const Result r = run(all, input);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        return r.out;
    }
};

/* "ab" and "ba" share slot 195, "a" has slot 97 alone. */
TEST_F(KvsKeys, ReportsAnagramsSharingASlot)
{
    const std::string input = "ab\nba\na\n";
    const Result text = run({}, input);
    EXPECT_EQ(text.status, 0);
    EXPECT_EQ(text.err, "");
    EXPECT_EQ(text.out, "lines read      3 (0 empty)\n"
                        "distinct keys   3\n"
                        "duplicates      0\n"
                        "slots used      2 of 1024\n"
                        "longest chain   2\n"
                        "mean_hit_walk   1.33 (an even spread: 1.00)\n"
                        "\n"
                        "chain length       slots        keys\n"
                        "           0        1022           0  "
                        "########################################\n"
                        "           1           1           1  #\n"
                        "           2           1           2  #\n"
                        "\n"
                        "most crowded slots\n"
                        "         195           2 keys \"ab\" \"ba\"\n"
                        "          97           1 key  \"a\"\n"
                        "\n"
                        "verdict: good: a hit walks 1.33 entries, 1.3x an even spread\n");
    EXPECT_EQ(json({}, input),
              "{\"lines\":3,\"empty_lines\":0,\"keys\":3,\"duplicates\":0,\"slot_count\":1024,"
              "\"slots_used\":2,\"longest_chain\":2,\"mean_hit_walk\":1.333333,"
              "\"even_hit_walk\":1.000000,\"ratio\":1.333333,\"verdict\":\"good\","
              "\"overloaded\":false,\"histogram\":[{\"min\":0,\"max\":0,\"slots\":1022,\"keys\":0},"
              "{\"min\":1,\"max\":1,\"slots\":1,\"keys\":1},"
              "{\"min\":2,\"max\":2,\"slots\":1,\"keys\":2}],"
              "\"top_slots\":[{\"slot\":195,\"keys\":2,\"samples\":[\"ab\",\"ba\"]},"
              "{\"slot\":97,\"keys\":1,\"samples\":[\"a\"]}]}\n");
}

std::string many_lines()
{
    std::string lines;
    for (int i = 0; i < 20000; i++) {
        lines += "key" + std::to_string(100000 + i) + "\n";
    }
    return lines;
}

/* How lines become keys: CR stripping, empty lines, duplicates, a last
 * line without newline, lines across read chunks and of any length. */
TEST_F(KvsKeys, CountsLinesKeysAndDuplicates)
{
    struct Case {
        const char *name;
        std::string input;
        const char *lines, *empty, *keys, *duplicates;
    };
    const std::string huge(3'000'000, 'h');
    const std::vector<Case> cases = {
        {"nothing", "", "0", "0", "0", "0"},
        {"crlf", "a\r\nb\r\na\r\n", "3", "0", "2", "1"},
        {"empty lines", "\n\na\n\r\n\nb", "6", "4", "2", "0"},
        {"no final newline", "x\ny", "2", "0", "2", "0"},
        {"one CR stripped, inner CR kept", "a\rb\nx\r\r\nx\r\r\nx\n", "4", "0", "3", "1"},
        {"duplicates", "k\nk\nk\nj\nk\n", "5", "0", "2", "3"},
        {"lines across chunks", many_lines(), "20000", "0", "20000", "0"},
        {"a 3 MB key twice", huge + "\n" + huge, "2", "0", "1", "1"},
    };
    for (const Case &c : cases) {
        const std::string out = json({}, c.input);
        EXPECT_EQ(field(out, "lines"), c.lines) << c.name;
        EXPECT_EQ(field(out, "empty_lines"), c.empty) << c.name;
        EXPECT_EQ(field(out, "keys"), c.keys) << c.name;
        EXPECT_EQ(field(out, "duplicates"), c.duplicates) << c.name;
    }
}

TEST_F(KvsKeys, EmptyInputGivesZeroWalks)
{
    const std::string out = json({}, "\n\r\n");
    EXPECT_EQ(field(out, "slots_used"), "0");
    EXPECT_EQ(field(out, "longest_chain"), "0");
    EXPECT_EQ(field(out, "mean_hit_walk"), "0.000000");
    EXPECT_EQ(field(out, "even_hit_walk"), "0.000000");
    EXPECT_EQ(field(out, "ratio"), "0.000000");
    EXPECT_EQ(field(out, "verdict"), "\"none\"");
    EXPECT_NE(out.find("\"histogram\":[{\"min\":0,\"max\":0,\"slots\":1024,\"keys\":0}],"
                       "\"top_slots\":[]}"),
              std::string::npos)
        << out;
    const Result text = run({});
    EXPECT_EQ(text.status, 0);
    EXPECT_NE(text.out.find("\nverdict: none: no keys\n"), std::string::npos) << text.out;
}

/* Two keys in every slot and a third in slots 0 to 2: an even spread of
 * 2051 keys, whose walk is (3 * 6 + 1021 * 3) / 2051. */
TEST_F(KvsKeys, EvenSpreadWalksAsTheFormulaSays)
{
    std::vector<std::pair<unsigned, unsigned>> spread;
    for (unsigned s = 0; s < KVS_BUCKET_COUNT; s++) {
        spread.emplace_back(s, s < 3 ? 3 : 2);
    }
    const std::string out = json({}, keys_in_slots(spread));
    EXPECT_EQ(field(out, "keys"), "2051");
    EXPECT_EQ(field(out, "slots_used"), "1024");
    EXPECT_EQ(field(out, "longest_chain"), "3");
    EXPECT_EQ(field(out, "mean_hit_walk"), "1.502194");
    EXPECT_EQ(field(out, "even_hit_walk"), "1.502194");
    EXPECT_EQ(field(out, "ratio"), "1.000000");
    EXPECT_NE(out.find("\"histogram\":[{\"min\":0,\"max\":0,\"slots\":0,\"keys\":0},"
                       "{\"min\":1,\"max\":1,\"slots\":0,\"keys\":0},"
                       "{\"min\":2,\"max\":2,\"slots\":1021,\"keys\":2042},"
                       "{\"min\":3,\"max\":4,\"slots\":3,\"keys\":9}]"),
              std::string::npos)
        << out;
}

/* Chains of 1, 2, 3, 4, 5, 6 and 9 keys: the five longest are shown, with
 * the first three keys each received; walk (1+3+6+10+15+21+45) / 30. */
TEST_F(KvsKeys, ShowsTheMostCrowdedSlotsAndBucketsChainLengths)
{
    const std::string out =
        json({}, keys_in_slots({{10, 1}, {20, 2}, {30, 3}, {40, 4}, {50, 5}, {60, 6}, {70, 9}}));
    EXPECT_EQ(field(out, "mean_hit_walk"), "3.366667");
    EXPECT_EQ(field(out, "ratio"), "3.366667");
    EXPECT_NE(out.find("{\"min\":1,\"max\":1,\"slots\":1,\"keys\":1},"
                       "{\"min\":2,\"max\":2,\"slots\":1,\"keys\":2},"
                       "{\"min\":3,\"max\":4,\"slots\":2,\"keys\":7},"
                       "{\"min\":5,\"max\":8,\"slots\":2,\"keys\":11},"
                       "{\"min\":9,\"max\":16,\"slots\":1,\"keys\":9}]"),
              std::string::npos)
        << out;
    // Slot 70's keys were given 7th, 13th and 18th: tags 6, 12 and 17.
    const std::string top = out.substr(out.find("\"top_slots\":"));
    EXPECT_EQ(top.find("{\"slot\":70,\"keys\":9,\"samples\":[\"" + key_in_slot(70, 6) + "\",\"" +
                       key_in_slot(70, 12) + "\",\"" + key_in_slot(70, 17) + "\"]}"),
              std::string("\"top_slots\":[").size())
        << top;
    std::vector<std::string> order;
    for (auto at = top.find("\"slot\":"); at != std::string::npos;
         at = top.find("\"slot\":", at + 1)) {
        order.push_back(top.substr(at + 7, 2));
    }
    EXPECT_EQ(order, (std::vector<std::string>{"70", "60", "50", "40", "30"}));
}

/* Each slot holding count keys, and slot 0 extra more. */
std::vector<std::pair<unsigned, unsigned>> every_slot(unsigned count, unsigned extra)
{
    std::vector<std::pair<unsigned, unsigned>> slots;
    for (unsigned s = 0; s < KVS_BUCKET_COUNT; s++) {
        slots.emplace_back(s, s == 0 ? count + extra : count);
    }
    return slots;
}

/* The mean hit walk grades the keys, at 2 and 4 entries, whether they crowd
 * a few slots or are simply many; past 7,168 keys even an even spread walks
 * more than 4, and the verdict is "overloaded" however they spread.  A slot
 * of n keys walks (n + 1) / 2 on average: 3 keys walk 2, 7 keys 4. */
TEST_F(KvsKeys, GradesTheMeanHitWalk)
{
    struct Case {
        std::vector<std::pair<unsigned, unsigned>> slots;
        const char *verdict, *walk;
        std::string line;
    };
    const std::string overloaded = "overloaded: too many keys for 1024 slots: an even spread ";
    const auto hit = [](const char *verdict, const char *walk, const char *ratio) {
        return std::string(verdict) + ": a hit walks " + walk + " entries, " + ratio +
               "x an even spread\n";
    };
    const std::vector<Case> cases = {
        {{{1, 1}, {2, 1}, {3, 1}}, "good", "1.000000", hit("good", "1.00", "1.0")},
        {{{5, 3}}, "good", "2.000000", hit("good", "2.00", "2.0")},
        {{{5, 4}}, "fair", "2.500000", hit("fair", "2.50", "2.5")},
        {{{5, 7}}, "fair", "4.000000", hit("fair", "4.00", "4.0")},
        {{{5, 8}}, "poor", "4.500000", hit("poor", "4.50", "4.5")},
        {{{7, 100}}, "poor", "50.500000", hit("poor", "50.50", "50.5")},
        /* As even as can be, and yet past a grade by their number alone. */
        {every_slot(3, 0), "good", "2.000000", hit("good", "2.00", "1.0")},
        {every_slot(3, 1), "fair", "2.000651", hit("fair", "2.00", "1.0")},
        {every_slot(7, 0), "fair", "4.000000", hit("fair", "4.00", "1.0")},
        {every_slot(7, 1), "overloaded", "4.000558",
         overloaded + "walks 4.0; lookups walk 1.0x that\n"},
        {every_slot(20, 0), "overloaded", "10.500000",
         overloaded + "walks 10.5; lookups walk 1.0x that\n"},
        {{{7, 16000}},
         "overloaded",
         "8000.500000",
         overloaded + "walks 8.3; lookups walk 961.6x that\n"},
    };
    for (const Case &c : cases) {
        const std::string input = keys_in_slots(c.slots);
        const std::string out = json({}, input);
        const bool overloaded_verdict = std::string(c.verdict) == "overloaded";
        EXPECT_EQ(field(out, "verdict"), std::string("\"") + c.verdict + "\"") << c.line;
        EXPECT_EQ(field(out, "mean_hit_walk"), c.walk) << c.line;
        EXPECT_EQ(field(out, "overloaded"), overloaded_verdict ? "true" : "false") << c.line;
        const Result text = run({}, input);
        const auto at = text.out.rfind("\nverdict: ");
        ASSERT_NE(at, std::string::npos) << text.out;
        EXPECT_EQ(text.out.substr(at + 10), c.line);
    }
}

/* Quote, backslash, control bytes and bytes beyond ASCII in sample keys. */
TEST_F(KvsKeys, EscapesSampleKeys)
{
    const std::string input = "q\"b\\s\nt\tx\n\xc3\xa9t\x7f\n";
    const std::string out = json({}, input);
    EXPECT_NE(out.find("\"q\\\"b\\\\s\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"t\\u0009x\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"\\u00c3\\u00a9t\\u007f\""), std::string::npos) << out;
    for (const char c : out.substr(0, out.size() - 1)) {
        EXPECT_TRUE(c >= 0x20 && c < 0x7f) << "byte " << static_cast<int>(c);
    }
    const Result text = run({}, input);
    EXPECT_NE(text.out.find(" \"q\\\"b\\\\s\""), std::string::npos) << text.out;
    EXPECT_NE(text.out.find(" \"t\\x09x\""), std::string::npos) << text.out;
    EXPECT_NE(text.out.find(" \"\\xc3\\xa9t\\x7f\""), std::string::npos) << text.out;
}

TEST_F(KvsKeys, ReadsFilesAndStandardInputInOrder)
{
    const std::string first = file("first", "a\nb\n");
    const std::string second = file("second", "c\nd");
    std::string out = json({first, "-", second}, "b\nc\n");
    EXPECT_EQ(field(out, "lines"), "6");
    EXPECT_EQ(field(out, "keys"), "4");
    EXPECT_EQ(field(out, "duplicates"), "2");
    out = json({}, "x\nx\n");
    EXPECT_EQ(field(out, "lines"), "2");
    EXPECT_EQ(field(out, "keys"), "1");
    // After --, a name that looks like an option is a file (the program
    // runs in the scratch directory).
    file("-j", "p\nq\nr\n");
    out = json({"--", "-j"});
    EXPECT_EQ(field(out, "lines"), "3");
}

TEST_F(KvsKeys, RejectsBadInputWithoutAReport)
{
    const std::string good = file("good", "one\ntwo\n");
    const std::string zero = file("zero", std::string("ok\nb\0d\n", 7));
    const std::string missing = path("missing");
#ifdef _WIN32
    // Windows' C runtime does not open a directory as a file at all.
    const std::string directory = "cannot open " + path("") + ": Permission denied";
#else
    const std::string directory = "cannot read " + path("") + ": Is a directory";
#endif
    struct Case {
        std::vector<std::string> args;
        std::string input;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{zero}, "", zero + ":2: line holds a zero byte"},
        {{good, zero}, "", zero + ":2: line holds a zero byte"},
        {{good, "-"}, std::string("a\n\nx\0", 5), "-:3: line holds a zero byte"},
        {{good, missing}, "", "cannot open " + missing + ": No such file or directory"},
        {{path("")}, "", directory},
        {{"--jsn", good}, "", "unknown option --jsn (try kvs_keys --help)"},
        {{good, "-x"}, "", "unknown option -x (try kvs_keys --help)"},
    };
    for (const Case &c : cases) {
        const Result r = run(c.args, c.input);
        EXPECT_EQ(r.status, 2) << c.err;
        EXPECT_EQ(r.out, "") << c.err;
        EXPECT_EQ(r.err, "kvs_keys: " + c.err + "\n");
    }
}

#ifdef __linux__
/* A line of zeros never ends: kvs_keys must refuse its first zero byte, not
 * gather the line until it runs out of memory (which under 128 MiB of
 * address space would be status 1, "out of memory"). */
TEST_F(KvsKeys, RefusesAZeroByteBeforeItsLineEnds)
{
    if (sanitized || !emulator().empty()) {
        GTEST_SKIP() << "a sanitizer or an emulator needs more address space than the limit";
    }
    const std::string limit = "ulimit -v 131072 && ";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"head -c 300000000 /dev/zero | \"$0\"", "-:1"},
        {"\"$0\" /dev/zero", "/dev/zero:1"},
        {"{ echo key; head -c 300000000 /dev/zero; } | \"$0\"", "-:2"},
    };
    for (const auto &[command, where] : cases) {
        const std::string out = path("stdout");
        const std::string err = path("stderr");
        const int status = run_program({"sh", "-c", limit + command, KVS_KEYS_PATH},
                                       {path(""), "/dev/null", out, err});
        EXPECT_EQ(status, 2) << command;
        EXPECT_EQ(slurp(out), "") << command;
        EXPECT_EQ(slurp(err), "kvs_keys: " + where + ": line holds a zero byte\n") << command;
    }
}
#endif

TEST_F(KvsKeys, ReportsOutputThatCannotBeWritten)
{
    if (!fs::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full";
    }
    const Result r = run({}, "a\n", "/dev/full");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kvs_keys: cannot write to standard output\n");
}

TEST_F(KvsKeys, PrintsUsageAndVersion)
{
    for (const char *opt : {"--help", "-h"}) {
        const Result r = run({"--json", opt, path("missing")});
        EXPECT_EQ(r.status, 0) << opt;
        EXPECT_EQ(r.err, "") << opt;
        EXPECT_EQ(r.out.rfind("usage: kvs_keys [--json] [FILE...]\n", 0), 0U) << r.out;
    }
    const Result r = run({"--version", path("missing")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "kvs_keys " KVS_VERSION "\n");
}

/* Sample keys are cut at 60 bytes, so that a huge key keeps the report
 * small: a 10 MB key beside keys of exactly 60 and 61 bytes (slots 0, 700
 * and 858, one key each). */
TEST_F(KvsKeys, CutsLongSampleKeys)
{
    const std::string k60(60, 'k');
    const std::string a60(60, 'a');
    const std::string b60(60, 'b');
    const std::string input = std::string(10U << 20U, 'k') + "\n" + a60 + "\n" + b60 + "b\n";
    const auto row = [](const char *slot, const std::string &shown) {
        return std::string(9, ' ') + slot + "           1 key  " + shown + "\n";
    };
    const Result text = run({}, input);
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_LT(text.out.size(), 2048U);
    const std::string rows = row("  0", '"' + k60 + "\"...") + row("700", '"' + a60 + '"') +
                             row("858", '"' + b60 + "\"...");
    EXPECT_NE(text.out.find("most crowded slots\n" + rows), std::string::npos) << text.out;

    const auto slot = [](const char *number, const std::string &sample) {
        return std::string("{\"slot\":") + number + ",\"keys\":1,\"samples\":[" + sample + "]}";
    };
    const auto cut = [](const std::string &head) {
        return "{\"key\":\"" + head + "\",\"truncated\":true}";
    };
    const std::string out = json({}, input);
    EXPECT_LT(out.size(), 2048U);
    const std::string top =
        slot("0", cut(k60)) + "," + slot("700", '"' + a60 + '"') + "," + slot("858", cut(b60));
    EXPECT_NE(out.find("\"top_slots\":[" + top + "]}"), std::string::npos) << out;
}

/* The cut is made in the key's bytes before they are escaped: 61 control
 * bytes show as 60 escapes. */
TEST_F(KvsKeys, CutsSampleKeysBeforeEscaping)
{
    const std::string input = std::string(61, '\x01') + "\n";
    std::string text_escaped;
    std::string json_escaped;
    for (int i = 0; i < 60; i++) {
        text_escaped += "\\x01";
        json_escaped += "\\u0001";
    }
    EXPECT_NE(run({}, input).out.find(" \"" + text_escaped + "\"...\n"), std::string::npos);
    EXPECT_NE(json({}, input).find("[{\"key\":\"" + json_escaped + "\",\"truncated\":true}]"),
              std::string::npos);
}

} // namespace
