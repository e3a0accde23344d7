// SPDX-License-Identifier: MIT
// kvs.hpp: the C++17 interface to kvs_hash, header-only.  These comments
// are the reference; the page kvs.hpp(3) follows them.
//
// Design.  kvs::table owns one kvs_table record and calls the C functions
// of kvs_hash.h, nothing else: the keys are the same bytes, the slots, chain
// order and allocations are exactly the C API's.  Keys and values go in as
// std::string_view, passed to the slice functions (kvs_hash_setn and the
// rest) as pointer and length, so no view needs a zero byte after it and no
// operation copies a key or value into a temporary of its own.  An empty
// view is the empty text, even when its data() is null (as for
// std::string_view{}): put("k", {}) stores "" as put("k", "") does.
//
// Results.  Each operation that can fail returns a scoped enumeration of
// its own (set_result and the rest, below), whose values are the C
// function's codes, by their names in kvs_hash.h, and whose meanings are
// theirs: static_cast<int32_t>(r) is the C code, and a result cannot be
// read as a bool by mistake.  Each is [[nodiscard]], and so is every
// function whose result is all it does.  kvs::to_string(r) gives a short
// English phrase for messages.
//
// Tables that are not Ready.  A table moved from, or whose constructor
// failed without exceptions, is an empty table that can be used, as a
// standard container is after a move: lookups find nothing, size() is 0,
// mod and del give absent, save writes an empty table, and the first set,
// put or load makes it Ready and proceeds (or gives no_memory, and leaves
// it not Ready).  operator bool tells whether it is Ready.
//
// Ownership.  The table owns every entry and its key and value copies, as
// the C table does; text passed in is copied and the caller's buffers may
// change as soon as a call returns.  table is move-only.
//
// Lifetimes.  get(), an entry and the iterator give views of the table's
// own copies, which live as the C pointers to them do (the top of
// kvs_hash.h), and end too when the table is moved from or move-assigned
// into.  So this is undefined behaviour, and AddressSanitizer reports it:
//
//     std::string_view v = *t.get("k");
//     (void)t.put("k", "new");  // releases the copy v views
//     std::puts(v.data());      // reads released memory
//
// Copy the value (std::string(v)) to keep it past a change of that key.
// What ends an iterator is given at class table::iterator below.
//
// Exceptions.  Only the default constructor can throw: when the chain-head
// array cannot be allocated it throws std::bad_alloc.  Built without
// exceptions (-fno-exceptions) it throws nothing and leaves the table not
// Ready.  save_mem throws what growing its std::string throws; every other
// function is noexcept.  The two builds put table in different inline
// namespaces (kvs::with_exceptions, kvs::without_exceptions), so a program
// linking units of both kinds gets each unit's own table, behaving as that
// unit was built to, and a function taking a table across the two kinds
// fails to link instead of mixing them.
//
// Threads.  As for kvs_table: several threads may read one table (get,
// contains, find, size, empty, stats, iteration with iterators of their
// own) while none changes it; a thread that changes it needs it to itself.
#ifndef KVS_HPP
#define KVS_HPP

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kvs_hash.h"

#if defined(__cpp_exceptions) || defined(_CPPUNWIND)
#define KVS_HPP_EXCEPTIONS 1
#define KVS_HPP_MODE with_exceptions
#else
#define KVS_HPP_EXCEPTIONS 0
#define KVS_HPP_MODE without_exceptions
#endif

namespace kvs {

// The results, each of the C function of the same name, with the values of
// its codes in kvs_hash.h.
// clang-format off
enum class [[nodiscard]] set_result : int32_t { inserted = KVS_SET_INSERTED,
                                                present = KVS_SET_PRESENT,
                                                invalid = KVS_SET_INVALID,
                                                no_memory = KVS_SET_NO_MEMORY };
enum class [[nodiscard]] put_result : int32_t { inserted = KVS_PUT_INSERTED,
                                                replaced = KVS_PUT_REPLACED,
                                                invalid = KVS_PUT_INVALID,
                                                no_memory = KVS_PUT_NO_MEMORY };
enum class [[nodiscard]] mod_result : int32_t { replaced = KVS_MOD_REPLACED,
                                                absent = KVS_MOD_ABSENT,
                                                invalid = KVS_MOD_INVALID,
                                                no_memory = KVS_MOD_NO_MEMORY };
enum class [[nodiscard]] del_result : int32_t { removed = KVS_DEL_REMOVED,
                                                absent = KVS_DEL_ABSENT,
                                                invalid = KVS_DEL_INVALID };
enum class [[nodiscard]] save_result : int32_t { saved = KVS_SAVE_SAVED,
                                                 invalid = KVS_SAVE_INVALID,
                                                 write_error = KVS_SAVE_WRITE_ERROR };
// damaged: a whole table was read, but its checksum differs from the end
// record's.
enum class [[nodiscard]] load_result : int32_t { loaded = KVS_LOAD_LOADED,
                                                 invalid = KVS_LOAD_INVALID,
                                                 no_memory = KVS_LOAD_NO_MEMORY,
                                                 not_a_table = KVS_LOAD_NOT_A_TABLE,
                                                 read_error = KVS_LOAD_READ_ERROR,
                                                 damaged = KVS_LOAD_DAMAGED };
// clang-format on

namespace detail {

// The pointer handed to the slice functions: an empty view may have a null
// data(), which they would refuse, but it stands for the empty text.
inline const char *text_of(std::string_view s) noexcept
{
    return s.data() != nullptr ? s.data() : "";
}

// A Ready table that is always empty, for the operations that answer a
// table that is not Ready as an empty one: mod and del of an absent key
// only read it, and save only reads.  Constant-initialised, so no guard
// and no allocation; never written, so shared by every thread.
inline kvs_table *empty_table() noexcept
{
    static kvs_node *heads[KVS_BUCKET_COUNT] = {};
    static kvs_table empty{heads, KVS_BUCKET_COUNT, 0};
    return &empty;
}

// A path as the C functions take it: its own bytes on POSIX; on Windows
// its text in the ANSI code page, as the C functions read a narrow path.
#if defined(_WIN32)
inline std::string path_text(const std::filesystem::path &path)
{
    return path.string();
}
#else
inline const std::string &path_text(const std::filesystem::path &path) noexcept
{
    return path.native();
}
#endif

// The phrase of a code, or of a value the enumeration does not name: the
// phrases are those of the codes from lowest up, one each.
template <std::size_t N>
inline const char *phrase(int32_t code, const char *const (&phrases)[N], int32_t lowest) noexcept
{
    const int32_t highest = lowest + static_cast<int32_t>(N) - 1;
    return code >= lowest && code <= highest ? phrases[code - lowest] : "unknown result";
}

} // namespace detail

// Short English phrases for messages, such as "key already present".
[[nodiscard]] inline const char *to_string(set_result r) noexcept
{
    static const char *const p[] = {"out of memory", "key or value holds a zero byte", "inserted",
                                    "key already present"};
    return detail::phrase(static_cast<int32_t>(r), p, KVS_SET_NO_MEMORY);
}
[[nodiscard]] inline const char *to_string(put_result r) noexcept
{
    static const char *const p[] = {"out of memory", "key or value holds a zero byte", "inserted",
                                    "value replaced"};
    return detail::phrase(static_cast<int32_t>(r), p, KVS_PUT_NO_MEMORY);
}
[[nodiscard]] inline const char *to_string(mod_result r) noexcept
{
    static const char *const p[] = {"out of memory", "key or value holds a zero byte",
                                    "value replaced", "key absent"};
    return detail::phrase(static_cast<int32_t>(r), p, KVS_MOD_NO_MEMORY);
}
[[nodiscard]] inline const char *to_string(del_result r) noexcept
{
    static const char *const p[] = {"key holds a zero byte", "key absent", "removed"};
    return detail::phrase(static_cast<int32_t>(r), p, KVS_DEL_INVALID);
}
[[nodiscard]] inline const char *to_string(save_result r) noexcept
{
    static const char *const p[] = {"cannot write the output", "no stream or path", "saved"};
    return detail::phrase(static_cast<int32_t>(r), p, KVS_SAVE_WRITE_ERROR);
}
[[nodiscard]] inline const char *to_string(load_result r) noexcept
{
    static const char *const p[] = {"damaged: checksum mismatch", "cannot read the input",
                                    "not a saved table",          "out of memory",
                                    "no stream or path",          "loaded"};
    return detail::phrase(static_cast<int32_t>(r), p, KVS_LOAD_DAMAGED);
}

inline namespace KVS_HPP_MODE {

class table {
  public:
    class iterator;
    class entry;

    using key_type = std::string_view;
    using mapped_type = std::string_view;
    // What the iterator gives, by value: the key and value views of one
    // entry.
    using value_type = std::pair<std::string_view, std::string_view>;
    using reference = value_type;
    using const_reference = value_type;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    // No entry can be changed through an iterator: one type serves both.
    using const_iterator = iterator;

    // Makes a Ready, empty table (kvs_hash_init).  When the chain-head
    // array cannot be allocated: throws std::bad_alloc, or, built without
    // exceptions, leaves the table not Ready (see the top of this file).
    table() noexcept(!KVS_HPP_EXCEPTIONS)
    {
        if (kvs_hash_init(&t_) != KVS_INIT_READY) {
#if KVS_HPP_EXCEPTIONS
            // cppcheck-suppress throwInNoexceptFunction ; noexcept(false) here
            throw std::bad_alloc();
#endif
        }
    }

    // Releases every entry (kvs_hash_destroy).
    ~table()
    {
        kvs_hash_destroy(&t_);
    }

    table(const table &) = delete;
    table &operator=(const table &) = delete;

    // Takes other's entries; other is left an empty table, not Ready.
    table(table &&other) noexcept : t_(other.t_)
    {
        other.t_ = kvs_table{};
    }

    // Releases this table's entries and takes other's; other is left an
    // empty table, not Ready.  Moving a table into itself changes nothing.
    table &operator=(table &&other) noexcept
    {
        if (this != &other) {
            kvs_hash_destroy(&t_);
            t_ = other.t_;
            other.t_ = kvs_table{};
        }
        return *this;
    }

    // True when the table is Ready: it holds its chain heads.
    explicit operator bool() const noexcept
    {
        return t_.buckets != nullptr;
    }

    // The value of key, viewing the entry's own copy (see Lifetimes above);
    // nothing when key is absent or holds a zero byte.
    [[nodiscard]] std::optional<std::string_view> get(std::string_view key) const noexcept
    {
        const char *value = kvs_hash_getn(&t_, detail::text_of(key), key.size());
        if (value == nullptr) {
            return std::nullopt;
        }
        return std::string_view(value);
    }

    // Whether key is present (false when it holds a zero byte).
    [[nodiscard]] bool contains(std::string_view key) const noexcept
    {
        return kvs_hash_existn(&t_, detail::text_of(key), key.size()) == 1;
    }

    // Inserts key with a copy of value.  Never overwrites: on present the
    // value is left as it was.  On invalid and no_memory nothing is
    // allocated and the table is unchanged.
    set_result set(std::string_view key, std::string_view value) noexcept
    {
        return insert<set_result>([&] {
            return kvs_hash_setn(&t_, detail::text_of(key), key.size(), detail::text_of(value),
                                 value.size());
        });
    }

    // Inserts key with a copy of value, or replaces the value of a present
    // key, in one walk of its chain.  value may view the key's current
    // value.  On invalid and no_memory the table is exactly as it was.
    put_result put(std::string_view key, std::string_view value) noexcept
    {
        return insert<put_result>([&] {
            return kvs_hash_putn(&t_, detail::text_of(key), key.size(), detail::text_of(value),
                                 value.size());
        });
    }

    // Replaces the value of a present key.  Never inserts.  value may view
    // the key's current value (even the very view get gave).  On no_memory
    // the old value is kept.
    mod_result mod(std::string_view key, std::string_view value) noexcept
    {
        return static_cast<mod_result>(kvs_hash_modn(any(), detail::text_of(key), key.size(),
                                                     detail::text_of(value), value.size()));
    }

    // Removes key and releases its entry.
    del_result del(std::string_view key) noexcept
    {
        return static_cast<del_result>(kvs_hash_deln(any(), detail::text_of(key), key.size()));
    }

    // The number of entries.
    [[nodiscard]] size_type size() const noexcept
    {
        const int32_t n = kvs_hash_count(&t_);
        return n > 0 ? static_cast<size_type>(n) : 0;
    }

    // True when the table holds no entry.
    [[nodiscard]] bool empty() const noexcept
    {
        return size() == 0;
    }

    // Releases every entry; a Ready table stays Ready.  Allocates nothing.
    // Ends every iterator and view of the table.
    void clear() noexcept
    {
        (void)kvs_hash_clear(&t_);
    }

    // Chain statistics (kvs_hash_stats); all zero for an empty table.
    [[nodiscard]] kvs_stats stats() const noexcept
    {
        kvs_stats s{};
        (void)kvs_hash_stats(any(), &s);
        return s;
    }

    // The slot key falls in, 0 to KVS_BUCKET_COUNT - 1, as the store places
    // it (kvs_hash_slotn); -1 when key holds a zero byte.
    [[nodiscard]] static int32_t slot(std::string_view key) noexcept
    {
        return kvs_hash_slotn(detail::text_of(key), key.size());
    }

    // Saving and loading: each is the C function named beside it, with its
    // rules and the meaning of each code (kvs_hash.h); a table that is not
    // Ready saves as an empty one.  The overloads for std::string and
    // std::filesystem::path pass the path's text; nullptr gives invalid.

    // kvs_hash_save: the saved-table format to out, then flushed.
    [[nodiscard]] save_result save(std::FILE *out) const noexcept
    {
        return static_cast<save_result>(kvs_hash_save(any(), out));
    }

    // kvs_hash_save_file: atomically and durably over the file at path.
    [[nodiscard]] save_result save(const char *path) const noexcept
    {
        return static_cast<save_result>(kvs_hash_save_file(any(), path));
    }
    [[nodiscard]] save_result save(const std::string &path) const noexcept
    {
        return save(path.c_str());
    }
    [[nodiscard]] save_result save(const std::filesystem::path &path) const noexcept
    {
        return save(detail::path_text(path));
    }
    [[nodiscard]] save_result save(std::nullptr_t) const noexcept
    {
        return save_result::invalid;
    }

    // kvs_hash_load: one table from in, all or nothing, present keys'
    // values replaced (which ends those values' views).
    [[nodiscard]] load_result load(std::FILE *in) noexcept
    {
        return insert<load_result>([&] { return kvs_hash_load(&t_, in); });
    }

    // kvs_hash_load_file: the one table the file at path holds.
    [[nodiscard]] load_result load(const char *path) noexcept
    {
        return insert<load_result>([&] { return kvs_hash_load_file(&t_, path); });
    }
    [[nodiscard]] load_result load(const std::string &path) noexcept
    {
        return load(path.c_str());
    }
    [[nodiscard]] load_result load(const std::filesystem::path &path) noexcept
    {
        return load(detail::path_text(path));
    }
    [[nodiscard]] load_result load(std::nullptr_t) noexcept
    {
        return load_result::invalid;
    }

    // Where key stands in this table, from one walk of its chain
    // (kvs_hash_entryn): its entry when present, the place of a new one
    // when absent; see class table::entry below.  Refused (not present,
    // put and del give invalid) when key holds a zero byte.  A table that
    // is not Ready is made Ready first, as by the first put; when its chain
    // heads cannot be allocated the entry is refused too.
    [[nodiscard]] entry find_entry(std::string_view key) noexcept;

    // Find-or-insert in one walk, in the manner of std::map::try_emplace:
    // inserts key with a copy of value when absent (inserted), leaves a
    // present key's value as it was (present), and either way gives the
    // key's entry, through which the stored value is read or changed.
    // invalid: key or value holds a zero byte; no_memory: out of memory, or
    // the table already holds INT32_MAX entries.  On these two the table is
    // exactly as it was (a table that was not Ready is left so, as by a
    // failed first put), and the entry is refused, or absent when the
    // table was Ready and the key is text.
    [[nodiscard]] std::pair<entry, set_result> try_emplace(std::string_view key,
                                                           std::string_view value) noexcept;

    // kvs_hash_save_mem: replaces out with the bytes save writes, and gives
    // saved.  Named apart from save and
    // load so that a std::string holding a path is never taken for a
    // table's bytes.  Like the constructor, it can throw: what growing out
    // throws (std::bad_alloc).
    save_result save_mem(std::string &out) const
    {
        size_t length = 0;
        (void)kvs_hash_save_mem(any(), nullptr, 0, &length);
        out.resize(length);
        return static_cast<save_result>(kvs_hash_save_mem(any(), &out[0], out.size(), &length));
    }

    // kvs_hash_load_mem: the one table bytes holds.
    [[nodiscard]] load_result load_mem(std::string_view bytes) noexcept
    {
        return insert<load_result>(
            [&] { return kvs_hash_load_mem(&t_, detail::text_of(bytes), bytes.size()); });
    }

    // The C table, for the functions of kvs_hash.h.  The table keeps
    // owning it: do not destroy it, and initialise it again only after
    // kvs_hash_destroy.
    [[nodiscard]] kvs_table *native_handle() noexcept
    {
        return &t_;
    }

    // Iteration, in the C iterator's order: ascending slot, and within a
    // slot chain order, newest first.
    [[nodiscard]] iterator begin() const noexcept;
    [[nodiscard]] iterator end() const noexcept;

    // An iterator at key's entry, from which iteration goes on in the
    // table's order; end() when key is absent or holds a zero byte.
    [[nodiscard]] iterator find(std::string_view key) const noexcept;

    // Removes the entry pos is at and returns an iterator at the entry after
    // it, or end().  An iterator of another table, or end(), changes
    // nothing and gives end().
    iterator erase(iterator pos) noexcept;

  private:
    // The first insertion into a table that is not Ready makes it Ready;
    // when the insertion then fails, the table is left not Ready again, as
    // it was.  op gives the C code.
    template <class Result, class Op> Result insert(Op op) noexcept
    {
        if (t_.buckets != nullptr) {
            return static_cast<Result>(op());
        }
        if (kvs_hash_init(&t_) != KVS_INIT_READY) {
            return Result::no_memory;
        }
        const auto r = static_cast<Result>(op());
        if (static_cast<int32_t>(r) < 0) {
            kvs_hash_destroy(&t_);
        }
        return r;
    }

    // This table, or an empty Ready one in its place when it is not Ready,
    // for the operations that never insert.
    kvs_table *any() noexcept
    {
        return t_.buckets != nullptr ? &t_ : detail::empty_table();
    }
    const kvs_table *any() const noexcept
    {
        return t_.buckets != nullptr ? &t_ : detail::empty_table();
    }

    kvs_table t_{};
};

// A forward iterator over a table's entries.  It gives each by value, as a
// pair of key and value views of the table's own copies (see Lifetimes
// above), so that const auto &[k, v] = *t.find("k") binds a reference to a
// pair that lives as long as the reference, and equal iterators never hand
// out different objects: each dereference is a new pair, viewing the same
// bytes.  operator-> gives a small proxy holding such a pair, so it->first
// works; copy it->first (a view) rather than bind a reference to it, which
// would outlive the proxy.  In C++20 it satisfies std::forward_iterator,
// and the table std::ranges::forward_range.  Its iterator_category is
// std::forward_iterator_tag, as for other proxy iterators such as
// std::vector<bool>'s, though C++17's forward-iterator rules ask that
// operator* give a true reference: a C++17 algorithm that keeps a
// reference from *it past the next step must keep a copy instead.  Copies
// go on independently, so a table can be walked several times at once.
// Two iterators are equal when they stand at the same entry, or both at
// the end.
//
// An iteration follows the rule of kvs_iter (kvs_hash.h), with mod, put,
// del and erase for the C functions: what may change while it is under
// way, and what ends it.  Its life also ends when the table is moved from
// or move-assigned into; begin() and find() start anew.
class table::iterator {
  public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = table::value_type;
    using difference_type = std::ptrdiff_t;
    using reference = value_type;

    // What operator-> gives: a pair of its own, for it->first and
    // it->second.
    class pointer {
      public:
        const value_type *operator->() const noexcept { return &pair_; }

      private:
        friend class iterator;
        explicit pointer(const value_type &pair) noexcept : pair_(pair) {}
        value_type pair_;
    };

    // The end iterator.
    iterator() noexcept = default;

    reference operator*() const noexcept { return entry_; }
    pointer operator->() const noexcept { return pointer(entry_); }

    iterator &operator++() noexcept
    {
        const char *key = nullptr;
        const char *value = nullptr;
        if (kvs_hash_iter_next(&it_, &key, &value) == 1) {
            entry_ = value_type(key, value);
        } else {
            entry_ = value_type();
        }
        return *this;
    }

    // NOLINTNEXTLINE(cert-dcl21-cpp): a const copy could not be moved from, as iterators are
    iterator operator++(int) noexcept
    {
        iterator before = *this;
        ++*this;
        return before;
    }

    friend bool operator==(const iterator &a, const iterator &b) noexcept
    {
        return a.entry_.first.data() == b.entry_.first.data();
    }
    friend bool operator!=(const iterator &a, const iterator &b) noexcept { return !(a == b); }

  private:
    friend class table;

    explicit iterator(const table *owner) noexcept : owner_(owner) {}

    const table *owner_ = nullptr; // the table walked, for erase to tell its own
    kvs_iter it_{};
    value_type entry_; // key data() null at the end
};

// Where one key stands in one table (kvs_entry of kvs_hash.h): the key's
// entry when present, the place a new one would go when absent.  Through it
// the value is read, changed in place, replaced, inserted or removed with no
// second walk.  A default-constructed entry is refused: not present, value()
// empty, data() null, put and del give invalid.
//
// For an absent entry the key is not copied: the put that inserts it reads
// the caller's bytes again, so they must stay unchanged until then (also
// after the entry's own del, until its next put).  An entry stays valid
// while the table changes only through that entry's own put and del: any
// other insert, replace or removal (another entry's included), clear, load,
// destruction or move of the table ends it, and using it after that is
// undefined behaviour, as for an iterator.  Copies of an entry stand at the
// same place, and a put or del through one ends the others.
class table::entry {
  public:
    entry() noexcept = default;

    // Whether the key is present.
    [[nodiscard]] bool present() const noexcept { return kvs_hash_entry_value(&e_) != nullptr; }

    // The stored value, viewing the entry's own copy (see Lifetimes at the
    // top of this file; the entry's own put and del end it too); nothing
    // when absent or refused.
    [[nodiscard]] std::optional<std::string_view> value() const noexcept
    {
        const char *v = kvs_hash_entry_value(&e_);
        return v != nullptr ? std::optional<std::string_view>(v) : std::nullopt;
    }

    // The stored value's bytes, writable in place: size() of them, which
    // may be changed but not their length (the byte after them stays
    // zero).  A zero byte written inside ends the value there.  Null when
    // absent or refused.
    [[nodiscard]] char *data() const noexcept { return kvs_hash_entry_value(&e_); }
    [[nodiscard]] std::size_t size() const noexcept
    {
        const char *v = kvs_hash_entry_value(&e_);
        return v != nullptr ? std::strlen(v) : 0;
    }

    // Inserts the key with a copy of value when absent (inserted), replaces
    // the value when present (replaced), with no second walk; value may view
    // the current value.  invalid: refused, or value holds a zero byte.
    // no_memory: out of memory, or an insert into a table already holding
    // INT32_MAX entries; the table and the entry are then as they were.
    // After inserted or replaced the entry is present.
    put_result put(std::string_view value) noexcept
    {
        return static_cast<put_result>(
            kvs_hash_entry_putn(&e_, detail::text_of(value), value.size()));
    }

    // Removes a present key (removed); the entry is then absent, and a put
    // inserts again.  absent: the key is absent.  invalid: refused.
    del_result del() noexcept { return static_cast<del_result>(kvs_hash_entry_del(&e_)); }

  private:
    friend class table;
    kvs_entry e_{};
};

inline table::entry table::find_entry(std::string_view key) noexcept
{
    entry e;
    if (t_.buckets != nullptr || kvs_hash_init(&t_) == KVS_INIT_READY) {
        (void)kvs_hash_entryn(&e.e_, &t_, detail::text_of(key), key.size());
    }
    return e;
}

inline std::pair<table::entry, set_result> table::try_emplace(std::string_view key,
                                                              std::string_view value) noexcept
{
    const bool was_ready = t_.buckets != nullptr;
    entry e = find_entry(key);
    set_result r = set_result::no_memory;
    if (t_.buckets == nullptr) {
        return {e, r};
    }
    if (e.e_.table == nullptr) {
        r = set_result::invalid;
    } else if (e.present()) {
        r = set_result::present;
    } else {
        // Absent, a put can only insert: inserted, invalid or no_memory,
        // the same codes in both enumerations.
        r = static_cast<set_result>(static_cast<int32_t>(e.put(value)));
    }
    // As for a failed first put: a table that was not Ready is left so.
    if (static_cast<int32_t>(r) < 0 && !was_ready) {
        kvs_hash_destroy(&t_);
        e = entry();
    }
    return {e, r};
}

inline table::iterator table::begin() const noexcept
{
    iterator it(this);
    (void)kvs_hash_iter_init(&it.it_, &t_);
    ++it;
    return it;
}

inline table::iterator table::end() const noexcept
{
    return {};
}

inline table::iterator table::find(std::string_view key) const noexcept
{
    iterator it(this);
    // Absent or refused, the C iterator is left exhausted: the step below
    // then makes it end().
    (void)kvs_hash_iter_findn(&it.it_, &t_, detail::text_of(key), key.size());
    ++it;
    return it;
}

inline table::iterator table::erase(iterator pos) noexcept
{
    const std::string_view key = pos.entry_.first;
    if (pos.owner_ != this || key.data() == nullptr) {
        return end();
    }
    // The C iterator already points past this entry, so removing it leaves
    // pos able to go on; the key view dies with the entry and is replaced
    // by the step.
    (void)kvs_hash_deln(&t_, key.data(), key.size());
    ++pos;
    return pos;
}

} // namespace KVS_HPP_MODE

} // namespace kvs

#undef KVS_HPP_EXCEPTIONS
#undef KVS_HPP_MODE

#endif // KVS_HPP
