#include "orvalt/map/imagesize.h"

#include <stb_image.h>

#include <climits>
#include <vector>

#include "orvalt/map/gamefiles.h"

namespace {

// The name without its extension; an extension's dot comes after the
// last folder separator.
std::string WithoutExtension(const std::string& name, bool& hadExtension)
{
    const size_t dot = name.rfind('.');
    const size_t slash = name.rfind('/');
    hadExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return hadExtension ? name.substr(0, dot) : name;
}

bool ReadGameImageSize(const GameData& game, const std::string& path, std::vector<uint8_t>& bytes, ImageSize& size)
{
    return ReadGameFile(game.files, path, bytes) && ReadImageSize(bytes.data(), bytes.size(), size);
}

// The engine loads an image named with any extension from the .tga or
// the .jpg of the same name when the file as named is missing.
bool FindImage(const GameData& game, const std::string& name, std::vector<uint8_t>& bytes, ImageSize& size)
{
    if (name.empty())
        return false;
    bool hadExtension = false;
    const std::string base = WithoutExtension(name, hadExtension);
    if (hadExtension && ReadGameImageSize(game, name, bytes, size))
        return true;
    return ReadGameImageSize(game, base + ".tga", bytes, size) || ReadGameImageSize(game, base + ".jpg", bytes, size);
}

}  // namespace

bool ReadImageSize(const uint8_t* bytes, size_t length, ImageSize& size)
{
    if (!bytes || length == 0 || length > static_cast<size_t>(INT_MAX))
        return false;
    int width = 0, height = 0, components = 0;
    if (!stbi_info_from_memory(bytes, static_cast<int>(length), &width, &height, &components))
        return false;
    if (width <= 0 || height <= 0)
        return false;
    size.width = width;
    size.height = height;
    return true;
}

bool FindTextureImageSize(const GameData& game, const std::string& shaderName, ImageSize& size)
{
    std::vector<uint8_t> bytes;
    ImageSize found;
    const ShaderInfo* shader = FindShader(game.shaders, shaderName);
    const bool ok = (shader && (FindImage(game, shader->firstStageMap, bytes, found) ||
                                FindImage(game, shader->editorImage, bytes, found))) ||
                    FindImage(game, shaderName, bytes, found);
    size = ok ? found : ImageSize{};
    return ok;
}

int32_t FindOrAddSizedTexture(MapStore& map, const Texture& texture)
{
    const int32_t before = map.textures.textures.count;
    const int32_t index = FindOrAddTexture(map.textures, texture);
    // Only a new record is sized: the name's image is read once per record.
    if (map.game && map.textures.textures.count != before) {
        ImageSize size;
        FindTextureImageSize(*map.game, ShaderNameOf(texture.name.data, texture.name.length), size);
        Texture& added = map.textures.textures[index];
        added.width = size.width;
        added.height = size.height;
    }
    return index;
}
