/*
 * Merges many archives and folders into one table from lower-cased names to places in a list of
 * sources, then reads bytes through that table. Adding a source appends it to the list and writes
 * its names over equal ones already there, so the order of the add calls is the order of priority.
 * Entries refer to sources by position, so a source must not be moved or removed once its names
 * are in. Lookups lower-case the wanted name the same way, then either read from an archive that
 * is still open or open the loose file.
 */
#include "orvalt/map/gamefiles.h"

#include <zip.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "common/log.h"

namespace fs = std::filesystem;

namespace {

// Game files worth reading (scripts, image headers) are far smaller; a
// larger entry is damaged or hostile and is not unpacked into memory.
constexpr uint64_t MAX_GAME_FILE_SIZE = 256u << 20;

std::string Lower(std::string text)
{
    // The cast to unsigned char matters: tolower is undefined for the negative values a plain char
    // can hold for bytes above 127.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool EndsWith(const std::string& text, const std::string& tail)
{
    // The size test must come first: with a tail longer than the text, the unsigned subtraction
    // would wrap to a huge offset.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

zip_t* ArchiveOf(const GameFileSource& source) { return static_cast<zip_t*>(source.archive.get()); }

// Loose files under `folder`, by their names relative to it; the walk
// does not follow links into other folders, so a link cycle cannot trap it.
void AddLooseFiles(GameFiles& files, const std::string& folder)
{
    const int32_t source = static_cast<int32_t>(files.sources.size());
    files.sources.push_back(GameFileSource{folder, nullptr});
    std::error_code ec;
    std::vector<std::string> names;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (!it->is_regular_file(typeError))
            continue;
        names.push_back(fs::relative(it->path(), folder, typeError).generic_string());
    }
    // Names that differ only in case share one key, so the sort settles which one stays whatever
    // order the folder was walked in: "Foo.tga" sorts before "foo.tga", and the latter wins.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names)
        files.entries[Lower(name)] = GameFileEntry{source, -1, name};
}

}  // namespace

void ZipArchiveCloser::operator()(void* archive) const
{
    if (archive)
        zip_discard(static_cast<zip_t*>(archive));
}

bool AddGameArchive(GameFiles& files, const std::string& path, std::string& why)
{
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
    if (!archive) {
        // zip_open gives only a number. The text made from it belongs to `reason`, so it is copied
        // into `why` before zip_error_fini frees it.
        zip_error_t reason;
        zip_error_init_with_code(&reason, error);
        why = zip_error_strerror(&reason);
        zip_error_fini(&reason);
        return false;
    }
    const int32_t source = static_cast<int32_t>(files.sources.size());
    files.sources.push_back(GameFileSource{path, std::unique_ptr<void, ZipArchiveCloser>(archive)});
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
        if (!name || !*name || EndsWith(name, "/"))
            continue;
        files.entries[Lower(name)] = GameFileEntry{source, i, name};
    }
    return true;
}

bool AddGameFolder(Context& ctx, GameFiles& files, const std::string& folder)
{
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        ctx.log.Print(LOG_CONSOLE_AND_FILE, "Game folder %s is not a folder.", folder.c_str());
        return false;
    }
    std::vector<std::string> archives;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (it->is_regular_file(typeError) && Lower(it->path().extension().string()) == ".pk3")
            archives.push_back(it->path().string());
    }
    // Order is by plain characters, not by number: "pak10.pk3" comes before "pak2.pk3", so a name
    // in both is read from pak2.
    std::sort(archives.begin(), archives.end());
    for (const std::string& archive : archives) {
        std::string why;
        if (!AddGameArchive(files, archive, why))
            ctx.log.Print(LOG_CONSOLE_AND_FILE, "Game archive %s is left out: %s.", archive.c_str(), why.c_str());
    }
    AddLooseFiles(files, folder);
    return true;
}

bool ReadGameFile(const GameFiles& files, const std::string& path, std::vector<uint8_t>& bytes)
{
    bytes.clear();
    const auto found = files.entries.find(Lower(path));
    if (found == files.entries.end())
        return false;
    const GameFileEntry& entry = found->second;
    const GameFileSource& source = files.sources[static_cast<size_t>(entry.source)];
    if (!source.archive) {
        // The stored spelling is opened, not the lower-case key, which would miss the file on a
        // case-sensitive file system.
        std::ifstream in(fs::path(source.path) / entry.name, std::ios::binary);
        if (!in)
            return false;
        std::error_code ec;
        const uintmax_t size = fs::file_size(fs::path(source.path) / entry.name, ec);
        if (ec || size > MAX_GAME_FILE_SIZE)
            return false;
        bytes.resize(static_cast<size_t>(size));
        in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
        return static_cast<uintmax_t>(in.gcount()) == size;
    }

    zip_t* archive = ArchiveOf(source);
    zip_stat_t stat;
    zip_stat_init(&stat);
    const zip_uint64_t index = static_cast<zip_uint64_t>(entry.entry);
    if (zip_stat_index(archive, index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE) ||
        stat.size > MAX_GAME_FILE_SIZE)
        return false;
    zip_file_t* file = zip_fopen_index(archive, index, 0);
    if (!file)
        return false;
    bytes.resize(static_cast<size_t>(stat.size));
    zip_uint64_t done = 0;
    bool ok = true;
    // One zip_fread may return less than was asked for. Zero before the stated size means the data
    // ended early, and a negative value is a read error.
    while (done < stat.size) {
        const zip_int64_t got = zip_fread(file, bytes.data() + done, stat.size - done);
        if (got <= 0) {
            ok = false;
            break;
        }
        done += static_cast<zip_uint64_t>(got);
    }
    // A stored size that disagrees with the data is a damaged archive.
    char extra;
    // Only 0 is good here: 1 means data runs on past the stated size, and a negative value is an
    // error met at the end, such as a checksum mismatch.
    if (ok && zip_fread(file, &extra, 1) != 0)
        ok = false;
    zip_fclose(file);
    if (!ok)
        bytes.clear();
    return ok;
}

std::vector<std::string> ListGameFiles(const GameFiles& files, const std::string& folder,
                                       const std::string& extension)
{
    // The slash keeps "scripts2/a.shader" out of a listing of "scripts".
    const std::string prefix = Lower(folder) + "/";
    const std::string tail = Lower(extension);
    std::vector<std::pair<int32_t, std::string>> found;
    for (const auto& [key, entry] : files.entries) {
        if (key.compare(0, prefix.size(), prefix) != 0 || !EndsWith(key, tail))
            continue;
        if (key.find('/', prefix.size()) != std::string::npos)
            continue;
        found.emplace_back(entry.source, entry.name);
    }
    // The table has no order of its own. A name held by sources 0 and 2 has one entry, so it is
    // listed once, among those of source 2.
    std::sort(found.begin(), found.end());
    std::vector<std::string> names;
    names.reserve(found.size());
    for (auto& item : found)
        names.push_back(std::move(item.second));
    return names;
}

std::string DefaultGameFolder(const std::string& mapPath)
{
    std::error_code ec;
    // Made absolute first, so that a bare "x.map" given from inside the maps folder still has
    // parent folders to look at.
    const fs::path map = fs::absolute(mapPath, ec);
    if (ec)
        return {};
    const fs::path mapsFolder = map.parent_path();
    if (Lower(mapsFolder.filename().string()) != "maps")
        return {};
    const fs::path game = mapsFolder.parent_path();
    if (fs::is_directory(game / "scripts", ec))
        return game.string();
    // An error left in `ec` by the scripts test does not end this loop, since the iterator's
    // constructor sets `ec` anew.
    for (fs::directory_iterator it(game, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (it->is_regular_file(typeError) && Lower(it->path().extension().string()) == ".pk3")
            return game.string();
    }
    return {};
}
