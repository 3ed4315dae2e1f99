#include "common/hashtable.h"

#include <cassert>

namespace {

constexpr int32_t FIRST_BUCKETS = 8;

// Fibonacci hashing: the top bits of the product mix every key bit, so
// keys that differ only high up (plane distances) or low down (sums of
// characters) still spread.
int32_t BucketOf(uint32_t key, int32_t buckets)
{
    const uint32_t mixed = key * 0x9e3779b1u;
    const uint64_t scaled = static_cast<uint64_t>(mixed) * static_cast<uint64_t>(buckets);
    return static_cast<int32_t>(scaled >> 32);
}

// Refiles every entry oldest first, so each bucket stays newest first.
void Rebuild(HashTable& t, int32_t buckets)
{
    t.heads.SetCount(buckets);
    for (int32_t b = 0; b < buckets; ++b)
        t.heads.items[b] = -1;
    for (int32_t i = 0; i < t.keys.count; ++i) {
        const int32_t b = BucketOf(t.keys.items[i], buckets);
        t.next.items[i] = t.heads.items[b];
        t.heads.items[b] = i;
    }
}

}  // namespace

int32_t HashFirst(const HashTable& t, uint32_t key)
{
    if (t.heads.count == 0)
        return -1;
    int32_t i = t.heads.items[BucketOf(key, t.heads.count)];
    while (i >= 0 && t.keys.items[i] != key)
        i = t.next.items[i];
    return i;
}

int32_t HashNext(const HashTable& t, int32_t entry)
{
    assert(entry >= 0 && entry < t.keys.count);
    const uint32_t key = t.keys.items[entry];
    int32_t i = t.next.items[entry];
    while (i >= 0 && t.keys.items[i] != key)
        i = t.next.items[i];
    return i;
}

void HashAdd(HashTable& t, uint32_t key)
{
    const int32_t entry = t.keys.Append(key);
    t.next.Append(-1);
    if (t.heads.count == 0) {
        Rebuild(t, FIRST_BUCKETS);
        return;
    }
    if (t.keys.count > t.heads.count && t.heads.count <= INT32_MAX / 2) {
        Rebuild(t, t.heads.count * 2);
        return;
    }
    const int32_t b = BucketOf(key, t.heads.count);
    t.next.items[entry] = t.heads.items[b];
    t.heads.items[b] = entry;
}

void HashRelease(HashTable& t)
{
    t.heads.Release();
    t.next.Release();
    t.keys.Release();
}
