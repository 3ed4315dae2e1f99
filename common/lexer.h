// In-place tokenizer over a loaded text: every returned token is a view
// into the text, terminated by a zero byte the lexer writes behind it.
#pragma once

#include <cstdint>

#include "common/cstring.h"
#include "common/log.h"

enum TokenType : uint8_t {
    TOKEN_WORD = 0,
    TOKEN_STRING = 1,
    TOKEN_INT = 2,
    TOKEN_FLOAT = 3,
};

// Loads a whole readable regular file below 2,147,483,632 bytes into an
// owning string, turning CR LF into LF. Anything else logs "%s is not a
// regular file." or "File %s not found!." and leaves `s` unchanged.
bool LoadTextFile(Log& log, const char* path, CString& s);

struct Lexer {
    Log* log = nullptr;  // where the lexer's messages go; set by Start
    // The file as named on the command line, the start of every message
    // about the text ("FILE:LINE: error: ..."); set by Start.
    const char* fileName = "";
    // Set by the first Error: the text cannot be trusted past it.
    bool failed = false;
    // The last line of the text counted from 1: where its end is reported.
    int32_t lastLine = 1;
    char* text = nullptr;
    TokenType type = TOKEN_WORD;
    int32_t position = 0;
    int32_t line = 0;
    CString token{false};
    int32_t pushedBack = 0;

    // Bookkeeping of the last token, for the un-read of ReadUntil and for
    // callers that must know whether the token ended its line.
    int32_t tokenStart = 0;      // index of the token's first character
    int32_t zeroedClose = -1;    // closing quote replaced by a zero byte, or -1
    int32_t zeroedSeparator = -1;// separator replaced by a zero byte, or -1
    bool endedLine = false;      // the token's closing character or separator was a newline

    void Start(Log& runLog, char* loadedText, const char* name = "");
    CString& NextToken();
    CString& PeekToken();
    void RestOfLine();
    void ReadUntil(char stop);
    float ReadFloat();
    int32_t ReadInt();
    void ReadVector3(float out[3]);

    // The line of the last token counted from 1, as editors show it: a
    // token that ended its line has already counted that newline.
    int32_t TokenLine() const { return line + (endedLine ? 0 : 1); }

    // "FILE:LINE: error: MESSAGE" and "FILE:LINE: warning: MESSAGE", the
    // form compilers use, so that editors jump to the line. Error also
    // sets `failed`.
    void Error(int32_t atLine, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void Warning(int32_t atLine, const char* format, ...) __attribute__((format(printf, 3, 4)));

    // The next token as a number where `where` ("a brush side") needs one:
    // a decimal with an optional '-' and at most one '.', within the range
    // of its type. Otherwise an Error naming the token, and false.
    bool ExpectNumber(float& out, const char* where);
    bool ExpectInteger(int32_t& out, const char* where);
    // True at the end of the text: the empty token no quote closed.
    bool AtEnd() const { return token.length == 0 && zeroedClose < 0; }

private:
    bool SkipWhitespace();
    char emptyText[1] = {0};  // the text of Start(nullptr)
};

// A decimal number as maps write them: an optional '-', digits with at
// most one '.' among them, at least one digit, then for a float an
// optional exponent ("e-05") and an optional 'f'. Integers take no '.',
// exponent or 'f'.
bool IsDecimalNumber(const char* text, int32_t length, bool integer);

// strtoll conversion saturated to the 32-bit range.
int32_t ParseInt32(const char* text);
// A converted number in single precision; a magnitude that rounds beyond
// the largest float becomes an infinity of its sign, never an undefined
// conversion.
float NarrowToFloat(double d);
