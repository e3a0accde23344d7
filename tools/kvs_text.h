// SPDX-License-Identifier: MIT
/*
 * The text forms of a table's entries that kvs dump writes and kvs load
 * reads, shared by the tool and its fuzz target.
 *
 * TSV: one entry a line, the key, one tab, the value and a newline.  In a
 * key or value a tab is written \t, a newline \n, a carriage return \r and
 * a backslash \\; every other byte is written as it is, so the text holds
 * any byte but zero and reads back to the same bytes.
 *
 * JSON Lines (when built with nlohmann/json, KVS_HAVE_JSON): one object a
 * line, {"key":"...","value":"..."}.  JSON strings are Unicode, so only
 * keys and values that are valid UTF-8 can be written this way.
 *
 * The readers take a whole input and give every entry with its line
 * number, or the first fault, with its line number, as a message; they
 * refuse a key given twice, naming both lines, so that what they give can
 * be applied in any order.
 */
#ifndef KVS_TOOLS_KVS_TEXT_H
#define KVS_TOOLS_KVS_TEXT_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kvs_text {

struct Entry {
    std::string key;
    std::string value;
    std::uint64_t line;
};

/* text in double quotes for a message or report: a quote and a backslash
 * get a backslash before them, and every byte that is not printable ASCII
 * is written as escape and two hex digits (escape is "\\x" for text,
 * "\\u00" for JSON); at most max_bytes of text are shown, and a longer
 * text is marked ... after its closing quote when mark_cut is set. */
std::string quoted(std::string_view text, const char *escape, std::size_t max_bytes, bool mark_cut);

/* The key for a message: quoted with \x escapes, cut at 60 bytes. */
std::string shown(std::string_view key);

/* Appends key, a tab, value and a newline, each escaped. */
void append_tsv(std::string &out, std::string_view key, std::string_view value);

/* text with the four TSV escapes applied (the form of a key in kvs keys). */
std::string escaped(std::string_view text);

/* Reads TSV.  True with entries appended; false with error set to
 * "line N: WHAT" and entries as they were. */
bool read_tsv(std::string_view input, std::vector<Entry> &entries, std::string &error);

#ifdef KVS_HAVE_JSON
/* Appends one JSON line of key and value; false, appending nothing, when
 * either is not valid UTF-8. */
bool append_json(std::string &out, std::string_view key, std::string_view value);

/* Reads JSON Lines, as read_tsv reads TSV. */
bool read_json(std::string_view input, std::vector<Entry> &entries, std::string &error);
#endif

} // namespace kvs_text

#endif
