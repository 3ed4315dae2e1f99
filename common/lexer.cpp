#include "common/lexer.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/regularfile.h"

// Largest file loaded: its length, the terminator and the 32-byte growth
// step must all stay inside a 32-bit length.
static constexpr int64_t kMaxTextFileSize = 2147483632;

bool LoadTextFile(Log& log, const char* path, CString& s)
{
    const char* name = path ? path : "";
    // A FIFO or device named as a map fails like a missing file, not hang.
    int64_t fileSize = 0;
    FILE* file = OpenRegularFile(path, fileSize);
    if (file && fileSize >= kMaxTextFileSize) {
        fclose(file);
        file = nullptr;
    }
    if (!file) {
        ReportUnopenedInput(log, name);
        return false;
    }
    int32_t size = static_cast<int32_t>(fileSize);
    if (!EnsureAllocated(s, size + 1)) {
        if (s.ownsStorage)
            log.Print(LOG_CONSOLE_AND_FILE, "EnsureAllocated: Out of memory for %d bytes.\n", GrownCapacity(s, size + 1));
        else
            log.Print(LOG_CONSOLE_AND_FILE, "EnsureAllocated: Tried to resize CString without local storage\n");
        fclose(file);
        return false;
    }
    size_t got = fread(s.data, 1, static_cast<size_t>(size), file);
    fclose(file);

    // Maps saved on other systems read the same: every CR LF becomes LF.
    char* text = s.data;
    size_t kept = 0;
    for (size_t i = 0; i < got; ++i) {
        if (text[i] == '\r' && i + 1 < got && text[i + 1] == '\n')
            continue;
        text[kept++] = text[i];
    }
    // The length stays the file size; the text ends at the first zero byte.
    // The tail is zeroed so that no byte inside the length is undefined.
    std::memset(text + kept, 0, static_cast<size_t>(size) + 1 - kept);
    s.length = size;
    return true;
}

int32_t ParseInt32(const char* text)
{
    if (!text)
        return 0;
    int savedErrno = errno;
    long long value = std::strtoll(text, nullptr, 10);
    errno = savedErrno;
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

float NarrowToFloat(double d)
{
    // Halfway between the largest float and 2^128 already rounds to 2^128.
    const double overflow = std::ldexp(1.0, 128) - std::ldexp(1.0, 103);
    if (std::fabs(d) >= overflow)
        return d > 0 ? INFINITY : -INFINITY;
    return static_cast<float>(d);
}

static bool IsBlank(char c) { return static_cast<signed char>(c) <= 32; }
static bool IsQuote(char c) { return c == '"' || c == '\''; }

void Lexer::Start(Log& runLog, char* loadedText, const char* name)
{
    log = &runLog;
    fileName = name ? name : "";
    failed = false;
    // A missing text lexes as an empty one; its single zero byte is never
    // written, since the lexer only zeroes bytes that are not zero.
    emptyText[0] = 0;
    text = loadedText ? loadedText : emptyText;
    position = 0;
    line = 0;
    pushedBack = 0;
    token = MakeView(nullptr, 0, 0);
    tokenStart = 0;
    zeroedClose = -1;
    zeroedSeparator = -1;
    endedLine = false;
    // A text ending in a newline has no line behind it.
    int32_t newlines = 0;
    int32_t length = 0;
    for (; text[length] != 0; ++length)
        newlines += text[length] == '\n';
    lastLine = newlines + (length > 0 && text[length - 1] != '\n' ? 1 : 0);
    if (lastLine < 1)
        lastLine = 1;
}

static void Report(Lexer& lexer, int32_t atLine, const char* severity, const char* format, va_list args)
{
    char stack[256];
    va_list again;
    va_copy(again, args);
    const int needed = std::vsnprintf(stack, sizeof stack, format, args);
    std::string message;
    if (needed >= static_cast<int>(sizeof stack)) {
        message.resize(static_cast<size_t>(needed) + 1);
        std::vsnprintf(message.data(), message.size(), format, again);
        message.resize(static_cast<size_t>(needed));
    } else {
        message = needed > 0 ? stack : "";
    }
    va_end(again);
    // A text from memory has no file name; it still gets the compiler form.
    const char* name = lexer.fileName && lexer.fileName[0] ? lexer.fileName : "(text)";
    lexer.log->Print(LOG_CONSOLE_AND_FILE, "%s:%d: %s: %s", name, static_cast<int>(atLine), severity,
                     message.c_str());
}

void Lexer::Error(int32_t atLine, const char* format, ...)
{
    failed = true;
    va_list args;
    va_start(args, format);
    Report(*this, atLine, "error", format, args);
    va_end(args);
}

void Lexer::Warning(int32_t atLine, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Report(*this, atLine, "warning", format, args);
    va_end(args);
}

bool IsDecimalNumber(const char* text, int32_t length, bool integer)
{
    if (!text || length <= 0)
        return false;
    int32_t i = text[0] == '-' ? 1 : 0;
    if (!integer && length - i >= 2 && (text[length - 1] == 'f' || text[length - 1] == 'F'))
        --length;
    int32_t digits = 0, points = 0;
    for (; i < length; ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9')
            ++digits;
        else if (c == '.' && !integer)
            ++points;
        else
            break;
    }
    if (digits == 0 || points > 1)
        return false;
    if (i == length)
        return true;
    // Editors write tiny values in exponent form ("-1.4033e-014").
    if (integer || (text[i] != 'e' && text[i] != 'E'))
        return false;
    ++i;
    if (i < length && (text[i] == '-' || text[i] == '+'))
        ++i;
    int32_t exponentDigits = 0;
    for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i)
        ++exponentDigits;
    return exponentDigits > 0 && i == length;
}

// The token's text for a message: the end of the text reads as such.
static const char* Shown(const Lexer& lexer) { return lexer.AtEnd() ? "the end of the file" : CStr(lexer.token); }

bool Lexer::ExpectNumber(float& out, const char* where)
{
    NextToken();
    const int32_t at = AtEnd() ? lastLine : TokenLine();
    if (type == TOKEN_STRING || !IsDecimalNumber(token.data, token.length, false)) {
        Error(at, AtEnd() ? "expected a number in %s, got %s" : "expected a number in %s, got \"%s\"", where,
              Shown(*this));
        return false;
    }
    out = NarrowToFloat(std::atof(token.data));
    if (!std::isfinite(out)) {
        Error(at, "number %s in %s is out of range", CStr(token), where);
        return false;
    }
    return true;
}

bool Lexer::ExpectInteger(int32_t& out, const char* where)
{
    NextToken();
    const int32_t at = AtEnd() ? lastLine : TokenLine();
    if (type == TOKEN_STRING || !IsDecimalNumber(token.data, token.length, true)) {
        Error(at, AtEnd() ? "expected an integer in %s, got %s" : "expected an integer in %s, got \"%s\"", where,
              Shown(*this));
        return false;
    }
    const int savedErrno = errno;
    errno = 0;
    const long long value = std::strtoll(token.data, nullptr, 10);
    const bool overflow = errno == ERANGE || value > INT32_MAX || value < INT32_MIN;
    errno = savedErrno;
    if (overflow) {
        Error(at, "integer %s in %s is out of range", CStr(token), where);
        return false;
    }
    out = static_cast<int32_t>(value);
    return true;
}

bool Lexer::SkipWhitespace()
{
    for (;;) {
        char c = text[position];
        if (!IsBlank(c) && c != '/')
            return true;
        if (c == 0)
            return false;
        if (c == '\n') {
            ++line;
            ++position;
        } else if (c == '/' && text[position + 1] == '/') {
            RestOfLine();
        } else if (c == '/' && text[position + 1] == '*') {
            const int32_t commentLine = line + 1;
            position += 2;
            for (;;) {
                char b = text[position];
                if (b == 0) {
                    // Everything behind it would silently be gone from the map.
                    Error(commentLine, "the comment that begins here is not closed");
                    return false;
                }
                if (b == '*' && text[position + 1] == '/') {
                    position += 2;
                    break;
                }
                if (b == '\n')
                    ++line;
                ++position;
            }
        } else {
            ++position;
        }
    }
}

// Zeroes the separator at `stop` (unless it ends the text) and moves
// behind it; records what was zeroed for the un-read.
static void TakeSeparator(Lexer& lex, int32_t stop)
{
    char c = lex.text[stop];
    if (c == '\n') {
        ++lex.line;
        lex.endedLine = true;
    }
    if (c != 0) {
        lex.text[stop] = 0;
        lex.zeroedSeparator = stop;
        lex.position = stop + 1;
    } else {
        lex.position = stop;
    }
}

static void SetToken(Lexer& lex, int32_t start, int32_t length)
{
    lex.tokenStart = start;
    lex.token = length > 0 ? MakeView(lex.text + start, length, length + 1) : MakeView(nullptr, 0, 0);
}

CString& Lexer::NextToken()
{
    if (pushedBack) {
        pushedBack = 0;
        return token;
    }
    // Cleared only behind the skip: a line comment on the way zeroes and
    // counts its own newline, which is none of this token's.
    bool more = SkipWhitespace();
    zeroedClose = -1;
    zeroedSeparator = -1;
    endedLine = false;
    if (!more) {
        SetToken(*this, position, 0);
        return token;
    }

    int32_t s = position;
    if (IsQuote(text[s])) {
        type = TOKEN_STRING;
        const char quote = text[s];
        text[s] = 0;
        int32_t start = s + 1;
        int32_t p = start;
        // Only the opening quote closes the string, so "Xan's" keeps its
        // apostrophe; a control byte ends it too. Bytes of 128 and above
        // are text (UTF-8, Latin-1), and so is a space.
        while (text[p] != quote && static_cast<unsigned char>(text[p]) >= 32)
            ++p;
        SetToken(*this, start, p - start);
        if (text[p] == 0) {
            position = p;
            return token;
        }
        if (text[p] == '\n') {
            ++line;
            endedLine = true;
        }
        text[p] = 0;
        zeroedClose = p;
        TakeSeparator(*this, p + 1);
        return token;
    }

    bool number = true;
    bool isFloat = false;
    int32_t p = s;
    for (; !IsBlank(text[p]); ++p) {
        char c = text[p];
        if (c >= '0' && c <= '9')
            continue;
        if (c == '-' && p == s)
            continue;
        if (c == '.' || ((c == 'f' || c == 'F') && (text[p + 1] == ' ' || text[p + 1] == '\t'))) {
            if (p != s)
                isFloat = true;
            continue;
        }
        number = false;
    }
    type = !number ? TOKEN_WORD : isFloat ? TOKEN_FLOAT : TOKEN_INT;
    SetToken(*this, s, p - s);
    TakeSeparator(*this, p);
    return token;
}

CString& Lexer::PeekToken()
{
    if (!pushedBack) {
        NextToken();
        pushedBack = 1;
    }
    return token;
}

void Lexer::RestOfLine()
{
    int32_t start = position;
    int32_t p = start;
    while (text[p] != '\n' && text[p] != 0)
        ++p;
    zeroedClose = -1;
    zeroedSeparator = -1;
    endedLine = false;
    SetToken(*this, start, p - start);
    if (text[p] == 0) {
        // A last line without its newline is a whole line all the same.
        position = p;
        return;
    }
    TakeSeparator(*this, p);
}

void Lexer::ReadUntil(char stop)
{
    if (pushedBack) {
        // Every byte zeroed behind the pushed-back token gets a space back,
        // so the text reads on past it; the final terminator is never among
        // them.
        if (zeroedClose >= 0)
            text[zeroedClose] = ' ';
        if (zeroedSeparator >= 0)
            text[zeroedSeparator] = ' ';
        position = tokenStart;
        pushedBack = 0;
    }
    zeroedClose = -1;
    zeroedSeparator = -1;
    endedLine = false;

    int32_t start = position;
    int32_t p = start;
    while (text[p] != 0 && text[p] != stop) {
        if (text[p] == '\n')
            ++line;
        ++p;
    }
    if (text[p] == 0) {
        SetToken(*this, start, p - start);
        position = p;
        return;
    }
    SetToken(*this, start, p - start + 1);
    TakeSeparator(*this, p + 1);
}

float Lexer::ReadFloat()
{
    NextToken();
    if (token.length > 0 && (type == TOKEN_FLOAT || type == TOKEN_INT))
        return NarrowToFloat(std::atof(token.data));
    Error(TokenLine(), "expected a number, got \"%s\"", CStr(token));
    return 0.0f;
}

int32_t Lexer::ReadInt()
{
    NextToken();
    if (token.length > 0 && type == TOKEN_INT)
        return ParseInt32(token.data);
    Error(TokenLine(), "expected an integer, got \"%s\"", CStr(token));
    return 0;
}

void Lexer::ReadVector3(float out[3])
{
    ReadUntil('(');
    out[0] = ReadFloat();
    out[1] = ReadFloat();
    out[2] = ReadFloat();
    ReadUntil(')');
}
