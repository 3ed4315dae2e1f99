// Image files made in a test by the image library's own writers, for game
// data whose textures have sizes of their own.
#pragma once

#include <string>

// Whole image files of width x height grey pixels.
std::string TgaImage(int width, int height);  // run-length encoded, as the game's are
std::string JpegImage(int width, int height);
std::string PngImage(int width, int height);
