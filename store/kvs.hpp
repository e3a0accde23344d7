// SPDX-License-Identifier: MIT
// kvs.hpp: the C++17 interface to kvs_hash, header-only.
//
// Design.  kvs::table owns one kvs_table record and calls the C functions
// of kvs_hash.h, nothing else: the keys are the same bytes, the slots, chain
// order, result codes and allocations are exactly the C API's.  Keys and
// values go in as std::string_view, passed to the slice functions
// (kvs_hash_setn and the rest) as pointer and length, so no view needs a
// zero byte after it and no operation copies a key or value into a
// temporary of its own.  Text cannot hold a zero byte: a view that holds one
// is refused with the operation's code for a bad argument.  An empty view is
// the empty text, even when its data() is null (as for std::string_view{}):
// the wrapper then passes a non-null pointer, so put("k", {}) stores "" as
// put("k", "") does.
//
// Ownership.  The table owns every entry and its key and value copies, as
// the C table does; text passed in is copied and the caller's buffers may
// change as soon as a call returns.  table is move-only: moving hands the
// record over, and the moved-from table is empty and not Ready.  The
// destructor calls dest_hashtable, which is harmless on a moved-from or
// failed table.
//
// Lifetimes.  get() and the iterator give views of the table's own copies.
// A key view stays valid until the key is removed (del, erase), the table is
// cleared, destroyed or moved from; a value view until then or until that
// key's value is replaced (mod, put of a present key, or load), whichever
// comes first.  The views end at the text's zero byte, which they leave
// out.
//
// Exceptions.  Only the default constructor can throw: when the chain-head
// array cannot be allocated it throws std::bad_alloc.  Built without
// exceptions (-fno-exceptions) it throws nothing and leaves the table not
// Ready, which operator bool tells.  Every other function is noexcept and
// answers a table that is not Ready as the C API answers one: size() gives
// -1, empty() is true, stats() gives a zero-filled kvs_stats, begin() ==
// end(), get() gives nothing, and set, put, mod, del, save and load give
// their bad-argument codes.  Running out of memory in an operation is told
// by its code (-2).
//
// Threads.  As for kvs_table: several threads may read one table (get,
// contains, size, empty, stats, iteration with iterators of their own)
// while none changes it; a thread that changes it needs it to itself.
#ifndef KVS_HPP
#define KVS_HPP

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <new>
#include <optional>
#include <string_view>
#include <utility>

#include "kvs_hash.h"

#if defined(__cpp_exceptions) || defined(_CPPUNWIND)
#define KVS_HPP_EXCEPTIONS 1
#else
#define KVS_HPP_EXCEPTIONS 0
#endif

namespace kvs {

namespace detail {

// The pointer handed to the slice functions: an empty view may have a null
// data(), which they would refuse, but it stands for the empty text.
inline const char *text_of(std::string_view s) noexcept
{
    return s.data() != nullptr ? s.data() : "";
}

} // namespace detail

class table {
  public:
    class iterator;

    // Makes a Ready, empty table (init_hashtable).  When the chain-head
    // array cannot be allocated: throws std::bad_alloc, or, built without
    // exceptions, leaves the table not Ready.
    // One definition for both builds, so that every program built from
    // this header, with exceptions or without, agrees on what table() is.
    table() noexcept(!KVS_HPP_EXCEPTIONS)
    {
        if (init_hashtable(&t_) != 0) {
#if KVS_HPP_EXCEPTIONS
            // cppcheck-suppress throwInNoexceptFunction ; noexcept(false) here
            throw std::bad_alloc();
#endif
        }
    }

    // Releases every entry (dest_hashtable).
    ~table()
    {
        dest_hashtable(&t_);
    }

    table(const table &) = delete;
    table &operator=(const table &) = delete;

    // Takes other's entries; other is left empty and not Ready.
    table(table &&other) noexcept : t_(other.t_)
    {
        other.t_ = kvs_table{};
    }

    // Releases this table's entries and takes other's; other is left empty
    // and not Ready.  Moving a table into itself changes nothing.
    table &operator=(table &&other) noexcept
    {
        if (this != &other) {
            dest_hashtable(&t_);
            t_ = other.t_;
            other.t_ = kvs_table{};
        }
        return *this;
    }

    // True when the table is Ready: constructed successfully, not moved from.
    explicit operator bool() const noexcept
    {
        return t_.buckets != nullptr;
    }

    // The value of key, viewing the entry's own copy (see Lifetimes above);
    // nothing when key is absent, holds a zero byte, or the table is not
    // Ready.
    [[nodiscard]] std::optional<std::string_view> get(std::string_view key) const noexcept
    {
        const char *value = kvs_hash_getn(&t_, detail::text_of(key), key.size());
        if (value == nullptr) {
            return std::nullopt;
        }
        return std::string_view(value);
    }

    // Whether key is present (false also when it holds a zero byte or the
    // table is not Ready).
    [[nodiscard]] bool contains(std::string_view key) const noexcept
    {
        return kvs_hash_existn(&t_, detail::text_of(key), key.size()) == 1;
    }

    // Inserts key with a copy of value.  Never overwrites.  Returns 0
    // inserted; 1 key already present, its value left as it was; -1 key or
    // value holds a zero byte, or the table is not Ready; -2 no memory for
    // the entry, or the table already holds INT32_MAX entries: nothing
    // allocated, table unchanged.
    int32_t set(std::string_view key, std::string_view value) noexcept
    {
        return kvs_hash_setn(&t_, detail::text_of(key), key.size(), detail::text_of(value),
                             value.size());
    }

    // Inserts key with a copy of value, or replaces the value of a present
    // key, in one walk of its chain.  value may view the key's current
    // value.  Returns 0 inserted; 1 key present, value replaced; -1 key or
    // value holds a zero byte, or the table is not Ready, nothing allocated;
    // -2 out of memory, or an insertion into a table that already holds
    // INT32_MAX entries: the table is exactly as it was, its old value kept.
    int32_t put(std::string_view key, std::string_view value) noexcept
    {
        return kvs_hash_putn(&t_, detail::text_of(key), key.size(), detail::text_of(value),
                             value.size());
    }

    // Replaces the value of a present key.  Never inserts.  value may view
    // the key's current value (even the very view get gave).  Returns 0
    // replaced; 1 key absent, nothing inserted; -1 key or value holds a zero
    // byte, or the table is not Ready; -2 no memory for the new copy, the
    // old value kept.
    int32_t mod(std::string_view key, std::string_view value) noexcept
    {
        return kvs_hash_modn(&t_, detail::text_of(key), key.size(), detail::text_of(value),
                             value.size());
    }

    // Removes key and releases its entry.  Returns 0 removed; -1 key
    // absent; -2 key holds a zero byte, or the table is not Ready.
    int32_t del(std::string_view key) noexcept
    {
        return kvs_hash_deln(&t_, detail::text_of(key), key.size());
    }

    // The number of entries, or -1 when the table is not Ready.
    [[nodiscard]] int32_t size() const noexcept
    {
        return kvs_hash_count(&t_);
    }

    // True when the table holds no entry or is not Ready.
    [[nodiscard]] bool empty() const noexcept
    {
        return size() <= 0;
    }

    // Releases every entry; the table stays Ready.  Allocates nothing.
    // Every iterator is invalidated.  Does nothing to a table not Ready.
    void clear() noexcept
    {
        (void)kvs_hash_clear(&t_);
    }

    // Chain statistics (kvs_hash_stats); zero-filled when not Ready.
    [[nodiscard]] kvs_stats stats() const noexcept
    {
        kvs_stats s{};
        (void)kvs_hash_stats(&t_, &s);
        return s;
    }

    // The slot key falls in, 0 to KVS_BUCKET_COUNT - 1, as the store places
    // it (kvs_hash_slotn); -1 when key holds a zero byte.
    [[nodiscard]] static int32_t slot(std::string_view key) noexcept
    {
        return kvs_hash_slotn(detail::text_of(key), key.size());
    }

    // Writes every entry to out in the saved-table format, then flushes out
    // (kvs_hash_save); allocates nothing and never changes the table.  On
    // Windows open the stream in binary mode.  Returns 0 written and
    // flushed; -1 out null or the table not Ready, nothing written; -2 a
    // write or the flush failed, or out's error indicator is set once it is
    // done (also when it was set before the call: clearerr first), with the
    // stream's error state and errno left for the caller.
    int32_t save(std::FILE *out) const noexcept
    {
        return kvs_hash_save(&t_, out);
    }

    // Reads one saved table from in and puts each of its entries into this
    // one, replacing the values of keys it holds (kvs_hash_load).  All or
    // nothing: on every result but 0 the table is exactly as it was.
    // Returns 0 every entry read and applied; -1 in null or the table not
    // Ready, nothing read; -2 out of memory, or the table would pass
    // INT32_MAX entries; -3 not a saved table (a wrong header or version, a
    // malformed or truncated record, input that ends before the end
    // record's newline, a zero byte inside a key or value, a key given
    // twice, or an end record whose count differs); -4 the stream reported
    // a read error.  The stream is left just after the end record.  A
    // loaded value that replaces one ends that value's views.
    int32_t load(std::FILE *in) noexcept
    {
        return kvs_hash_load(&t_, in);
    }

    // The C table, for the functions of kvs_hash.h.  The table keeps
    // owning it: do not destroy it, and initialise it again only after
    // dest_hashtable.
    kvs_table *native_handle() noexcept
    {
        return &t_;
    }

    // Iteration, in the C iterator's order: ascending slot, and within a
    // slot chain order, newest first.
    [[nodiscard]] iterator begin() const noexcept;
    [[nodiscard]] iterator end() const noexcept;

    // Removes the entry pos is at and returns an iterator at the entry after
    // it, or end().  pos must be an iterator of this table, not end().
    iterator erase(iterator pos) noexcept;

  private:
    kvs_table t_{};
};

// An input iterator over a table's entries, giving each as a pair of key
// and value views (see Lifetimes above).  It holds a kvs_iter, which points
// at the entry it gives next, and the views of the entry it is at.
//
// While an iteration is under way the caller may:
//   - replace the value of any entry (mod, or put of a present key, also
//     with a view of the current value); the value view of an iterator at
//     that entry then no longer holds;
//   - remove the entry just given (erase, or del, also with the key view
//     the iterator gave, as in a range-for);
// and iteration goes on and gives every other entry exactly once.
// Inserting (set, or put of an absent key) is memory-safe, but whether the
// new entry is given is not specified.  Removing any other entry, clearing,
// destroying or moving the table may release the very entry the iterator
// points at: advancing an iterator after any of these is undefined
// behaviour; begin() starts anew.
class table::iterator {
  public:
    using iterator_category = std::input_iterator_tag;
    using value_type = std::pair<std::string_view, std::string_view>;
    using difference_type = std::ptrdiff_t;
    using pointer = const value_type *;
    using reference = const value_type &;

    // The end iterator.
    iterator() noexcept = default;

    reference operator*() const noexcept { return entry_; }
    pointer operator->() const noexcept { return &entry_; }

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

    // Iterators are equal when both are at the same entry or both at the
    // end.
    friend bool operator==(const iterator &a, const iterator &b) noexcept
    {
        return a.entry_.first.data() == b.entry_.first.data();
    }
    friend bool operator!=(const iterator &a, const iterator &b) noexcept { return !(a == b); }

  private:
    friend class table;

    explicit iterator(const kvs_table *t) noexcept
    {
        (void)kvs_hash_iter_init(&it_, t);
        ++*this;
    }

    kvs_iter it_{};
    value_type entry_; // key data() null at the end
};

inline table::iterator table::begin() const noexcept
{
    return iterator(&t_);
}

inline table::iterator table::end() const noexcept
{
    return {};
}

inline table::iterator table::erase(iterator pos) noexcept
{
    const std::string_view key = pos.entry_.first;
    if (key.data() != nullptr) {
        // The C iterator already points past this entry, so removing it
        // leaves pos able to go on; the key view dies with the entry and is
        // replaced by the step.
        (void)kvs_hash_deln(&t_, key.data(), key.size());
        ++pos;
    }
    return pos;
}

} // namespace kvs

#undef KVS_HPP_EXCEPTIONS

#endif // KVS_HPP
