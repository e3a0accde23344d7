// SPDX-License-Identifier: MIT
// Model check of the store: a byte stream is decoded into operations (set,
// get, mod, del, exist, count, and mod with the store's own value pointer),
// each applied both to a kvs_table and to a std::map model, and every
// result compared.  The stream also decides null arguments, not-ready
// tables, empty keys and values, bytes 0x80-0xFF, keys with equal byte
// sums and keys extended by bytes summing to 1024.  Rarer operations look
// at the whole table: a full iteration, an iteration that removes or
// replaces entries as they are given, chain statistics, the public slot
// function, bad arguments of these, and clearing.  The model knows each
// key's slot (its own byte sum) and insertion order, hence the exact chain
// order.  Used by the random test and by the fuzz target, so both speak
// the same stream.
#ifndef KVS_TESTS_MODEL_H
#define KVS_TESTS_MODEL_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace kvs_test {

struct ModelRun {
    std::string error; // empty when every step agreed with the model
    long operations;   // operations applied
};

// Applies the operations encoded in data to a fresh table, checking the
// table's invariants every check_every operations and at the end.
ModelRun run_model(const uint8_t *data, size_t size, long check_every);

} // namespace kvs_test

#endif
