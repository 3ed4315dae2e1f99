#include "orvalt/map/mapparser.h"

#include <cassert>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "common/log.h"
#include "orvalt/map/brushside.h"

bool ParseMap(Context& ctx, const CString& fileName, MapStore& map)
{
    map.fileName = &fileName;
    if (!LoadTextFile(ctx.log, fileName.data, map.text))
        return false;
    return ParseLoadedMap(ctx, map);
}

static bool IsFuncGroup(const MapEntity& entity)
{
    const CString* classname = GetKeyValue(entity, "classname");
    if (!classname)
        return false;
    static const char kName[] = "func_group";
    if (classname->length != static_cast<int32_t>(sizeof kName - 1))
        return false;
    for (int32_t i = 0; i < classname->length; ++i)
        if (std::tolower(static_cast<unsigned char>(classname->data[i])) != kName[i])
            return false;
    return true;
}

// A func_group only groups things in the editor: its brushes and patches
// are the world's, after the world's own, in entity order. The entity keeps
// its pairs and, left empty, becomes no model.
static void MoveGroupsToWorld(MapStore& map)
{
    if (map.entities.count == 0)
        return;
    for (int32_t e = 1; e < map.entities.count; ++e) {
        MapEntity& entity = map.entities[e];
        if ((entity.brushes.count == 0 && entity.patches.count == 0) || !IsFuncGroup(entity))
            continue;
        MapEntity& world = map.entities[0];
        for (MapBrush& brush : entity.brushes)
            world.brushes.Append(std::move(brush));
        entity.brushes.Release();
        for (MapPatch& patch : entity.patches)
            world.patches.Append(std::move(patch));
        entity.patches.Release();
    }
}

bool ParseLoadedMap(Context& ctx, MapStore& map)
{
    map.lexer.Start(ctx.log, map.text.data, map.fileName ? CStr(*map.fileName) : "");
    EntityParse result;
    do {
        map.entities.Append(MapEntity());
        result = ParseMapEntity(ctx, map, map.entities.Last());
    } while (result == EntityParse::Complete);
    // An unclosed comment ends the text early: what it hid is lost.
    if (map.lexer.failed)
        result = EntityParse::Failed;
    // The last slot holds nothing worth keeping; it is emptied so the
    // storage goes now rather than with the array.
    map.entities.count -= 1;
    map.entities.items[map.entities.count] = MapEntity();
    MoveGroupsToWorld(map);
    if (result != EntityParse::Failed && map.entities.count == 0)
        map.lexer.Error(map.lexer.lastLine, "the map has no entities");
    if (map.lexer.failed) {
        // Compiling what came before would replace the last good output
        // with a map that silently lost its later entities.
        ctx.log.Print(LOG_CONSOLE_AND_FILE, "Compilation failed...");
        return false;
    }
    return true;
}

namespace {

// The keys whose values this toolchain reads as numbers, and how many
// numbers each holds.
struct NumericKey {
    const char* key;
    int32_t numbers;
};
const NumericKey kNumericKeys[] = {
    {"origin", 3}, {"angles", 3}, {"angle", 1}, {"modelscale", 1}, {"modelscale_vec", 3},
};

// A value such as "64 6x4 24" would read as a wrong place, not as an error.
void CheckNumericKey(Lexer& lexer, const CString& key, const CString& value, int32_t line)
{
    for (const NumericKey& numeric : kNumericKeys) {
        if (!TextEquals(key, numeric.key))
            continue;
        int32_t count = 0;
        bool wellFormed = true;
        const char* text = value.data ? value.data : "";
        for (int32_t i = 0; i < value.length;) {
            if (text[i] == ' ' || text[i] == '\t') {
                ++i;
                continue;
            }
            int32_t end = i;
            while (end < value.length && text[end] != ' ' && text[end] != '\t')
                ++end;
            wellFormed = wellFormed && IsDecimalNumber(text + i, end - i, false) &&
                         std::isfinite(NarrowToFloat(std::atof(std::string(text + i, end - i).c_str())));
            ++count;
            i = end;
        }
        if (!wellFormed || count != numeric.numbers) {
            if (numeric.numbers == 1)
                lexer.Error(line, "the \"%s\" key needs a number, got \"%s\"", numeric.key, CStr(value));
            else
                lexer.Error(line, "the \"%s\" key needs %d numbers, got \"%s\"", numeric.key,
                            static_cast<int>(numeric.numbers), CStr(value));
        }
        return;
    }
}

// Reads through an unsupported block (its name is the pushed-back token)
// to the brace that closes it, however deep its own blocks go. False
// after the error when the text ends first.
bool SkipUnsupportedBlock(Lexer& lexer, int32_t blockLine)
{
    int32_t depth = 1;
    while (depth > 0) {
        const CString& token = lexer.NextToken();
        if (lexer.AtEnd()) {
            lexer.Error(lexer.lastLine, "end of file inside the block that begins at line %d", static_cast<int>(blockLine));
            return false;
        }
        if (lexer.type == TOKEN_STRING)
            continue;
        if (TextEquals(token, "{"))
            ++depth;
        else if (TextEquals(token, "}"))
            --depth;
    }
    return true;
}

// After the sides of a brush only its "}" may come.
bool CloseBrush(Lexer& lexer, int32_t blockLine)
{
    const CString& token = lexer.NextToken();
    if (lexer.AtEnd()) {
        lexer.Error(lexer.lastLine, "end of file inside the brush that begins at line %d", static_cast<int>(blockLine));
        return false;
    }
    if (TextEquals(token, "}"))
        return true;
    if (TextEquals(token, "{"))
        lexer.Error(lexer.TokenLine(), "the brush that begins at line %d is not closed before this {",
                    static_cast<int>(blockLine));
    else
        lexer.Error(lexer.TokenLine(), "expected a side or } in the brush that begins at line %d, got \"%s\"",
                    static_cast<int>(blockLine), CStr(token));
    return false;
}

}  // namespace

EntityParse ParseMapEntity(Context& ctx, MapStore& map, MapEntity& entity)
{
    Lexer& lexer = map.lexer;

    // Only the end of the input ends the map; anything else where an
    // entity must start, an empty quoted string too, is a syntax error.
    const CString& first = lexer.NextToken();
    if (lexer.AtEnd())
        return lexer.failed ? EntityParse::Failed : EntityParse::EndOfMap;
    if (!TextEquals(first, "{")) {
        lexer.Error(lexer.TokenLine(), "expected { to begin an entity, got \"%s\"", CStr(first));
        return EntityParse::Failed;
    }
    const int32_t entityLine = lexer.TokenLine();

    for (;;) {
        const CString& token = lexer.NextToken();
        // An entity cut off by the end of the file may have lost its last
        // brushes or the rest of its keys: not a map to compile.
        if (lexer.AtEnd()) {
            if (!lexer.failed)
                lexer.Error(lexer.lastLine, "end of file inside the entity that begins at line %d",
                            static_cast<int>(entityLine));
            return EntityParse::Failed;
        }
        if (TextEquals(token, "}"))
            return EntityParse::Complete;

        if (TextEquals(token, "{")) {
            // The brace's line as editors show it, for the block's messages.
            const int32_t blockLine = lexer.TokenLine();
            const CString& peeked = lexer.PeekToken();
            if (lexer.AtEnd()) {
                lexer.NextToken();
                continue;  // reported as the end inside the entity
            }
            if (TextEquals(peeked, "(")) {
                entity.brushes.Append(MapBrush());
                const int32_t sides = ParseBrush(ctx, map, entity.brushes.Last());
                if (lexer.failed || !CloseBrush(lexer, blockLine))
                    return EntityParse::Failed;
                if (sides == 0) {
                    // Every side was degenerate: nothing of it may reach
                    // the compilation.
                    entity.brushes.count -= 1;
                    entity.brushes.items[entity.brushes.count] = MapBrush();
                }
                continue;
            }
            if (TextEquals(peeked, "patchDef2")) {
                entity.patches.Append(MapPatch());
                const PatchParseResult result = ParsePatch(ctx, map, entity.patches.Last(), blockLine);
                if (result != PATCH_PARSED) {
                    entity.patches.count -= 1;
                    entity.patches.items[entity.patches.count] = MapPatch();
                }
                if (result == PATCH_CUT_OFF)
                    lexer.Error(lexer.lastLine, "end of file inside the patch that begins at line %d",
                                static_cast<int>(blockLine));
                if (lexer.failed)
                    return EntityParse::Failed;
                continue;
            }
            // A key where a block's first word must stand: the next entity
            // begins inside this one.
            if (lexer.type == TOKEN_STRING) {
                lexer.Error(blockLine, "the entity that begins at line %d is not closed before this {",
                            static_cast<int>(entityLine));
                return EntityParse::Failed;
            }
            if (TextEquals(peeked, "{") || TextEquals(peeked, "}")) {
                lexer.Error(blockLine, "stray {: a brush, a patch or a named block must follow it, not %s",
                            CStr(peeked));
                return EntityParse::Failed;
            }
            const std::string name = CStr(peeked);
            if (!SkipUnsupportedBlock(lexer, blockLine))
                return EntityParse::Failed;
            lexer.Warning(blockLine, "unsupported block %s skipped", name.c_str());
            continue;
        }
        if (TextEquals(token, "(") && lexer.type != TOKEN_STRING) {
            lexer.Error(lexer.TokenLine(), "brush side outside a brush: a { is missing before it");
            return EntityParse::Failed;
        }

        // The token is a view into the map text, which the lexer never
        // rewrites behind it; the lexer's own token slot is reused though.
        CString key = MakeView(token.data, token.length, token.capacity);
        const CString& value = lexer.NextToken();
        if (lexer.AtEnd()) {
            if (!lexer.failed)
                lexer.Error(lexer.lastLine, "end of file inside the entity that begins at line %d",
                            static_cast<int>(entityLine));
            return EntityParse::Failed;
        }
        const int32_t valueLine = lexer.TokenLine();
        if (lexer.type != TOKEN_STRING && (TextEquals(value, "{") || TextEquals(value, "}"))) {
            lexer.Error(valueLine, "the key \"%s\" has no value", CStr(key));
            return EntityParse::Failed;
        }
        SetKeyValue(entity, key, value);
        CheckNumericKey(lexer, key, value, valueLine);
        if (lexer.failed)
            return EntityParse::Failed;
    }
}

void SetKeyValue(MapEntity& entity, const CString& key, const CString& value)
{
    const uint32_t hash = TextKey(key);
    for (int32_t i = HashFirst(entity.pairIndex, hash); i >= 0; i = HashNext(entity.pairIndex, i)) {
        KeyValue& pair = entity.pairs[i];
        if (TextEquals(pair.key, key)) {
            if (!TextEquals(pair.value, value))
                pair.value = MakeOwningCopy(value);
            return;
        }
    }
    KeyValue pair;
    pair.key = MakeOwningCopy(key);
    pair.value = MakeOwningCopy(value);
    entity.pairs.Append(std::move(pair));
    HashAdd(entity.pairIndex, hash);
    assert(entity.pairIndex.keys.count == entity.pairs.count);
}

const CString* GetKeyValue(const MapEntity& entity, const char* key)
{
    const char* text = key ? key : "";
    const uint32_t hash = static_cast<uint32_t>(TextHash(text, static_cast<int32_t>(std::strlen(text))));
    for (int32_t i = HashFirst(entity.pairIndex, hash); i >= 0; i = HashNext(entity.pairIndex, i))
        if (TextEquals(entity.pairs[i].key, text))
            return &entity.pairs[i].value;
    return nullptr;
}

int32_t ParseVector(const CString& value, float out[3])
{
    const char* text = value.data;
    if (!text || text[0] == 0 || text[0] == '\n')
        return 0;
    int32_t count = 0;
    int32_t i = 0;
    while (i < value.length) {
        out[count] = NarrowToFloat(std::atof(text + i));
        if (++count == 3)
            return 3;
        while (i < value.length && text[i] != ' ' && text[i] != '\t' && text[i] != '\n' && text[i] != 0)
            ++i;
        ++i;
    }
    return count;
}

void WriteEntityText(CString& target, const MapEntity& entity)
{
    Append(target, "{\n");
    for (const KeyValue& pair : entity.pairs) {
        Append(target, "\"");
        Append(target, pair.key);
        Append(target, "\" \"");
        Append(target, pair.value);
        Append(target, "\"\n");
    }
    Append(target, "}\n");
}
