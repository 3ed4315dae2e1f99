/*
 * Builds, grows, compares and frees counted strings, and derives output file names from them.
 * Copies are allocated to the exact size, while appends and reservations go through
 * EnsureAllocated, which refuses views and reallocates owned blocks. The write paths keep a zero
 * byte after the text, so an owned block needs length + 1 bytes. Nothing here reports a failed
 * allocation: a copy comes back with null data, and an append leaves the string as it was.
 */
#include "common/cstring.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>


CString::~CString() { Release(*this); }

CString::CString(CString&& o) noexcept
    : data(o.data), capacity(o.capacity), length(o.length), ownsStorage(o.ownsStorage)
{
    // The source keeps its ownsStorage flag, so a moved-from owner is an empty string that can be
    // appended to again.
    o.data = nullptr;
    o.capacity = o.length = 0;
}

CString& CString::operator=(CString&& o) noexcept
{
    // Without this test a self-move would free the block and then lose the text.
    if (this != &o) {
        Release(*this);
        data = o.data;
        capacity = o.capacity;
        length = o.length;
        ownsStorage = o.ownsStorage;
        o.data = nullptr;
        o.capacity = o.length = 0;
    }
    return *this;
}

static CString OwningCopyOf(const char* text, int32_t length)
{
    CString s;
    s.data = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
    if (!s.data)
        return s;
    if (length > 0)
        std::memcpy(s.data, text, static_cast<size_t>(length));
    s.data[length] = 0;
    s.length = length;
    s.capacity = length + 1;
    return s;
}

// Lengths are 32-bit; a C string that does not fit is taken as far as it does.
static int32_t ClampedLength(const char* text)
{
    if (!text)
        return 0;
    size_t n = std::strlen(text);
    // Stopping at INT32_MAX - 1 leaves room for the terminator, so length + 1 still fits in an
    // int32_t.
    return n >= INT32_MAX ? INT32_MAX - 1 : static_cast<int32_t>(n);
}

CString MakeOwningCopy(const char* text) { return OwningCopyOf(text, ClampedLength(text)); }

CString MakeOwningCopy(const CString& s) { return OwningCopyOf(s.data, s.data ? s.length : 0); }

CString MakeView(char* text, int32_t length, int32_t capacity)
{
    CString s(false);
    s.data = text;
    s.length = length;
    s.capacity = capacity;
    return s;
}

int32_t GrownCapacity(const CString& s, int32_t required)
{
    // Computed wide: the sum and its rounding may pass the 32-bit range, in
    // which case the largest representable capacity still holds `required`.
    int64_t grown = (static_cast<int64_t>(s.capacity) + required + 31) & ~static_cast<int64_t>(31);
    return grown > INT32_MAX ? INT32_MAX : static_cast<int32_t>(grown);
}

bool EnsureAllocated(CString& s, int32_t required)
{
    if (!s.ownsStorage)
        return false;
    if (s.capacity >= required)
        return true;
    int32_t capacity = GrownCapacity(s, required);
    // On failure realloc leaves the old block valid, so s.data is replaced only after the check.
    char* block = static_cast<char*>(std::realloc(s.data, static_cast<size_t>(capacity)));
    if (!block)
        return false;
    s.data = block;
    s.capacity = capacity;
    return true;
}

// True when `text` points into the block of `s`, which a reallocation of
// `s` would invalidate.
static bool PointsInto(const CString& s, const char* text)
{
    if (!s.data || !text)
        return false;
    // Compared as integers because ordering pointers into different blocks is unspecified.
    uintptr_t begin = reinterpret_cast<uintptr_t>(s.data);
    uintptr_t p = reinterpret_cast<uintptr_t>(text);
    return p >= begin && p < begin + static_cast<uintptr_t>(s.capacity > 0 ? s.capacity : s.length + 1);
}

static void AppendText(CString& s, const char* text, int32_t n)
{
    if (static_cast<int64_t>(s.length) + n + 1 > INT32_MAX)
        return;  // beyond a 32-bit length; nothing sensible to store
    // Appending a string to itself: the growth below could move the block away from under `text`,
    // so the source is copied first. The copy lies in its own block, so the nested call does not
    // come back here.
    if (s.ownsStorage && PointsInto(s, text)) {
        CString copy = OwningCopyOf(text, n);
        AppendText(s, copy.data, n);
        return;
    }
    if (!EnsureAllocated(s, s.length + n + 1))
        return;
    if (n > 0)
        std::memcpy(s.data + s.length, text, static_cast<size_t>(n));
    s.data[s.length + n] = 0;
    s.length += n;
}

void Append(CString& s, const char* text) { AppendText(s, text, ClampedLength(text)); }

void Append(CString& s, const CString& text) { AppendText(s, text.data, text.data ? text.length : 0); }

void ReserveAndSetLength(CString& s, int32_t n)
{
    // INT32_MAX is refused because n + 1 would overflow.
    if (n < 0 || n == INT32_MAX || !EnsureAllocated(s, n + 1))
        return;
    s.length = n;
    s.data[n] = 0;
}

void Release(CString& s)
{
    // A view only forgets its text. Clearing the fields makes a second Release harmless.
    if (s.ownsStorage && s.data)
        std::free(s.data);
    s.data = nullptr;
    s.capacity = 0;
    s.length = 0;
}

bool TextEquals(const CString& a, const CString& b)
{
    int32_t na = a.data ? a.length : 0;
    int32_t nb = b.data ? b.length : 0;
    // Null data counts as empty, and the zero-length case skips memcmp, which must not be given
    // null pointers.
    return na == nb && (na == 0 || std::memcmp(a.data, b.data, static_cast<size_t>(na)) == 0);
}

bool TextEquals(const CString& a, const char* text)
{
    int32_t na = a.data ? a.length : 0;
    size_t nb = text ? std::strlen(text) : 0;
    // Compared as size_t, so a very long text is not cut to 32 bits first.
    return static_cast<size_t>(na) == nb && (na == 0 || std::memcmp(a.data, text, nb) == 0);
}

const char* CStr(const CString& s) { return s.data && s.length > 0 ? s.data : ""; }

CString DeriveOutputName(const char* path, const char* extension)
{
    CString name = MakeOwningCopy(path ? path : "");
    // Only the last path component may lose its extension: a dot in a
    // folder name must not send the output outside the map's folder.
    int32_t componentStart = 0;
    for (int32_t i = 0; i < name.length; ++i)
        if (name.data[i] == '/' || name.data[i] == '\\')
            componentStart = i + 1;
    // For "maps.v2/q3.map" the component starts at 8 and the dot at 10 is cut; appending ".bsp"
    // gives "maps.v2/q3.bsp". With "maps.v2/q3" the scan stops before the folder's dot and nothing
    // is cut.
    for (int32_t i = name.length - 1; i >= componentStart; --i) {
        if (name.data[i] == '.') {
            name.length = i;
            name.data[i] = 0;
            break;
        }
    }
    Append(name, extension ? extension : "");
    return name;
}
