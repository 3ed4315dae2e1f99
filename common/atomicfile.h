// An output file that replaces its target only when it is complete: it is
// written as a temporary in the target's own folder, flushed to the disk
// with fsync and renamed over the target. Until then, and after any
// failure, the target is exactly what it was; a failed file leaves no
// temporary behind. Where the file system allows it the temporary has no
// name until the commit, so that a run killed before it leaves nothing.
//
// An output path that is a symbolic link is followed to its final target,
// which is written and replaced in its own folder: the link stays a link.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

struct AtomicFile {
    std::string target;     // the file that gets replaced: the path, links followed
    std::string temporary;  // the named temporary beside it, empty when none exists
    int unnamed = -1;       // the temporary while it has no name, or -1
    FILE* stream = nullptr; // open from OpenAtomicFile to FinishAtomicFile
    std::unique_ptr<char[]> buffer;  // the stream's, kept until the stream is closed
    bool failed = false;    // a write, seek, flush or sync went wrong
    int error = 0;          // errno of the first thing that went wrong, 0 while none did

    AtomicFile() = default;
    // An uncommitted temporary goes with the object.
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;
    AtomicFile(AtomicFile&& other) noexcept;
    AtomicFile& operator=(AtomicFile&& other) noexcept;
};

// Creates the temporary for `path`. It gets the permissions of the
// existing target, or those a plain create would give. False (nothing
// created) when the folder does not take a new file.
bool OpenAtomicFile(AtomicFile& file, const char* path);

// Writes at the current position. A failure is remembered: every later
// call fails and so does FinishAtomicFile.
bool WriteAtomicFile(AtomicFile& file, const void* data, size_t size);
// Moves the position to `offset` from the start.
bool SeekAtomicFile(AtomicFile& file, int64_t offset);

// Flushes, syncs and closes the temporary. False when anything failed on
// the way; the temporary is removed then. The target is not touched yet.
bool FinishAtomicFile(AtomicFile& file);

// True when the file is written, synced and closed, waiting for its
// commit.
bool IsFinishedAtomicFile(const AtomicFile& file);

// Renames a finished temporary over the target. False, with the temporary
// removed and the target untouched, when the rename fails.
bool CommitAtomicFile(AtomicFile& file);

// Commits several finished files as one: either every target is replaced,
// or every target is left as it was (an earlier file that was already
// renamed is put back). Returns -1 when all were replaced; otherwise the
// index of the first file that was not finished or could not be renamed,
// with every temporary removed.
int CommitAtomicFiles(AtomicFile* const* files, int count);

// Removes the temporary, if any; the target stays as it was.
void DiscardAtomicFile(AtomicFile& file);

// The final target of `path`: each symbolic link on the way replaced by
// what it names (relative links resolved against their own folder). A
// path that does not exist, or a chain too long to follow, ends the walk
// where it stands.
std::string FollowLinks(const char* path);
