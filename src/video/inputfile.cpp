/*
 * Opens a regular file and reads it at given offsets, in two implementations: system calls on a
 * descriptor under Unix, a QFile elsewhere. In both, open() checks the path, opens it and fills a
 * Handle, which the InputFile then owns for its lifetime. The Handle also keeps what isSameFile()
 * compares, so that comparison does not touch the file system. Failures of open() become a
 * VideoFailure, those of read() a negated errno value.
 */
#include "video/inputfile.h"

#include <cerrno>

#if defined(Q_OS_UNIX)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QString>
#endif

#if defined(Q_OS_UNIX)

// The device and inode come from the opened descriptor, not from the first look at the path, so
// they name the file that is really read.
struct InputFile::Handle
{
    int descriptor = -1;
    dev_t device = 0;
    ino_t inode = 0;
};

std::shared_ptr<InputFile> InputFile::open(const char* path, VideoFailure* failure)
{
    // A look first, so that a named pipe or a device is not even opened
    // (opening some devices does something); the open cannot wait all the
    // same, and what it opened is looked at again.
    struct stat info;
    if (::stat(path, &info) != 0) {
        *failure = videoFailureOfErrno(errno, VideoFailure::NotFound);
        return nullptr;
    }
    // This stat follows links, so a link to a regular file passes and one to a folder does not.
    if (!S_ISREG(info.st_mode)) {
        *failure = VideoFailure::NotRegularFile;
        return nullptr;
    }
    if (info.st_size == 0) {
        *failure = VideoFailure::EmptyFile;
        return nullptr;
    }
    // For a regular file, O_NONBLOCK changes nothing.
    const int descriptor = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) {
        *failure = videoFailureOfErrno(errno, VideoFailure::NotFound);
        return nullptr;
    }
    const bool looked = ::fstat(descriptor, &info) == 0;
    // Saved here because close() below may change errno before it is turned into a failure.
    const int lookError = errno;
    if (!looked || !S_ISREG(info.st_mode) || info.st_size == 0) {
        ::close(descriptor);
        *failure = !looked                 ? videoFailureOfErrno(lookError, VideoFailure::ReadError)
            : !S_ISREG(info.st_mode) ? VideoFailure::NotRegularFile
                                     : VideoFailure::EmptyFile;
        return nullptr;
    }
    auto handle = std::make_unique<Handle>();
    handle->descriptor = descriptor;
    handle->device = info.st_dev;
    handle->inode = info.st_ino;
    *failure = VideoFailure::None;
    // The constructor is private, out of reach of std::make_shared. From here on the destructor
    // closes the descriptor.
    return std::shared_ptr<InputFile>(new InputFile(std::move(handle)));
}

InputFile::~InputFile()
{
    ::close(handle->descriptor);
}

int64_t InputFile::read(int64_t offset, uint8_t* buffer, int64_t size)
{
    for (;;) {
        // pread() takes its offset with the call and leaves the descriptor's own position alone,
        // so readings that share this file need no lock. It may give fewer bytes than asked for
        // before the end; only 0 means the end.
        const ssize_t got = ::pread(handle->descriptor, buffer, size_t(size), off_t(offset));
        if (got >= 0)
            return int64_t(got);
        // A signal that interrupts the read before it got any data is no error, so the read is
        // tried again.
        if (errno != EINTR)
            return -int64_t(errno);
    }
}

int64_t InputFile::size() const
{
    struct stat info;
    if (::fstat(handle->descriptor, &info) != 0)
        return -int64_t(errno);
    return int64_t(info.st_size);
}

bool InputFile::isSameFile(const InputFile& other) const
{
    // Inode numbers are unique only within one device, so both must match.
    return handle->device == other.handle->device && handle->inode == other.handle->inode;
}

#else

struct InputFile::Handle
{
    QFile file;
    QString canonicalPath;
    QMutex mutex; // a read is a seek and a read
};

std::shared_ptr<InputFile> InputFile::open(const char* path, VideoFailure* failure)
{
    // The first check that fails names the failure, so the order matters: a missing file is
    // reported as NotFound, not as something that is no regular file.
    const QFileInfo info(QString::fromUtf8(path));
    *failure = !info.exists() ? VideoFailure::NotFound
        : !info.isFile()      ? VideoFailure::NotRegularFile
        : !info.isReadable()  ? VideoFailure::PermissionDenied
        : info.size() == 0    ? VideoFailure::EmptyFile
                              : VideoFailure::None;
    if (*failure != VideoFailure::None)
        return nullptr;
    auto handle = std::make_unique<Handle>();
    handle->file.setFileName(info.filePath());
    handle->canonicalPath = info.canonicalFilePath();
    if (!handle->file.open(QIODevice::ReadOnly)) {
        *failure = handle->file.error() == QFileDevice::PermissionsError ? VideoFailure::PermissionDenied
                                                                          : VideoFailure::NotFound;
        return nullptr;
    }
    return std::shared_ptr<InputFile>(new InputFile(std::move(handle)));
}

InputFile::~InputFile() = default;

int64_t InputFile::read(int64_t offset, uint8_t* buffer, int64_t size)
{
    QMutexLocker locker(&handle->mutex);
    // A failed seek at or past the end counts as the end of the file: offset 5000 in a file of
    // 4096 bytes gives 0, as pread() would. Other failures all become EIO, as QFile gives no errno
    // value.
    if (!handle->file.seek(offset))
        return offset >= handle->file.size() ? 0 : -int64_t(EIO);
    const qint64 got = handle->file.read(reinterpret_cast<char*>(buffer), size);
    return got < 0 ? -int64_t(EIO) : int64_t(got);
}

int64_t InputFile::size() const
{
    return handle->file.size();
}

bool InputFile::isSameFile(const InputFile& other) const
{
    return handle->canonicalPath == other.handle->canonicalPath;
}

#endif

InputFile::InputFile(std::unique_ptr<Handle> handle)
    : handle(std::move(handle))
{
}
