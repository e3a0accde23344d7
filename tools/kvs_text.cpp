// SPDX-License-Identifier: MIT
// The TSV and JSON Lines forms of a table's entries; see kvs_text.h.
#include "kvs_text.h"

#include <unordered_map>
#include <utility>

#ifdef KVS_HAVE_JSON
#include <nlohmann/json.hpp>
#endif

namespace kvs_text {

namespace {

constexpr std::size_t shown_bytes = 60;

std::string hex_byte(unsigned char c, const char *prefix)
{
    static constexpr const char *digits = "0123456789abcdef";
    std::string out = prefix;
    out += digits[c >> 4U];
    out += digits[c & 0xfU];
    return out;
}

/* The byte an escape's letter stands for, or -1 for no escape. */
int unescaped(char letter)
{
    switch (letter) {
    case 't':
        return '\t';
    case 'n':
        return '\n';
    case 'r':
        return '\r';
    case '\\':
        return '\\';
    default:
        return -1;
    }
}

/* field without its escapes into out; false with error set on a bad one. */
bool unescape(std::string_view field, const char *what, std::string &out, std::string &error)
{
    out.clear();
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); i++) {
        if (field[i] != '\\') {
            out += field[i];
            continue;
        }
        if (i + 1 == field.size()) {
            error = std::string("a backslash ends the ") + what + " (write \\\\ for one)";
            return false;
        }
        const int byte = unescaped(field[++i]);
        if (byte < 0) {
            const auto c = static_cast<unsigned char>(field[i]);
            error = std::string("unknown escape \\") +
                    (c > 0x20 && c < 0x7f ? std::string(1, field[i]) : hex_byte(c, "\\x")) +
                    " in the " + what + " (only \\t \\n \\r \\\\)";
            return false;
        }
        out += static_cast<char>(byte);
    }
    return true;
}

/* One TSV line into e; false with error set. */
bool tsv_line(std::string_view line, Entry &e, std::string &error)
{
    const auto tab = line.find('\t');
    if (tab == std::string_view::npos) {
        error = "no tab between key and value";
        return false;
    }
    if (line.find('\t', tab + 1) != std::string_view::npos) {
        error = "more than one tab (write a tab in a key or value as \\t)";
        return false;
    }
    return unescape(line.substr(0, tab), "key", e.key, error) &&
           unescape(line.substr(tab + 1), "value", e.value, error);
}

/* Calls take(line, number) for each line of input (a last line without a
 * newline is a line too), refusing a zero byte, and then a key given
 * twice; true when every call did. */
template <typename Take>
bool read_lines(std::string_view input, std::vector<Entry> &entries, std::string &error, Take take)
{
    std::vector<Entry> read;
    std::unordered_map<std::string, std::uint64_t> first_line;
    std::uint64_t number = 0;
    while (!input.empty()) {
        number++;
        const auto nl = input.find('\n');
        const std::string_view line = input.substr(0, nl);
        input.remove_prefix(nl == std::string_view::npos ? input.size() : nl + 1);
        std::string what;
        Entry e{{}, {}, number};
        if (line.find('\0') != std::string_view::npos) {
            what = "a zero byte, which no key or value can hold";
        } else if (!take(line, e, what)) {
            /* what says why */
        } else if (e.key.find('\0') != std::string::npos) {
            what = "the key holds a zero byte, which no key can hold";
        } else if (e.value.find('\0') != std::string::npos) {
            what = "the value of " + shown(e.key) + " holds a zero byte, which no value can hold";
        } else {
            const auto [at, fresh] = first_line.emplace(e.key, number);
            if (!fresh) {
                what = "key " + shown(e.key) + " given twice, first on line " +
                       std::to_string(at->second);
            }
        }
        if (!what.empty()) {
            error = "line " + std::to_string(number) + ": " + what;
            return false;
        }
        read.push_back(std::move(e));
    }
    entries.insert(entries.end(), std::make_move_iterator(read.begin()),
                   std::make_move_iterator(read.end()));
    return true;
}

} // namespace

std::string quoted(std::string_view text, const char *escape, std::size_t max_bytes, bool mark_cut)
{
    std::string out = "\"";
    for (const char ch : text.substr(0, max_bytes)) {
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
    out += "\"";
    return mark_cut && text.size() > max_bytes ? out + "..." : out;
}

std::string shown(std::string_view key)
{
    return quoted(key, "\\x", shown_bytes, true);
}

std::string escaped(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            out += c;
        }
    }
    return out;
}

void append_tsv(std::string &out, std::string_view key, std::string_view value)
{
    out += escaped(key);
    out += '\t';
    out += escaped(value);
    out += '\n';
}

bool read_tsv(std::string_view input, std::vector<Entry> &entries, std::string &error)
{
    return read_lines(input, entries, error, tsv_line);
}

#ifdef KVS_HAVE_JSON

namespace {

using json = nlohmann::json;

/* nlohmann's message without its "[json.exception...] " tag and the line
 * number of a one-line text. */
std::string parse_message(const json::exception &e)
{
    std::string what = e.what();
    const auto tag = what.find("] ");
    if (tag != std::string::npos) {
        what.erase(0, tag + 2);
    }
    const auto line = what.find("at line 1, ");
    if (line != std::string::npos) {
        what.erase(line, 11);
    }
    return "not JSON: " + what;
}

/* One JSON line into e; false with error set.  A member named twice is
 * refused rather than one of its values taken. */
bool json_line(std::string_view line, Entry &e, std::string &error)
{
    std::size_t members = 0;
    const json::parser_callback_t count = [&members](int depth, json::parse_event_t event, json &) {
        members += depth == 1 && event == json::parse_event_t::key ? 1 : 0;
        return true;
    };
    json doc;
    try {
        doc = json::parse(line.begin(), line.end(), count);
    } catch (const json::exception &pe) {
        /* A parse error, or out_of_range for a number too large, such as
         * 1e999: not text that load takes either way. */
        error = parse_message(pe);
        return false;
    }
    if (!doc.is_object() || members != doc.size() || doc.size() != 2 || !doc.contains("key") ||
        !doc.contains("value")) {
        error = "not an object of \"key\" and \"value\" alone";
        return false;
    }
    if (!doc["key"].is_string() || !doc["value"].is_string()) {
        error = "\"key\" and \"value\" must be strings";
        return false;
    }
    e.key = doc["key"].get<std::string>();
    e.value = doc["value"].get<std::string>();
    return true;
}

} // namespace

bool append_json(std::string &out, std::string_view key, std::string_view value)
{
    std::string line;
    try {
        line = "{\"key\":" + json(std::string(key)).dump() +
               ",\"value\":" + json(std::string(value)).dump() + "}\n";
    } catch (const json::type_error &) {
        return false; /* not UTF-8 */
    }
    out += line;
    return true;
}

bool read_json(std::string_view input, std::vector<Entry> &entries, std::string &error)
{
    return read_lines(input, entries, error, json_line);
}

#endif

} // namespace kvs_text
