#include "platform/readonlyfile.h"

#include <algorithm>
#include <cerrno>

#if defined(Q_OS_UNIX)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#endif

#if defined(Q_OS_UNIX)

struct ReadOnlyFile::Handle
{
    int descriptor = -1;
};

std::shared_ptr<ReadOnlyFile> ReadOnlyFile::open(const QByteArray& path, PathFacts* facts)
{
    // A look first, so that a named pipe or a device is not even opened
    // (opening some devices does something); the open cannot wait all the
    // same, and what it opened is looked at again.
    *facts = inspectPath(path);
    if (facts->kind != PathKind::Regular)
        return nullptr;
    // For a regular file, O_NONBLOCK changes nothing.
    const int descriptor = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat info;
    if (descriptor < 0 || ::fstat(descriptor, &info) != 0) {
        *facts = PathFacts();
        facts->error = errno;
        if (descriptor >= 0)
            ::close(descriptor);
        return nullptr;
    }
    facts->kind = S_ISREG(info.st_mode) ? PathKind::Regular : S_ISDIR(info.st_mode) ? PathKind::Folder : PathKind::Special;
    facts->size = info.st_size;
    facts->device = quint64(info.st_dev);
    facts->inode = quint64(info.st_ino);
    if (facts->kind != PathKind::Regular) {
        ::close(descriptor);
        return nullptr;
    }
    auto handle = std::make_unique<Handle>();
    handle->descriptor = descriptor;
    return std::shared_ptr<ReadOnlyFile>(new ReadOnlyFile(std::move(handle), *facts));
}

ReadOnlyFile::~ReadOnlyFile()
{
    ::close(handle->descriptor);
}

int64_t ReadOnlyFile::read(int64_t offset, uint8_t* buffer, int64_t size)
{
    for (;;) {
        const ssize_t got = ::pread(handle->descriptor, buffer, size_t(size), off_t(offset));
        if (got >= 0)
            return int64_t(got);
        if (errno != EINTR)
            return -int64_t(errno);
    }
}

int64_t ReadOnlyFile::size() const
{
    struct stat info;
    if (::fstat(handle->descriptor, &info) != 0)
        return -int64_t(errno);
    return int64_t(info.st_size);
}

#else

struct ReadOnlyFile::Handle
{
    QFile file;
    QMutex mutex; // a read is a seek and a read
};

std::shared_ptr<ReadOnlyFile> ReadOnlyFile::open(const QByteArray& path, PathFacts* facts)
{
    *facts = inspectPath(path);
    if (facts->kind != PathKind::Regular)
        return nullptr;
    auto handle = std::make_unique<Handle>();
    handle->file.setFileName(QFile::decodeName(path));
    if (!handle->file.open(QIODevice::ReadOnly)) {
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
    QMutexLocker locker(&handle->mutex);
    if (!handle->file.seek(offset))
        return offset >= handle->file.size() ? 0 : -int64_t(EIO);
    const qint64 got = handle->file.read(reinterpret_cast<char*>(buffer), size);
    return got < 0 ? -int64_t(EIO) : int64_t(got);
}

int64_t ReadOnlyFile::size() const
{
    return handle->file.size();
}

#endif

ReadOnlyFile::ReadOnlyFile(std::unique_ptr<Handle> handle, const PathFacts& facts)
    : handle(std::move(handle))
    , facts(facts)
{
}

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
