// The game's files as its engine sees them: each game folder's .pk3 zip
// archives, in name order, then the loose files under the folder, and a
// later folder over an earlier one. A name found in several places is read
// from the last of them, as the engine would load it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/context.h"

struct ZipArchiveCloser {
    void operator()(void* archive) const;
};

struct GameFileSource {
    std::string path;  // the archive, or the game folder for loose files
    // The open archive (a libzip handle), kept open for the reads to come;
    // null for a folder.
    std::unique_ptr<void, ZipArchiveCloser> archive;
};

// Where one name lives: a source and, for an archive, the entry's index.
struct GameFileEntry {
    int32_t source = -1;
    int64_t entry = -1;
    std::string name;  // as stored, forward slashes
};

struct GameFiles {
    std::vector<GameFileSource> sources;
    // Keyed by the lower-case name: the engine finds files whatever their case.
    std::unordered_map<std::string, GameFileEntry> entries;
};

// Adds one game folder: its *.pk3 in name order, then its loose files.
// An archive that cannot be read is named and left out; false only when
// `folder` is no folder at all (logged).
bool AddGameFolder(Context& ctx, GameFiles& files, const std::string& folder);
// Adds the entries of one zip archive held at `path`; false (and nothing
// added) when it is no readable zip archive, with the reason in `why`.
bool AddGameArchive(GameFiles& files, const std::string& path, std::string& why);
// The bytes of the file at `path` (forward slashes, any case); false when
// no source has it or it cannot be read.
bool ReadGameFile(const GameFiles& files, const std::string& path, std::vector<uint8_t>& bytes);
// Names (as stored) of the files directly in `folder` (e.g. "scripts")
// whose names end in `extension` (e.g. ".shader"), in the order the
// engine would read them: by source, then by name.
std::vector<std::string> ListGameFiles(const GameFiles& files, const std::string& folder,
                                       const std::string& extension);
// The game folder a map in "GAME/maps/NAME.map" belongs to, when GAME holds
// .pk3 files or a scripts folder; empty otherwise.
std::string DefaultGameFolder(const std::string& mapPath);
