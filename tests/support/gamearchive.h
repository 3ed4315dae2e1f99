// Game data made in a test: images written by the image library's own
// writers, and .pk3 zip archives holding them, as a game ships them.
#pragma once

#include <string>
#include <vector>

struct ArchiveFile {
    std::string name;  // forward slashes, e.g. "textures/test/wall.tga"
    std::string bytes;
};

// Writes a zip archive of `files` at `path` (replacing any file there);
// false when libzip refuses.
bool WriteZipArchive(const std::string& path, const std::vector<ArchiveFile>& files);

// Whole image files of width x height grey pixels.
std::string TgaImage(int width, int height);  // run-length encoded, as the game's are
std::string JpegImage(int width, int height);
std::string PngImage(int width, int height);
