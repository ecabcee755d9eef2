#include "platform/readonlyfile.h"

#include "platform/paths_posix.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

struct ReadOnlyFile::Handle
{
    int descriptor = -1;
};

ReadOnlyFile::ReadOnlyFile(std::unique_ptr<Handle> handle, const PathFacts& facts)
    : handle(std::move(handle))
    , facts(facts)
{
}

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
    const bool throughLink = facts->throughLink;
    *facts = factsOfStatus(info);
    facts->throughLink = throughLink;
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
