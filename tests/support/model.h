// SPDX-License-Identifier: MIT
// Model check of the store: a byte stream is decoded into operations (set,
// put, get, mod, del, exist, count, and mod or put with the store's own
// value pointer), each applied both to a kvs_table and to a std::map model,
// and every result compared.  The stream also decides null arguments,
// not-ready tables, empty keys and values, bytes 0x80-0xFF, keys with equal
// byte sums, keys from 0 to over 300 bytes (most of the long ones sharing
// the slot of a short key), and which allocation fails: the allocation
// ledger makes the chosen call fail, and the model predicts the answer (-2,
// NULL or -1), the table left as it was and the blocks live afterwards.
// Rarer operations look at the whole table: a full iteration, an iteration
// that removes, replaces or inserts entries as they are given, chain
// statistics, the public slot function, bad arguments, making one entry
// alone, destroying and initialising the table, and clearing.  The model
// knows each key's slot (its own byte sum) and insertion order, hence the
// exact chain order.  Used by the random test and by the fuzz target, so
// both speak the same stream; both link the store with the allocation
// ledger.  Linked with its stand-in instead (ledger_none.c), as by the
// thread tests, the stream fails no allocation and the ledger is not
// consulted.
#ifndef KVS_TESTS_MODEL_H
#define KVS_TESTS_MODEL_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "kvs_hash.h"

namespace kvs_test {

struct ModelRun {
    std::string error;           // empty when every step agreed with the model
    long operations;             // operations applied
    size_t longest_key = 0;      // bytes in the longest key a keyed operation used
    long failed_allocations = 0; // allocations the stream made fail
};

// Applies the operations encoded in data to an empty table.  The allocation
// calls and live blocks are compared with the ledger after every operation,
// and the chains with the model at the end.  With check_every above 0 the
// chains are also compared, and the table's invariants checked by the
// independent walker, every check_every operations.  table, when given,
// must be Ready and empty, and is left so again after a run that agreed
// with the model (the fuzzer keeps one for all its inputs: making 1024
// chain heads anew for each input cost more than a short input's
// operations); without it the run makes and destroys a table of its own.
// At most whole_table_limit whole-table operations (iteration, statistics,
// clearing, destroying and initialising, ...) run, -1 for any number; the
// later ones are read from the stream and skipped.
ModelRun run_model(const uint8_t *data, size_t size, long check_every, kvs_table *table = nullptr,
                   long whole_table_limit = -1);

} // namespace kvs_test

#endif
