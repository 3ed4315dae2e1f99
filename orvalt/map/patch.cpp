#include "orvalt/map/patch.h"

#include <cassert>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "common/log.h"
#include "orvalt/map/brushside.h"
#include "orvalt/map/imagesize.h"
#include "orvalt/map/mapstore.h"

namespace {

// What went wrong, for the one message of a skipped patch.
struct PatchError {
    char text[160] = {0};
    bool set = false;
};

// Walks the block token by token. Every token that holds a "}" has used up
// one of the two braces that end the block, so a failed parse knows how
// many closing braces are still ahead of it.
struct PatchReader {
    explicit PatchReader(Lexer& l) : lexer(l) {}

    Lexer& lexer;
    PatchError error;
    int32_t bracesRead = 0;
    bool cutOff = false;

    // False at the end of the text.
    bool Next()
    {
        const CString& token = lexer.NextToken();
        if (token.length == 0 && lexer.zeroedClose < 0) {
            cutOff = true;
            return false;
        }
        for (int32_t i = 0; i < token.length; ++i)
            bracesRead += token.data[i] == '}';
        return true;
    }

    const CString& Token() const { return lexer.token; }

    bool Fail(const char* format, ...) __attribute__((format(printf, 2, 3)));

    bool Expect(const char* literal, const char* where)
    {
        if (!Next())
            return false;
        if (TextEquals(Token(), literal))
            return true;
        return Fail("expected %s %s, got \"%s\"", literal, where, CStr(Token()));
    }

    bool ReadNumber(float& out, const char* what)
    {
        if (!Next())
            return false;
        const CString& token = Token();
        if (token.length == 0 || (lexer.type != TOKEN_INT && lexer.type != TOKEN_FLOAT))
            return Fail("expected a number for %s, got \"%s\"", what, CStr(token));
        out = NarrowToFloat(std::atof(token.data));
        if (!std::isfinite(out))
            return Fail("number %s for %s is out of range", CStr(token), what);
        return true;
    }

    bool ReadSize(int32_t& out, const char* what)
    {
        if (!Next())
            return false;
        const CString& token = Token();
        if (token.length == 0 || lexer.type != TOKEN_INT)
            return Fail("expected an integer for %s, got \"%s\"", what, CStr(token));
        out = ParseInt32(token.data);
        return true;
    }
};

bool PatchReader::Fail(const char* format, ...)
{
    if (!error.set) {
        va_list args;
        va_start(args, format);
        std::vsnprintf(error.text, sizeof error.text, format, args);
        va_end(args);
        error.set = true;
    }
    return false;
}

bool IsValidSize(int32_t n) { return n >= PATCH_MIN_SIZE && n <= PATCH_MAX_SIZE && n % 2 == 1; }

// One parenthesised group: the column g of the grid, H points from the
// first row to the last.
bool ReadGroup(PatchReader& reader, MapPatch& patch, int32_t g)
{
    const int32_t w = patch.width, h = patch.height;
    for (int32_t k = 0; k < h; ++k) {
        if (!reader.Next())
            return false;
        if (TextEquals(reader.Token(), ")"))
            return reader.Fail("too few points: group %d has %d of %d", g + 1, k, h);
        if (!TextEquals(reader.Token(), "("))
            return reader.Fail("expected ( before point %d of group %d, got \"%s\"", k + 1, g + 1,
                               CStr(reader.Token()));
        float v[5];
        static const char* const kNames[5] = {"x", "y", "z", "s", "t"};
        for (int i = 0; i < 5; ++i)
            if (!reader.ReadNumber(v[i], kNames[i]))
                return false;
        if (!reader.Expect(")", "after a point"))
            return false;
        PatchPoint& point = patch.points.items[k * w + g];
        point.position = MakeVec4(v[0], v[1], v[2], 1.0f);
        point.s = v[3];
        point.t = v[4];
    }
    if (!reader.Next())
        return false;
    if (TextEquals(reader.Token(), "("))
        return reader.Fail("too many points: group %d has more than %d", g + 1, h);
    if (!TextEquals(reader.Token(), ")"))
        return reader.Fail("expected ) after group %d, got \"%s\"", g + 1, CStr(reader.Token()));
    return true;
}

bool ReadBlock(PatchReader& reader, MapPatch& patch, CString& textureName)
{
    if (!reader.Expect("{", "after patchDef2"))
        return false;
    if (!reader.Next())
        return false;
    const CString& name = reader.Token();
    if (name.length == 0 || TextEquals(name, "(") || TextEquals(name, "{") || TextEquals(name, "}"))
        return reader.Fail("missing texture name");
    // The map text is never rewritten behind the lexer: a view will do.
    textureName = MakeView(name.data, name.length, name.capacity);

    int32_t w = 0, h = 0;
    float ignored;
    if (!reader.Expect("(", "before the patch size") || !reader.ReadSize(w, "the width") ||
        !reader.ReadSize(h, "the height") || !reader.ReadNumber(ignored, "the third header value") ||
        !reader.ReadNumber(ignored, "the fourth header value") ||
        !reader.ReadNumber(ignored, "the fifth header value") || !reader.Expect(")", "after the patch size"))
        return false;
    if (!IsValidSize(w) || !IsValidSize(h))
        return reader.Fail("size %dx%d is not odd from %d to %d", w, h, PATCH_MIN_SIZE, PATCH_MAX_SIZE);
    patch.width = w;
    patch.height = h;
    patch.points.ReserveExactly(w * h);
    patch.points.count = w * h;

    if (!reader.Expect("(", "before the points"))
        return false;
    for (int32_t g = 0; g < w; ++g) {
        if (!reader.Next())
            return false;
        if (TextEquals(reader.Token(), ")"))
            return reader.Fail("too few points: %d of %d groups", g, w);
        if (!TextEquals(reader.Token(), "("))
            return reader.Fail("expected ( before group %d, got \"%s\"", g + 1, CStr(reader.Token()));
        if (!ReadGroup(reader, patch, g))
            return false;
    }
    if (!reader.Next())
        return false;
    if (TextEquals(reader.Token(), "("))
        return reader.Fail("too many points: more than %d groups", w);
    if (!TextEquals(reader.Token(), ")"))
        return reader.Fail("expected ) after the points, got \"%s\"", CStr(reader.Token()));
    return reader.Expect("}", "after the points") && reader.Expect("}", "to end the patch");
}

}  // namespace

PatchParseResult ParsePatch(Context& ctx, MapStore& map, MapPatch& patch, int32_t blockLine)
{
    Lexer& lexer = map.lexer;
    lexer.NextToken();  // the keyword, pushed back by the caller's peek

    PatchReader reader(lexer);
    CString textureName{false};
    if (ReadBlock(reader, patch, textureName)) {
        // A patch has no flags of its own: it shares the record of a wall
        // with the same texture and no side flags. The engine collides
        // with it through that record, so it keeps the shader's contents.
        Texture texture;
        texture.name = MakeView(textureName.data, textureName.length, textureName.capacity);
        DescribeTexture(map, 0, 0, texture);
        patch.textureIndex = FindOrAddSizedTexture(map, texture);
        return PATCH_PARSED;
    }
    if (reader.cutOff)
        return PATCH_CUT_OFF;

    ctx.log.Print(LOG_CONSOLE_AND_FILE, "ParsePatch: line %d, %s; patch skipped.", blockLine, reader.error.text);
    // The rest of the block goes as an unsupported block's does: through
    // the braces that close it.
    for (int32_t b = reader.bracesRead; b < 2; ++b)
        lexer.ReadUntil('}');
    return PATCH_SKIPPED;
}

void WidenByPatch(const MapPatch& patch, Vec4& mins, Vec4& maxs)
{
    for (const PatchPoint& point : patch.points) {
        mins = Min(mins, point.position);
        maxs = Max(maxs, point.position);
    }
}
