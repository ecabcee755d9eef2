// Preloaded (LD_PRELOAD) into a program under test to give one file a bad
// spot: reads of the file named by STIRGRAM_READ_FAULT_PATH deliver its bytes
// up to STIRGRAM_READ_FAULT_OFFSET and fail with EIO from there on, as a disk
// with an unreadable sector does. Every other file reads as usual.

#include "testsupport/preloadopen.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>

namespace {

std::atomic<int> faultyFd{-1};

void beforeOpen(const char*) {}

void afterOpen(const char* path, int fd)
{
    const char* faulty = getenv("STIRGRAM_READ_FAULT_PATH");
    if (fd >= 0 && faulty && path && strcmp(path, faulty) == 0)
        faultyFd.store(fd);
}

} // namespace

extern "C" {

int close(int fd)
{
    int expected = fd;
    faultyFd.compare_exchange_strong(expected, -1);
    static const auto real = preload::next<int (*)(int)>("close");
    return real(fd);
}

// False, with errno set, when a read of count bytes at offset at of fd
// fails; otherwise *count is what may be read.
bool mayRead(int fd, off_t at, size_t* count)
{
    if (fd < 0 || fd != faultyFd.load())
        return true;
    const char* offsetText = getenv("STIRGRAM_READ_FAULT_OFFSET");
    const off_t fault = offsetText ? off_t(strtoll(offsetText, nullptr, 10)) : 0;
    if (at >= fault) {
        errno = EIO;
        return false;
    }
    if (at + off_t(*count) > fault)
        *count = size_t(fault - at);
    return true;
}

ssize_t read(int fd, void* buffer, size_t count)
{
    static const auto real = preload::next<ssize_t (*)(int, void*, size_t)>("read");
    if (fd >= 0 && fd == faultyFd.load() && !mayRead(fd, lseek(fd, 0, SEEK_CUR), &count))
        return -1;
    return real(fd, buffer, count);
}

ssize_t pread(int fd, void* buffer, size_t count, off_t offset)
{
    static const auto real = preload::next<ssize_t (*)(int, void*, size_t, off_t)>("pread");
    if (!mayRead(fd, offset, &count))
        return -1;
    return real(fd, buffer, count, offset);
}

ssize_t pread64(int fd, void* buffer, size_t count, off_t offset)
{
    static const auto real = preload::next<ssize_t (*)(int, void*, size_t, off_t)>("pread64");
    if (!mayRead(fd, offset, &count))
        return -1;
    return real(fd, buffer, count, offset);
}

} // extern "C"
