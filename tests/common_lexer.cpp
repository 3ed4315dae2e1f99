#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "common/context.h"
#include "common/lexer.h"
#include "support/logcapture.h"
#include "support/testutil.h"

namespace {

// A lexer over a private copy of `source`; a sentinel byte behind the
// terminator shows whether anything ever wrote past the end of the text.
// Its messages go to `log`, or to a console-only log of its own.
struct Lexed {
    Log ownLog;
    std::vector<char> bytes;
    Lexer lex;
    explicit Lexed(const std::string& source, Log* log = nullptr)
    {
        bytes.assign(source.begin(), source.end());
        bytes.push_back('\0');
        bytes.push_back('Z');
        lex.Start(log ? *log : ownLog, bytes.data());
    }
    std::string Next() { return Text(lex.NextToken()); }
    static std::string Text(const CString& t) { return std::string(CStr(t), static_cast<size_t>(t.length)); }
    bool EndIntact() const { return bytes[bytes.size() - 2] == '\0' && bytes.back() == 'Z'; }
};


}  // namespace

TEST(Lexer, WordsAndQuotedStrings)
{
    Lexed l("key \"a b\" 'single' \"mixed'");
    EXPECT_EQ(l.Next(), "key");
    EXPECT_EQ(l.lex.type, TOKEN_WORD);
    CString& s = l.lex.NextToken();
    EXPECT_EQ(Lexed::Text(s), "a b");
    EXPECT_EQ(s.length, 3);
    EXPECT_EQ(l.lex.type, TOKEN_STRING);
    EXPECT_EQ(l.Next(), "single");
    EXPECT_EQ(l.Next(), "mixed'");  // only the opening quote closes
    EXPECT_EQ(l.lex.type, TOKEN_STRING);
    EXPECT_EQ(l.Next(), "");
    EXPECT_TRUE(l.EndIntact());
}

TEST(Lexer, QuoteEndingsAndSeparators)
{
    // Each quote closes only its own kind: an apostrophe inside a double
    // quoted string is text, and so is a double quote inside an apostrophe
    // quoted one. The newline behind the closing quote is its separator.
    Lexed apostrophe("\"it's here\"\n 'say \"hi\"' next");
    EXPECT_EQ(apostrophe.Next(), "it's here");
    EXPECT_EQ(apostrophe.lex.type, TOKEN_STRING);
    EXPECT_EQ(apostrophe.lex.line, 1);
    EXPECT_EQ(apostrophe.Next(), "say \"hi\"");
    EXPECT_EQ(apostrophe.Next(), "next");
    EXPECT_EQ(apostrophe.Next(), "");
    EXPECT_TRUE(apostrophe.EndIntact());

    // Two strings without a blank between them: the second's opening quote
    // is the first one's separator.
    Lexed joined("\"a\"\"b\" c");
    EXPECT_EQ(joined.Next(), "a");
    EXPECT_EQ(joined.Next(), "b\"");
    EXPECT_EQ(joined.lex.type, TOKEN_WORD);

    // Control bytes end a string (eating the byte behind them as
    // separator); a space and bytes of 128 and more do not.
    Lexed control("\"a b\tc d \"x\xC3\xA9y \xFF z\"\n\"line\nbreak\"");
    EXPECT_EQ(control.Next(), "a b");
    EXPECT_EQ(control.lex.type, TOKEN_STRING);
    EXPECT_EQ(control.Next(), "d");
    EXPECT_EQ(control.Next(), "x\xC3\xA9y \xFF z");
    EXPECT_EQ(control.lex.type, TOKEN_STRING);
    EXPECT_EQ(control.Next(), "line");
    EXPECT_EQ(control.lex.line, 2);
    EXPECT_EQ(control.Next(), "reak\"");

    // A string running to the end of the text.
    Lexed open("\"unfinished text");
    EXPECT_EQ(open.Next(), "unfinished text");
    EXPECT_EQ(open.Next(), "");
    EXPECT_TRUE(open.EndIntact());

    // High bytes still separate bare words.
    Lexed high("a\xC3\xA9z");
    EXPECT_EQ(high.Next(), "a");
    EXPECT_EQ(high.Next(), "z");
}

TEST(Lexer, NumberTypes)
{
    struct Case {
        const char* text;
        const char* token;
        TokenType type;
    } cases[] = {
        {"12 ", "12", TOKEN_INT},        {"-3.4 ", "-3.4", TOKEN_FLOAT}, {"2f ", "2f", TOKEN_FLOAT},
        {"2f\t", "2f", TOKEN_FLOAT},     {"1e5 ", "1e5", TOKEN_WORD},    {"+1 ", "+1", TOKEN_WORD},
        {"2f\n", "2f", TOKEN_WORD},      {"2f", "2f", TOKEN_WORD},       {"- ", "-", TOKEN_INT},
        {". ", ".", TOKEN_INT},          {".5 ", ".5", TOKEN_INT},       {"-.5 ", "-.5", TOKEN_FLOAT},
        {"1.2.3 ", "1.2.3", TOKEN_FLOAT}, {"--1 ", "--1", TOKEN_WORD},   {"1- ", "1-", TOKEN_WORD},
        {"2ff ", "2ff", TOKEN_WORD},     {"2fx ", "2fx", TOKEN_WORD},    {"f ", "f", TOKEN_INT},
        {"0 ", "0", TOKEN_INT},          {"x1 ", "x1", TOKEN_WORD},      {"1.5F ", "1.5F", TOKEN_FLOAT},
    };
    for (const Case& c : cases) {
        Lexed l(c.text);
        EXPECT_EQ(l.Next(), c.token) << c.text;
        EXPECT_EQ(l.lex.type, c.type) << c.text;
    }
}

TEST(Lexer, CommentsSlashesAndLines)
{
    Context ctx;
    Lexed l("a // line comment\n/ b /foo /* block\n\ncomment */ c\n\n\"q\n d");
    EXPECT_EQ(l.Next(), "a");
    EXPECT_EQ(l.lex.line, 0);
    EXPECT_EQ(l.Next(), "b");
    EXPECT_EQ(l.lex.line, 1);
    EXPECT_FALSE(l.lex.endedLine);  // the comment's newline is not b's
    EXPECT_EQ(l.Next(), "foo");
    EXPECT_EQ(l.Next(), "c");
    EXPECT_EQ(l.lex.line, 4);  // two in the comment, one as c's separator
    EXPECT_TRUE(l.lex.endedLine);
    EXPECT_EQ(l.Next(), "q");  // closed by the newline
    EXPECT_EQ(l.lex.line, 6);
    EXPECT_TRUE(l.lex.endedLine);
    EXPECT_EQ(l.Next(), "d");
    EXPECT_FALSE(l.lex.endedLine);
    EXPECT_EQ(l.Next(), "");

    LogCapture log(ctx.log);
    Lexed unclosed("x /* never closed\n", &ctx.log);
    EXPECT_EQ(unclosed.Next(), "x");
    EXPECT_EQ(unclosed.Next(), "");
    // Named at the line where it begins; what it hid is lost, so the text
    // cannot be trusted.
    EXPECT_EQ(log.text, "(text):1: error: the comment that begins here is not closed\n");
    EXPECT_TRUE(unclosed.lex.failed);
    EXPECT_TRUE(unclosed.EndIntact());
}

TEST(Lexer, EndOfTextIsClean)
{
    Context ctx;
    Lexed l("last");
    EXPECT_EQ(l.Next(), "last");
    EXPECT_EQ(l.lex.position, 4);
    CString& t = l.lex.NextToken();
    EXPECT_EQ(t.length, 0);
    EXPECT_EQ(t.data, nullptr);
    EXPECT_EQ(l.lex.type, TOKEN_WORD);  // left as it was
    EXPECT_EQ(l.Next(), "");
    EXPECT_TRUE(l.EndIntact());

    Lexed empty("");
    EXPECT_EQ(empty.Next(), "");
    Lexer none;
    none.Start(ctx.log, nullptr);
    EXPECT_EQ(none.NextToken().length, 0);
}

TEST(Lexer, PeekPushesBack)
{
    Lexed l("one two");
    EXPECT_EQ(Lexed::Text(l.lex.PeekToken()), "one");
    EXPECT_EQ(Lexed::Text(l.lex.PeekToken()), "one");
    EXPECT_EQ(l.Next(), "one");
    EXPECT_EQ(l.Next(), "two");
}

TEST(Lexer, RestOfLine)
{
    Context ctx;
    LogCapture log(ctx.log);
    Lexed l("a rest of line\nnext tail", &ctx.log);
    EXPECT_EQ(l.Next(), "a");
    l.lex.RestOfLine();
    EXPECT_EQ(Lexed::Text(l.lex.token), "rest of line");
    EXPECT_EQ(l.lex.line, 1);
    EXPECT_EQ(l.Next(), "next");
    EXPECT_EQ(log.text, "");
    l.lex.RestOfLine();
    EXPECT_EQ(Lexed::Text(l.lex.token), "tail");
    EXPECT_EQ(log.text, "") << "a last line without its newline is no error";
    EXPECT_TRUE(l.EndIntact());
}

TEST(Lexer, ReadUntilAndVectors)
{
    Lexed l("junk ( 1 -2.5 3f ) after\n{ x\n y } z");
    float v[3];
    l.lex.ReadVector3(v);
    EXPECT_EQ(v[0], 1.0f);
    EXPECT_EQ(v[1], -2.5f);
    EXPECT_EQ(v[2], 3.0f);
    EXPECT_EQ(l.Next(), "after");
    l.lex.ReadUntil('}');
    EXPECT_EQ(Lexed::Text(l.lex.token), "{ x\n y }");
    EXPECT_EQ(l.lex.line, 2);
    EXPECT_EQ(l.Next(), "z");

    // The separator behind the stop character is consumed, whatever it is.
    Lexed twice("a}} b");
    twice.lex.ReadUntil('}');
    EXPECT_EQ(Lexed::Text(twice.lex.token), "a}");
    EXPECT_EQ(twice.Next(), "b");

    Lexed missing("no stop here");
    missing.lex.ReadUntil('}');
    EXPECT_EQ(Lexed::Text(missing.lex.token), "no stop here");
    EXPECT_EQ(missing.Next(), "");
    EXPECT_TRUE(missing.EndIntact());
}

TEST(Lexer, ReadUntilUnreadsAPushedBackToken)
{
    struct Case {
        const char* text;
        const char* until;  // the ReadUntil('}') token
        const char* next;   // the token after it
    } cases[] = {
        {"word more } rest", "word more }", "rest"},
        {"word\nmore } rest", "word more }", "rest"},
        {"\"a b\" c } rest", "a b  c }", "rest"},   // closing quote and separator both put back
        {"\"a b\"x c } rest", "a b   c }", "rest"}, // a separator that was no blank becomes one
        {"\"\" } rest", "  }", "rest"},
        {"last", "last", ""},                   // the terminator is never overwritten
        {"\"last\"", "last ", ""},
        {"\"open", "open", ""},
    };
    for (const Case& c : cases) {
        Lexed l(c.text);
        l.lex.PeekToken();
        l.lex.ReadUntil('}');
        EXPECT_EQ(Lexed::Text(l.lex.token), c.until) << c.text;
        EXPECT_EQ(l.Next(), c.next) << c.text;
        EXPECT_EQ(l.Next(), "") << c.text;
        EXPECT_TRUE(l.EndIntact()) << c.text;
    }
}

TEST(Lexer, NumberReadersAndTheirMessages)
{
    Context ctx;
    LogCapture log(ctx.log);
    Lexed l("7 -12 2.5 \"5\"\n\n4.0 word 99999999999 -99999999999 3.5 -\n", &ctx.log);
    EXPECT_EQ(l.lex.ReadInt(), 7);
    EXPECT_EQ(l.lex.ReadInt(), -12);
    EXPECT_EQ(l.lex.ReadFloat(), 2.5f);
    EXPECT_EQ(l.lex.ReadFloat(), 0.0f);  // quoted numbers are strings
    // The quote closes on line 1 and its separator ends that line.
    EXPECT_EQ(log.text, "(text):1: error: expected a number, got \"5\"\n");
    log.text.clear();
    EXPECT_EQ(l.lex.ReadInt(), 0);
    EXPECT_EQ(log.text, "(text):3: error: expected an integer, got \"4.0\"\n");
    log.text.clear();
    EXPECT_EQ(l.lex.ReadFloat(), 0.0f);
    EXPECT_EQ(log.text, "(text):3: error: expected a number, got \"word\"\n");
    log.text.clear();
    EXPECT_EQ(l.lex.ReadInt(), INT32_MAX);
    EXPECT_EQ(l.lex.ReadInt(), INT32_MIN);
    EXPECT_EQ(l.lex.ReadFloat(), 3.5f);
    EXPECT_EQ(l.lex.ReadInt(), 0);  // "-" is a number of value 0
    EXPECT_TRUE(l.lex.endedLine);
    EXPECT_EQ(log.text, "");
    EXPECT_EQ(l.lex.ReadFloat(), 0.0f);
    // The end of the text stands on the empty line behind the last newline;
    // the empty token prints as "".
    EXPECT_EQ(log.text, "(text):4: error: expected a number, got \"\"\n");

    struct Case {
        const char* text;
        int32_t value;
    } ints[] = {
        {"2147483647", INT32_MAX}, {"2147483648", INT32_MAX}, {"-2147483648", INT32_MIN},
        {"-2147483649", INT32_MIN}, {"99999999999999999999999", INT32_MAX}, {"-", 0}, {".", 0}, {"12f", 12},
    };
    for (const Case& c : ints)
        EXPECT_EQ(ParseInt32(c.text), c.value) << c.text;
}

TEST(LoadText, ConvertsLineEndsAndKeepsTheFileSize)
{
    Context ctx;
    TempDir dir;
    const std::string path = dir.File("crlf.map");
    ASSERT_TRUE(WriteFile(path, "a\r\nb\rc\r\n\r\n"));
    CString s;
    ASSERT_TRUE(LoadTextFile(ctx.log, path.c_str(), s));
    EXPECT_TRUE(s.ownsStorage);
    EXPECT_EQ(s.length, 10);
    EXPECT_STREQ(s.data, "a\nb\rc\n\n");
    EXPECT_GE(s.capacity, 11);

    const std::string emptyPath = dir.File("empty.map");
    ASSERT_TRUE(WriteFile(emptyPath, ""));
    CString e;
    ASSERT_TRUE(LoadTextFile(ctx.log, emptyPath.c_str(), e));
    EXPECT_EQ(e.length, 0);
    EXPECT_STREQ(e.data, "");
}

TEST(LoadText, AnythingButASmallRegularFileIsRefused)
{
    Context ctx;
    TempDir dir;
    ASSERT_EQ(mkdir(dir.File("folder.map").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo(dir.File("pipe.map").c_str(), 0644), 0);  // must not hang
    // Sparse, so it costs no disk: one byte too large.
    const std::string huge = dir.File("huge.map");
    ASSERT_TRUE(WriteFile(huge, ""));
    ASSERT_EQ(truncate(huge.c_str(), 2147483632LL), 0);

    const std::string notFound = " not found!.\n", notRegular = " is not a regular file.\n";
    const std::pair<std::string, std::string> cases[] = {{dir.File("missing.map"), notFound},
                                                         {dir.File("folder.map"), notRegular},
                                                         {dir.File("pipe.map"), notRegular},
                                                         {"/dev/null", notRegular},
                                                         {huge, notFound}};
    for (const auto& [name, why] : cases) {
        LogCapture log(ctx.log);
        CString s = MakeOwningCopy("kept");
        EXPECT_FALSE(LoadTextFile(ctx.log, name.c_str(), s));
        EXPECT_EQ(log.text, (why == notFound ? "File " : "") + name + why);
        EXPECT_STREQ(s.data, "kept");
        EXPECT_EQ(s.capacity, 5);
    }
}
