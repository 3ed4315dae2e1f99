// The one parsed-map fixture of the tests: a map text written to a real
// file in a temporary folder and parsed into a store, with a tree for the
// stages that build one. Made from a text, it keeps every console line
// the parse logged.
#pragma once

#include <string>

#include "common/context.h"
#include "common/cstring.h"
#include "orvalt/bsp/bspnode.h"
#include "orvalt/map/mapparser.h"
#include "orvalt/map/mapstore.h"
#include "support/logcapture.h"
#include "support/testutil.h"

// Members die tree first, then the store, then its file name.
struct ParsedMap {
    Context ctx;
    TempDir dir;
    CString fileName;
    MapStore map;  // after `fileName`: the store keeps a pointer to it
    _CBSPTree tree;
    bool ok = false;
    std::string log;  // what the parse logged, when made from a text

    ParsedMap() = default;
    explicit ParsedMap(const std::string& text)
    {
        LogCapture capture(ctx.log);
        ok = Parse(text);
        log = capture.text;
    }

    // Writes `text` to `name` in the temporary folder and parses it.
    bool Parse(const std::string& text, const std::string& name = "test.map")
    {
        const std::string path = dir.File(name);
        if (!WriteFile(path, text))
            return false;
        fileName = MakeOwningCopy(path.c_str());
        tree.mapStore = &map;
        return ParseMap(ctx, fileName, map);
    }
    // Parses a copy of a map from examples/.
    bool ParseExample(const std::string& name)
    {
        std::string text;
        return ReadFile(std::string(EXAMPLES_DIR) + "/" + name, text) && Parse(text, name);
    }
    std::string PortalFilePath() const
    {
        std::string path = CStr(fileName);
        return path.substr(0, path.rfind('.')) + ".prt";
    }

    // "FILE:LINE: ", the start of a parse message about `line`.
    std::string At(int line) const { return std::string(CStr(fileName)) + ":" + std::to_string(line) + ": "; }

    const MapEntity& Entity(int32_t i) const { return map.entities[i]; }
    std::string Value(int32_t entity, const char* key) const
    {
        const CString* v = GetKeyValue(map.entities[entity], key);
        return v ? std::string(CStr(*v)) : std::string("<none>");
    }
};

inline std::string Text(const CString& s) { return std::string(s.data ? s.data : "", s.data ? s.length : 0); }
