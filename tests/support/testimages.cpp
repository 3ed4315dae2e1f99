/*
 * Encodes a uniform grey RGB picture as TGA, JPEG or PNG without touching the disk: the stb
 * writers hand their output to AppendBytes, which gathers it in the string passed as context.
 */
#include "testimages.h"

#include <stb_image_write.h>

#include <vector>

namespace {

// May be called several times for one image, so it appends and never replaces.
void AppendBytes(void* context, void* data, int size)
{
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<size_t>(size));
}

std::vector<unsigned char> GreyPixels(int width, int height)
{
    return std::vector<unsigned char>(static_cast<size_t>(width) * static_cast<size_t>(height) * 3u, 128);
}

}  // namespace

std::string TgaImage(int width, int height)
{
    std::string bytes;
    const std::vector<unsigned char> pixels = GreyPixels(width, height);
    // This is a global of the library and stays set afterwards.
    stbi_write_tga_with_rle = 1;
    stbi_write_tga_to_func(AppendBytes, &bytes, width, height, 3, pixels.data());
    return bytes;
}

std::string JpegImage(int width, int height)
{
    std::string bytes;
    const std::vector<unsigned char> pixels = GreyPixels(width, height);
    stbi_write_jpg_to_func(AppendBytes, &bytes, width, height, 3, pixels.data(), 90);
    return bytes;
}

std::string PngImage(int width, int height)
{
    std::string bytes;
    const std::vector<unsigned char> pixels = GreyPixels(width, height);
    // The last argument is the row stride; rows are packed without padding.
    stbi_write_png_to_func(AppendBytes, &bytes, width, height, 3, pixels.data(), width * 3);
    return bytes;
}
