/*
 * Reads a stretch of a file into memory, opening and closing it within the one call: through a
 * descriptor on Unix, where the path's bytes reach the system unconverted, and through QFile
 * elsewhere, which needs them decoded to text first.
 */
#include "platform/filecontent.h"

#include <QFile>

#include <algorithm>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

#ifdef Q_OS_UNIX

std::optional<QByteArray> readFileBytes(const QByteArray& nativePath, qint64 offset, qint64 length)
{
    const int fd = ::open(nativePath.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    QByteArray bytes;
    char buffer[65536];
    bool ok = true;
    while (length < 0 || bytes.size() < length) {
        const qint64 wanted = length < 0 ? qint64(sizeof buffer) : std::min<qint64>(sizeof buffer, length - bytes.size());
        // The position is worked out from what has been gathered, so after a short or interrupted
        // read the next turn goes on exactly where the bytes end.
        const ssize_t got = ::pread(fd, buffer, size_t(wanted), off_t(offset + bytes.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            ok = false;
        // 0 is the end of the file and leaves ok true: a file shorter than asked gives what it
        // has.
        if (got <= 0)
            break;
        bytes.append(buffer, int(got));
    }
    ::close(fd);
    return ok ? std::optional<QByteArray>(bytes) : std::nullopt;
}

#else

std::optional<QByteArray> readFileBytes(const QByteArray& nativePath, qint64 offset, qint64 length)
{
    QFile file(QFile::decodeName(nativePath));
    if (!file.open(QIODevice::ReadOnly) || !file.seek(offset))
        return std::nullopt;
    return length < 0 ? file.readAll() : file.read(length);
}

#endif
