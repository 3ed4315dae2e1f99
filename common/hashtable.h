// The lookup side of a table whose records live in an array elsewhere
// (planes, textures, key/value pairs): entry i stands for record i, filed
// under a 32-bit key. A lookup walks the entries of one key newest first,
// and the caller's own test decides which of them matches, so a table
// keeps whatever "equal" means for its records. The buckets double when
// they hold as many entries as there are buckets, so lookups stay short
// however large the table grows.
#pragma once

#include <cstdint>

#include "common/array.h"

struct HashTable {
    Array<int32_t> heads;  // per bucket: newest entry, -1 for none
    Array<int32_t> next;   // per entry: the next older one in its bucket
    Array<uint32_t> keys;  // per entry: its key
};

// The newest entry filed under `key`, or -1.
int32_t HashFirst(const HashTable& table, uint32_t key);
// The next older entry filed under the same key as `entry`, or -1.
int32_t HashNext(const HashTable& table, int32_t entry);
// Files the next entry (number `table.next.count`) under `key`.
void HashAdd(HashTable& table, uint32_t key);
void HashRelease(HashTable& table);
