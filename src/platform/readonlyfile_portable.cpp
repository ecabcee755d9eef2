/*
 * Implements the open file on QFile, whose single read position is shared by all readers. A mutex
 * in the handle therefore keeps the seek and the read of one call together.
 */
#include "platform/readonlyfile.h"

#include <QFile>
#include <QMutex>
#include <QMutexLocker>

#include <cerrno>

struct ReadOnlyFile::Handle
{
    QFile file;
    QMutex mutex; // a read is a seek and a read
};

ReadOnlyFile::ReadOnlyFile(std::unique_ptr<Handle> handle, const PathFacts& facts)
    : handle(std::move(handle))
    , facts(facts)
{
}

std::shared_ptr<ReadOnlyFile> ReadOnlyFile::open(const QByteArray& path, PathFacts* facts)
{
    *facts = inspectPath(path);
    if (facts->kind != PathKind::Regular)
        return nullptr;
    auto handle = std::make_unique<Handle>();
    handle->file.setFileName(QFile::decodeName(path));
    if (!handle->file.open(QIODevice::ReadOnly)) {
        // QFile tells a kind of error and no errno, so the failure is mapped to one of two values.
        const bool denied = handle->file.error() == QFileDevice::PermissionsError;
        *facts = PathFacts();
        facts->error = denied ? EACCES : ENOENT;
        return nullptr;
    }
    return std::shared_ptr<ReadOnlyFile>(new ReadOnlyFile(std::move(handle), *facts));
}

ReadOnlyFile::~ReadOnlyFile() = default;

int64_t ReadOnlyFile::read(int64_t offset, uint8_t* buffer, int64_t size)
{
    // Without the lock, another thread's seek could come between and this read would return bytes
    // from the wrong offset.
    QMutexLocker locker(&handle->mutex);
    // A failed seek at or past the end counts as the end of the file, as read() promises.
    if (!handle->file.seek(offset))
        return offset >= handle->file.size() ? 0 : -int64_t(EIO);
    const qint64 got = handle->file.read(reinterpret_cast<char*>(buffer), size);
    return got < 0 ? -int64_t(EIO) : int64_t(got);
}

int64_t ReadOnlyFile::size() const
{
    return handle->file.size();
}
