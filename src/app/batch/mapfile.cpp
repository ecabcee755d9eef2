/*
 * Writes a file so that its target path holds either what was there before or the complete new
 * bytes, and tells whether a path is taken. On Unix the path stays raw bytes throughout and errno
 * values travel up through the helpers to become one error text; elsewhere QSaveFile does the work
 * on a decoded path.
 */
#include "app/batch/mapfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstring>

#if defined(Q_OS_UNIX)
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

bool fileExists(const QByteArray& nativePath)
{
#if defined(Q_OS_UNIX)
    struct stat info;
    return ::lstat(nativePath.constData(), &info) == 0;
#else
    const QFileInfo info(QFile::decodeName(nativePath));
    return info.exists() || info.isSymLink();
#endif
}

#if defined(Q_OS_UNIX)

namespace {

// mkdir -p on bytes; 0 or the errno value.
int makeFolders(const QByteArray& folder)
{
    struct stat info;
    if (folder.isEmpty() || ::stat(folder.constData(), &info) == 0)
        return 0;
    // Parents come first: with only /a there, /a/b/c goes down to /a, then makes /a/b and /a/b/c.
    const int slash = folder.lastIndexOf('/');
    if (slash > 0) {
        if (const int error = makeFolders(folder.left(slash)); error != 0)
            return error;
    }
    // EEXIST counts as success, since another process may make the folder between the stat and
    // this call.
    return ::mkdir(folder.constData(), 0777) == 0 || errno == EEXIST ? 0 : errno;
}

// Writes all of it; 0 or the errno value.
int writeAll(int fd, const QByteArray& bytes)
{
    qint64 written = 0;
    while (written < bytes.size()) {
        const ssize_t result = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (result < 0 && errno == EINTR)
            continue;
        // A write that takes nothing sets no errno and would loop for ever, so it is told as a
        // full disk.
        if (result <= 0)
            return result < 0 ? errno : ENOSPC;
        written += result;
    }
    return 0;
}

} // namespace

bool writeMapFile(const QByteArray& nativePath, const QByteArray& bytes, QString* error)
{
    auto fail = [error](int errorNumber) {
        if (error)
            *error = fileErrorText(errorNumber);
        return false;
    };
    const int slash = nativePath.lastIndexOf('/');
    if (const int made = makeFolders(nativePath.left(slash > 0 ? slash : 0)); made != 0)
        return fail(made);
    // Beside the target, so that the rename below stays on one file system and replaces the target
    // in one step.
    QByteArray temporary = nativePath + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        return fail(errno);
    // mkstemp makes the file for its owner alone; a map is an ordinary file.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    int result = ::fchmod(fd, 0666 & ~mask) == 0 ? writeAll(fd, bytes) : errno;
    // close can be the first to report a failed write; an earlier error is kept.
    if (::close(fd) != 0 && result == 0)
        result = errno;
    if (result == 0 && ::rename(temporary.constData(), nativePath.constData()) != 0)
        result = errno;
    if (result != 0) {
        ::unlink(temporary.constData());
        return fail(result);
    }
    return true;
}

#else

bool writeMapFile(const QByteArray& nativePath, const QByteArray& bytes, QString* error)
{
    const QString path = QFile::decodeName(nativePath);
    QSaveFile file(path);
    if (!QDir().mkpath(QFileInfo(path).absolutePath()) || !file.open(QIODevice::WriteOnly)
        || file.write(bytes) != bytes.size() || !file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

#endif
