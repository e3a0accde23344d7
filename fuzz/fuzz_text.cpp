// SPDX-License-Identifier: MIT
// libFuzzer entry for kvs load's readers: the input is read as TSV and, in
// a build with nlohmann/json, as JSON Lines.  Whatever it is, a reader
// gives entries, or refuses with a message that names a line of the input
// and gives nothing.  What it gives holds no zero byte and no key twice,
// numbers its lines in order, and comes back the same from the writer and
// the reader: that is what makes dump | load keep every byte.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "kvs_text.h"

namespace {

void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "text check failed: %s\n", what);
        std::abort();
    }
}

/* The lines of input, as the readers count them. */
std::uint64_t line_count(std::string_view input)
{
    std::uint64_t lines = 0;
    for (std::size_t at = 0; at < input.size(); lines++) {
        const auto nl = input.find('\n', at);
        at = nl == std::string_view::npos ? input.size() : nl + 1;
    }
    return lines;
}

using Reader = bool (*)(std::string_view, std::vector<kvs_text::Entry> &, std::string &);
using Writer = bool (*)(std::string &, std::string_view, std::string_view);

bool write_tsv(std::string &out, std::string_view key, std::string_view value)
{
    kvs_text::append_tsv(out, key, value);
    return true;
}

void check_reader(std::string_view input, Reader read, Writer write)
{
    std::vector<kvs_text::Entry> entries{{"kept", "", 0}};
    std::string error;
    if (!read(input, entries, error)) {
        check(entries.size() == 1, "a refusal gave entries");
        const unsigned long long line = std::strtoull(error.c_str() + 5, nullptr, 10);
        check(error.rfind("line ", 0) == 0 && line >= 1 && line <= line_count(input),
              "a refusal names no line of the input");
        return;
    }
    entries.erase(entries.begin());
    std::unordered_set<std::string> keys;
    std::string text;
    for (std::size_t i = 0; i < entries.size(); i++) {
        const kvs_text::Entry &e = entries[i];
        check(e.line == i + 1, "lines not numbered in order");
        check(e.key.find('\0') == std::string::npos && e.value.find('\0') == std::string::npos,
              "a zero byte read");
        check(keys.insert(e.key).second, "a key given twice");
        check(write(text, e.key, e.value), "what was read cannot be written");
    }
    std::vector<kvs_text::Entry> back;
    check(read(text, back, error), "what was written is refused");
    check(back.size() == entries.size(), "written and read again, not as many entries");
    for (std::size_t i = 0; i < back.size(); i++) {
        check(back[i].key == entries[i].key && back[i].value == entries[i].value,
              "written and read again, not the same entry");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    check_reader(input, kvs_text::read_tsv, write_tsv);
#ifdef KVS_HAVE_JSON
    check_reader(input, kvs_text::read_json, kvs_text::append_json);
#endif
    return 0;
}
