#pragma once

#include "video/videofailure.h"

#include <QtGlobal>

#include <cstdint>
#include <memory>

// A regular file open for reading, the video input's one use of the
// operating system. Opening never waits: what is not a regular file (a
// named pipe that would wait for a writer, a device, a folder) is refused,
// also when it is put at the path between the look and the open. Reads
// name their offset, so that several readings can share one open file.
class InputFile
{
public:
    // The regular file at path (the file system's own bytes; links are
    // followed), or null with *failure set.
    static std::shared_ptr<InputFile> open(const char* path, VideoFailure* failure);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Up to size bytes from offset on into buffer: their count, 0 at the
    // end of the file, or a negated errno value.
    int64_t read(int64_t offset, uint8_t* buffer, int64_t size);
    // The file's size now, or a negated errno value.
    int64_t size() const;
    // True when both are the same file (not only the same name).
    bool isSameFile(const InputFile& other) const;

private:
    struct Handle;
    explicit InputFile(std::unique_ptr<Handle> handle);

    std::unique_ptr<Handle> handle;
};
