// A map text parsed through a real file, with every console line the
// parse logged.
#pragma once

#include <string>

#include "common/context.h"
#include "orvalt/map/mapparser.h"
#include "orvalt/map/mapstore.h"
#include "support/logcapture.h"
#include "support/testutil.h"

struct ParsedMap {
    Context ctx;
    TempDir dir;
    CString name;
    MapStore map;  // after `name`: the store keeps a pointer to it
    bool ok = false;
    std::string log;

    explicit ParsedMap(const std::string& text)
    {
        std::string path = dir.File("test.map");
        WriteFile(path, text);
        name = MakeOwningCopy(path.c_str());
        LogCapture capture(ctx.log);
        ok = ParseMap(ctx, name, map);
        log = capture.text;
    }

    const MapEntity& Entity(int32_t i) const { return map.entities[i]; }
    std::string Value(int32_t entity, const char* key) const
    {
        const CString* v = GetKeyValue(map.entities[entity], key);
        return v ? std::string(CStr(*v)) : std::string("<none>");
    }
};

inline std::string Text(const CString& s) { return std::string(s.data ? s.data : "", s.data ? s.length : 0); }
