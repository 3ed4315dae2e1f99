// Brush entities that turn (doors, platforms) turn about the centre of
// their origin brush: the entity takes that centre as its "origin" and its
// geometry is held relative to it, as the engine places the model there.
#pragma once

#include "common/context.h"
#include "orvalt/map/mapstore.h"

// For every brush entity after the world with a brush of origin contents:
// the first such brush's centre becomes the entity's "origin" key, every
// origin brush is dropped, and the other brushes and patches are moved by
// minus that centre (their textures stay where they were on the model).
void ApplyOriginBrushes(Context& ctx, MapStore& map);
