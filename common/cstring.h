// Counted string that either owns its heap block (grown in steps of 32
// bytes) or is a view into text owned elsewhere, chiefly the loaded map.
// Views are never grown or freed.
#pragma once

#include <cstdint>

struct CString {
    char* data = nullptr;
    int32_t capacity = 0;
    int32_t length = 0;
    bool ownsStorage = true;

    CString() = default;
    explicit CString(bool owns) : ownsStorage(owns) {}
    ~CString();
    CString(const CString&) = delete;
    CString& operator=(const CString&) = delete;
    CString(CString&& o) noexcept;
    CString& operator=(CString&& o) noexcept;
};

// Owning copy of a C string: capacity = length + 1 exactly.
CString MakeOwningCopy(const char* text);
CString MakeOwningCopy(const CString& s);
CString MakeView(char* text, int32_t length, int32_t capacity);

// False for a view and when memory runs out, the string unchanged then;
// otherwise grows to GrownCapacity when required exceeds the capacity.
// Strings have no log: an operation that asks in vain writes nothing, and
// a caller that can report it does.
bool EnsureAllocated(CString& s, int32_t required);
// Old capacity + required, raised to a multiple of 32 (at most INT32_MAX).
int32_t GrownCapacity(const CString& s, int32_t required);

void Append(CString& s, const char* text);
void Append(CString& s, const CString& text);
// Makes room for n + 1 bytes and sets the length to n; the caller fills it.
void ReserveAndSetLength(CString& s, int32_t n);
void Release(CString& s);

bool TextEquals(const CString& a, const CString& b);
bool TextEquals(const CString& a, const char* text);
// The text for printing: "" when the string has no text.
const char* CStr(const CString& s);

// Output file names: the extension is cut only inside the last path
// component (after the last '/' or '\'), then `extension` is appended.
CString DeriveOutputName(const char* path, const char* extension);
