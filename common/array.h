// Growable array with one growth rule for every element type: capacity
// goes to the needed count raised to the next multiple of 8. Storage is
// always 16-byte aligned, so arrays of Vec4 or of records holding Vec4 can
// be read with aligned vector loads. Every slot up to the capacity holds a
// constructed element; the slots past `count` are the "constructed but
// unused" slots that SetCount can expose.
//
// The block behind the capacity is BlockSlots(capacity) slots, of which the
// first `capacity` are constructed: the capacity itself up to 64, then the
// capacity rounded up to one of eight steps per doubling. Appending one
// element at a time to a table of a million records then moves each record
// a few times, not once per eight appends, and the record of an array
// stays three words.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <new>
#include <utility>

template <typename T>
struct Array {
    T* items = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;

    Array() = default;
    ~Array() { Release(); }
    Array(const Array&) = delete;
    Array& operator=(const Array&) = delete;
    Array(Array&& o) noexcept : items(o.items), count(o.count), capacity(o.capacity)
    {
        o.items = nullptr;
        o.count = o.capacity = 0;
    }
    Array& operator=(Array&& o) noexcept
    {
        if (this != &o) {
            Release();
            items = o.items;
            count = o.count;
            capacity = o.capacity;
            o.items = nullptr;
            o.count = o.capacity = 0;
        }
        return *this;
    }

    T& operator[](int32_t i)
    {
        assert(i >= 0 && i < count);
        return items[i];
    }
    const T& operator[](int32_t i) const
    {
        assert(i >= 0 && i < count);
        return items[i];
    }
    T* begin() { return items; }
    T* end() { return items + count; }
    const T* begin() const { return items; }
    const T* end() const { return items + count; }
    T& Last()
    {
        assert(count > 0);
        return items[count - 1];
    }

    static int32_t RoundUp8(int32_t n)
    {
        assert(n >= 0 && n <= INT32_MAX - 7);
        return (n + 7) & ~7;
    }

    // The slots of the block behind a capacity of c: c up to 64, above it
    // c rounded up to a multiple of an eighth of its highest power of two,
    // within the 32-bit range. A block's size is itself a block size, so
    // capacities between two block sizes share the larger one's block.
    static int32_t BlockSlots(int32_t c)
    {
        assert(c >= 0);
        if (c <= 64)
            return c;
        int32_t high = 6;
        while (high < 30 && (c >> (high + 1)) != 0)
            ++high;
        const int64_t step = int64_t{1} << (high - 3);
        const int64_t slots = (static_cast<int64_t>(c) + step - 1) & ~(step - 1);
        const int64_t limit = INT32_MAX - 7;
        return static_cast<int32_t>(slots <= limit ? slots : c > limit ? c : limit);
    }

    // Raises the capacity to `newCapacity`, constructing the new slots;
    // the block moves only when the new capacity needs a larger one.
    // Plain records go through realloc, which can remap large blocks in
    // place; other records are moved one by one.
    void Reallocate(int32_t newCapacity)
    {
        assert(newCapacity >= capacity);
        static_assert(alignof(T) <= alignof(std::max_align_t), "malloc gives 16-byte alignment, no more");
        if (BlockSlots(newCapacity) > BlockSlots(capacity)) {
            const size_t bytes = sizeof(T) * static_cast<size_t>(BlockSlots(newCapacity));
            T* fresh;
            if constexpr (std::is_trivially_copyable_v<T>) {
                fresh = static_cast<T*>(std::realloc(static_cast<void*>(items), bytes));
                if (!fresh)
                    throw std::bad_alloc();
            } else {
                fresh = static_cast<T*>(std::malloc(bytes));
                if (!fresh)
                    throw std::bad_alloc();
                for (int32_t i = 0; i < capacity; ++i) {
                    new (&fresh[i]) T(std::move(items[i]));
                    items[i].~T();
                }
                std::free(items);
            }
            items = fresh;
        }
        for (int32_t i = capacity; i < newCapacity; ++i)
            new (&items[i]) T();
        capacity = newCapacity;
    }

    // Growth rule: only when n exceeds the capacity.
    void Grow(int32_t n)
    {
        if (n > capacity)
            Reallocate(RoundUp8(n));
    }

    // `v` may be an element of this array: it is taken before a growth
    // frees the old storage.
    int32_t Append(const T& v)
    {
        if (count >= capacity) {
            T held(v);
            Grow(count + 1);
            items[count] = std::move(held);
        } else {
            items[count] = v;
        }
        return count++;
    }
    int32_t Append(T&& v)
    {
        if (count >= capacity) {
            T held(std::move(v));
            Grow(count + 1);
            items[count] = std::move(held);
        } else {
            items[count] = std::move(v);
        }
        return count++;
    }
    // `v` must not point into this array (a growth would free it).
    void AppendMany(const T* v, int32_t m)
    {
        Grow(count + m);
        for (int32_t i = 0; i < m; ++i)
            items[count + i] = v[i];
        count += m;
    }
    void SetCount(int32_t n)
    {
        Grow(n);
        count = n;
    }
    // For lists whose final size is known: a capacity of exactly n.
    void ReserveExactly(int32_t n)
    {
        Release();
        if (n > 0)
            Reallocate(n);
    }
    // Removes the element at i by moving the last one into its place.
    void RemoveSwapLast(int32_t i)
    {
        assert(i >= 0 && i < count);
        if (i != count - 1)
            items[i] = std::move(items[count - 1]);
        --count;
    }
    void Release()
    {
        for (int32_t i = capacity - 1; i >= 0; --i)
            items[i].~T();
        FreeStorage();
        items = nullptr;
        count = capacity = 0;
    }

private:
    void FreeStorage()
    {
        std::free(static_cast<void*>(items));
    }
};

// Release own storage, allocate exactly the source's count, copy.
template <typename T>
void CopyArray(Array<T>& dst, const Array<T>& src)
{
    if (&dst == &src)
        return;
    dst.ReserveExactly(src.count);
    for (int32_t i = 0; i < src.count; ++i)
        dst.items[i] = src.items[i];
    dst.count = src.count;
}
