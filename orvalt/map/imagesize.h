// The size a texture's image has in the game, from the image file's
// header alone: texture coordinates count in whole images, so a texture
// of 128 x 128 repeats twice as often over a wall as one of 256 x 256.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "orvalt/map/mapstore.h"
#include "orvalt/map/shadertable.h"

struct ImageSize {
    int32_t width = 256;
    int32_t height = 256;
};

// Width and height from an image file's header (TGA, JPEG, PNG and the
// other formats the image library reads); false for bytes that are no
// image it knows.
bool ReadImageSize(const uint8_t* bytes, size_t length, ImageSize& size);
// The image the engine shows for the shader of that name ("textures/..."):
// the shader's first stage map, else its editor image, else the image of
// the shader's own name. Each is looked for as written, then as .tga and
// .jpg, as the engine does. False, and 256 x 256, when none is found.
bool FindTextureImageSize(const GameData& game, const std::string& shaderName, ImageSize& size);
// FindOrAddTexture, giving a texture new to the map's table the size of
// its image when the map has game data.
int32_t FindOrAddSizedTexture(MapStore& map, const Texture& texture);
