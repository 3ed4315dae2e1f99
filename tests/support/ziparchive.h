// Zip archives made in a test, as a game packs its data into .pk3 files.
#pragma once

#include <string>
#include <utility>
#include <vector>

// Writes `files` (name, bytes) into a new zip archive at `path`, each
// entry compressed; false when libzip refuses.
bool WriteZipArchive(const std::string& path, const std::vector<std::pair<std::string, std::string>>& files);
