/*
 * Produces test inputs: zip archives on disk, and plain grey images encoded in memory. The three
 * image functions share one pattern, passing the same kind of pixel buffer to an stb writer that
 * hands its output to a callback.
 */
#include "gamearchive.h"

#include <stb_image_write.h>
#include <zip.h>

namespace {

// Appends, because stb may deliver one image in several calls; context is the string being filled.
void AppendBytes(void* context, void* data, int size)
{
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<size_t>(size));
}

std::vector<unsigned char> GreyPixels(int width, int height)
{
    return std::vector<unsigned char>(static_cast<size_t>(width) * static_cast<size_t>(height) * 3u, 128);
}

}  // namespace

bool WriteZipArchive(const std::string& path, const std::vector<ArchiveFile>& files)
{
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive)
        return false;
    // The sources point into `files`, which outlives zip_close.
    for (const ArchiveFile& file : files) {
        // The final 0 tells libzip not to free the buffer, which still belongs to files.
        zip_source_t* source = zip_source_buffer(archive, file.bytes.data(), file.bytes.size(), 0);
        if (!source || zip_file_add(archive, file.name.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) < 0) {
            // The archive takes over a source only when the add succeeds, so after a failure it
            // must be freed here.
            if (source)
                zip_source_free(source);
            zip_discard(archive);
            return false;
        }
    }
    // The archive is written at this point, so write errors surface here.
    return zip_close(archive) == 0;
}

std::string TgaImage(int width, int height)
{
    std::string bytes;
    const std::vector<unsigned char> pixels = GreyPixels(width, height);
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
    // The last argument is the row stride in bytes, three per pixel without padding.
    stbi_write_png_to_func(AppendBytes, &bytes, width, height, 3, pixels.data(), width * 3);
    return bytes;
}
