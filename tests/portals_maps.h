// Small map texts and an in-process compile for the portal tests: parse a
// map in a temporary folder and run the world stages on it.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "common/context.h"
#include "common/cstring.h"
#include "orvalt/bsp/bspbuilder.h"
#include "orvalt/map/mapparser.h"
#include "orvalt/portals/flood.h"
#include "orvalt/portals/portalbuilder.h"
#include "orvalt/portals/visiblefaces.h"
#include "tests/map_parsedmap.h"
#include "tests/support/logcapture.h"
#include "tests/support/testutil.h"

// An axis-aligned box brush; every side's normal points into the box.
inline std::string BoxBrush(float x0, float y0, float z0, float x1, float y1, float z1, const char* texture = "base/wall")
{
    const float s[6][9] = {
        {x0, y0, z0, x0, y1, z0, x0, y0, z1}, {x1, y0, z0, x1, y0, z1, x1, y1, z0},
        {x0, y0, z0, x0, y0, z1, x1, y0, z0}, {x0, y1, z0, x1, y1, z0, x0, y1, z1},
        {x0, y0, z0, x1, y0, z0, x0, y1, z0}, {x0, y0, z1, x0, y1, z1, x1, y0, z1},
    };
    std::string text = "{\n";
    char line[256];
    for (const auto& p : s) {
        snprintf(line, sizeof line, "( %g %g %g ) ( %g %g %g ) ( %g %g %g ) %s 0 0 0 1 1 0 0\n", p[0], p[1], p[2], p[3],
                 p[4], p[5], p[6], p[7], p[8], texture);
        text += line;
    }
    return text + "}\n";
}

// The six 16-unit walls sealing the box (x0, y0, z0)-(x1, y1, z1).
inline std::string SealedBox(float x0, float y0, float z0, float x1, float y1, float z1)
{
    const float t = 16;
    return BoxBrush(x0 - t, y0 - t, z0 - t, x1 + t, y1 + t, z0) + BoxBrush(x0 - t, y0 - t, z1, x1 + t, y1 + t, z1 + t) +
           BoxBrush(x0 - t, y0 - t, z0, x0, y1 + t, z1) + BoxBrush(x1, y0 - t, z0, x1 + t, y1 + t, z1) +
           BoxBrush(x0, y0 - t, z0, x1, y0, z1) + BoxBrush(x0, y1, z0, x1, y1 + t, z1);
}

// A world of the given brushes, then one entity per origin value.
inline std::string WorldWithOrigins(const std::string& brushes, const std::vector<std::string>& origins)
{
    std::string text = "{\n\"classname\" \"worldspawn\"\n" + brushes + "}\n";
    for (const std::string& origin : origins)
        text += "{\n\"classname\" \"info_player_start\"\n\"origin\" \"" + origin + "\"\n}\n";
    return text;
}

// Every leaf of a tree, front subtree first.
struct LeafCollector : IBSPTreeVisitor {
    std::vector<_CBSPLeafNode*> leafs;
    void VisitSplit(_CBSPSplitNode*) override {}
    void LeaveSplit(_CBSPSplitNode*) override {}
    void VisitLeaf(_CBSPLeafNode* leaf) override { leafs.push_back(leaf); }
};

inline std::vector<_CBSPLeafNode*> CollectLeafs(_CBSPTree& tree)
{
    LeafCollector collector;
    tree.Accept(collector);
    return collector.leafs;
}

// The built tree the flood, leak and visible-face tests start from: parse,
// build, portals, opaque leafs and the flood, the first pass up to the
// leak test, with what those stages logged.
struct FloodedMap {
    ParsedMap parsed;
    CBSPBuilder builder;
    CPortalBuilder portals;
    std::string log;

    bool Run(const std::string& text)
    {
        LogCapture capture(parsed.ctx.log);
        if (!parsed.Parse(text) || !BuildTree(parsed.ctx, builder, parsed.tree))
            return false;
        BuildPortals(parsed.ctx, portals, parsed.tree);
        MarkOpaqueLeafs(parsed.ctx, parsed.tree);
        FloodFromOrigins(parsed.ctx, portals);
        log = capture.text;
        return true;
    }
    std::string ReachableLine() const
    {
        for (const std::string& line : Lines(log))
            if (line.find("reachable leafs.") != std::string::npos)
                return line;
        return "";
    }
    std::vector<int32_t> LeafNumbers()
    {
        std::vector<int32_t> numbers;
        for (const _CBSPLeafNode* leaf : CollectLeafs(parsed.tree))
            numbers.push_back(leaf->leafNumber);
        return numbers;
    }
};
