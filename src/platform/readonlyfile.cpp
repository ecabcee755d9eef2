#include "platform/readonlyfile.h"

#include <algorithm>

// What is the same on every system; the handle (made, read and closed) is
// in readonlyfile_posix.cpp and readonlyfile_portable.cpp.

bool ReadOnlyFile::isSameFile(const ReadOnlyFile& other) const
{
    return facts.sameFileAs(other.facts);
}

std::optional<QByteArray> readFileBytes(const QByteArray& path, qint64 offset, qint64 length)
{
    PathFacts facts;
    const std::shared_ptr<ReadOnlyFile> file = ReadOnlyFile::open(path, &facts);
    if (!file)
        return std::nullopt;
    QByteArray bytes;
    uint8_t buffer[65536];
    while (length < 0 || bytes.size() < length) {
        const int64_t wanted = length < 0 ? int64_t(sizeof buffer) : std::min<int64_t>(sizeof buffer, length - bytes.size());
        const int64_t got = file->read(offset + bytes.size(), buffer, wanted);
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        bytes.append(reinterpret_cast<const char*>(buffer), int(got));
    }
    return bytes;
}
