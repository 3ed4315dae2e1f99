// The .map grammar at the level of entities and blocks, the hashed
// key/value pairs of an entity, vector values and the entity lump text.
#pragma once

#include <cstdint>

#include "common/context.h"
#include "orvalt/map/mapstore.h"

// True when the file was read, holds an entity and has no syntax error.
bool ParseMap(Context& ctx, const CString& fileName, MapStore& map);
// Parses the text already in map.text (the part of ParseMap after the
// load), for callers that hold the text in memory. False, after the
// parser's "FILE:LINE: error: ..." and "Compilation failed...", for a
// syntax error (a block not closed where the next one begins, a malformed
// number in a side, a patch or a numeric key, the text ending inside an
// entity) and for a map without entities.
bool ParseLoadedMap(Context& ctx, MapStore& map);

enum class EntityParse {
    Complete,  // an entity was read through its closing "}"
    EndOfMap,  // the input ended where an entity could begin
    Failed,    // a syntax error, already logged
};
// The next entity from the map's lexer into `entity`.
EntityParse ParseMapEntity(Context& ctx, MapStore& map, MapEntity& entity);

void SetKeyValue(MapEntity& entity, const CString& key, const CString& value);
// The value of `key`, or nullptr.
const CString* GetKeyValue(const MapEntity& entity, const char* key);
// Number of floats read, 0 to 3.
int32_t ParseVector(const CString& value, float out[3]);
void WriteEntityText(CString& target, const MapEntity& entity);
