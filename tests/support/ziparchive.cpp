/*
 * Packs name and content pairs into a new zip file, and on failure to add an entry gives up the
 * whole archive.
 */
#include "ziparchive.h"

#include <zip.h>

bool WriteZipArchive(const std::string& path, const std::vector<std::pair<std::string, std::string>>& files)
{
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive)
        return false;
    for (const auto& [name, bytes] : files) {
        // The source copies nothing: the bytes must live until zip_close.
        zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
        // A successful zip_file_add hands the source to the archive; after a failure it must be
        // freed here.
        if (!source || zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) < 0) {
            if (source)
                zip_source_free(source);
            zip_discard(archive);
            return false;
        }
    }
    // libzip writes the file only at this point.
    return zip_close(archive) == 0;
}
