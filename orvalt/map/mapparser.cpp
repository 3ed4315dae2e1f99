#include "orvalt/map/mapparser.h"

#include <cassert>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "common/log.h"
#include "orvalt/map/brushside.h"

bool ParseMap(Context& ctx, const CString& fileName, MapStore& map)
{
    map.fileName = &fileName;
    if (!LoadTextFile(ctx.log, fileName.data, map.text))
        return false;
    if (map.text.length == 0) {
        ctx.log.Print(LOG_CONSOLE_AND_FILE, "File %s is empty.", CStr(fileName));
        return false;
    }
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
    map.lexer.Start(ctx.log, map.text.data);
    EntityParse result;
    do {
        map.entities.Append(MapEntity());
        result = ParseMapEntity(ctx, map, map.entities.Last());
    } while (result == EntityParse::Complete);
    // The last slot holds nothing worth keeping; it is emptied so the
    // storage goes now rather than with the array.
    map.entities.count -= 1;
    map.entities.items[map.entities.count] = MapEntity();
    MoveGroupsToWorld(map);
    if (result == EntityParse::Failed) {
        // Compiling what came before would replace the last good output
        // with a map that silently lost its later entities.
        ctx.log.Print(LOG_CONSOLE_AND_FILE, "Compilation failed...");
        return false;
    }
    return true;
}

// The lexer's empty token at the end of the text. An empty quoted string
// is an empty token too, but one whose closing character was zeroed; only
// a lone quote as the text's last byte has none, and nothing follows it.
static bool AtEndOfInput(const Lexer& lexer) { return lexer.token.length == 0 && lexer.zeroedClose < 0; }

static void ReportEndInsideEntity(Context& ctx)
{
    ctx.log.Print(LOG_CONSOLE_AND_FILE, "ParseMapEntity: Unexpected end of file inside entity.");
}

EntityParse ParseMapEntity(Context& ctx, MapStore& map, MapEntity& entity)
{
    Lexer& lexer = map.lexer;

    // Only the end of the input ends the map; anything else where an
    // entity must start, an empty quoted string too, is a syntax error.
    const CString& first = lexer.NextToken();
    if (AtEndOfInput(lexer))
        return EntityParse::EndOfMap;
    if (!TextEquals(first, "{")) {
        ctx.log.Print(LOG_CONSOLE_AND_FILE, "ParseMapEntity: Expected {, but got %s\n", CStr(first));
        return EntityParse::Failed;
    }

    for (;;) {
        const CString& token = lexer.NextToken();
        // An entity cut off by the end of the file may have lost its last
        // brushes or the rest of its keys: not a map to compile.
        if (AtEndOfInput(lexer)) {
            ReportEndInsideEntity(ctx);
            return EntityParse::Failed;
        }
        if (TextEquals(token, "}"))
            return EntityParse::Complete;

        if (TextEquals(token, "{")) {
            // The brace's line as editors show it, for the block's messages.
            const int32_t blockLine = lexer.TokenLine();
            const CString& peeked = lexer.PeekToken();
            if (TextEquals(peeked, "(")) {
                entity.brushes.Append(MapBrush());
                if (ParseBrush(ctx, map, entity.brushes.Last()) == 0) {
                    // Every side was degenerate: nothing of it may reach
                    // the compilation.
                    entity.brushes.count -= 1;
                    entity.brushes.items[entity.brushes.count] = MapBrush();
                }
                lexer.ReadUntil('}');
                continue;
            }
            if (TextEquals(peeked, "patchDef2")) {
                entity.patches.Append(MapPatch());
                const PatchParseResult result = ParsePatch(ctx, map, entity.patches.Last(), blockLine);
                if (result != PATCH_PARSED) {
                    entity.patches.count -= 1;
                    entity.patches.items[entity.patches.count] = MapPatch();
                }
                if (result == PATCH_CUT_OFF) {
                    ReportEndInsideEntity(ctx);
                    return EntityParse::Failed;
                }
                continue;
            }
            int32_t line = lexer.line;
            lexer.ReadUntil('}');
            ctx.log.Print(LOG_CONSOLE_AND_FILE, "ParseMapEntity: line %d, skipping unsupported entity:\n%s\n", line,
                      CStr(lexer.token));
            lexer.ReadUntil('}');
            continue;
        }

        // The token is a view into the map text, which the lexer never
        // rewrites behind it; the lexer's own token slot is reused though.
        CString key = MakeView(token.data, token.length, token.capacity);
        const CString& value = lexer.NextToken();
        if (AtEndOfInput(lexer)) {
            ReportEndInsideEntity(ctx);
            return EntityParse::Failed;
        }
        SetKeyValue(entity, key, value);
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
