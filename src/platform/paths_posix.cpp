/*
 * Answers what is at a path, and makes folders or removes files, with POSIX calls on the path's
 * own bytes. An inspection begins with a look that does not follow a link; a second one through
 * stat() is made only when the first finds a link and the caller wants it followed. Folder making
 * inspects its result at the end, because an existing name is not proof of a folder.
 */
#include "platform/paths_posix.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

PathFacts factsOfStatus(const struct stat& status)
{
    PathFacts facts;
    if (S_ISLNK(status.st_mode))
        facts.kind = PathKind::Link;
    else if (S_ISDIR(status.st_mode))
        facts.kind = PathKind::Folder;
    else
        facts.kind = S_ISREG(status.st_mode) ? PathKind::Regular : PathKind::Special;
    facts.size = status.st_size;
    // Widened before multiplying, so that a 32-bit time_t cannot overflow: 1 s and 5 ns give
    // 1000000005.
    facts.modifiedNs = qint64(status.st_mtim.tv_sec) * 1000000000 + qint64(status.st_mtim.tv_nsec);
    facts.device = quint64(status.st_dev);
    facts.inode = quint64(status.st_ino);
    return facts;
}

PathFacts inspectPathAt(int folderFd, const char* name)
{
    struct stat status;
    if (::fstatat(folderFd, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        PathFacts facts;
        // Plain absence is error 0; other failures, ENOTDIR among them, keep their errno.
        facts.error = errno == ENOENT ? 0 : errno;
        return facts;
    }
    return factsOfStatus(status);
}

PathFacts inspectPath(const QByteArray& path, FollowLinks follow)
{
    PathFacts facts = inspectPathAt(AT_FDCWD, path.constData());
    if (facts.kind != PathKind::Link || follow == FollowLinks::No)
        return facts;
    struct stat status;
    if (::stat(path.constData(), &status) != 0) {
        // Drops the link's own size, time and inode, which must not pass for those of a target.
        facts = PathFacts();
        facts.throughLink = true;
        if (errno == ELOOP)
            facts.kind = PathKind::LinkLoop;
        else if (errno == ENOENT || errno == ENOTDIR)
            facts.kind = PathKind::LinkToNothing;
        else
            facts.error = errno;
        return facts;
    }
    facts = factsOfStatus(status);
    facts.throughLink = true;
    return facts;
}

QByteArray canonicalPath(const QByteArray& path)
{
    // Given a null buffer, realpath() allocates the result, which has to be freed here.
    char* resolved = ::realpath(path.constData(), nullptr);
    if (!resolved)
        return QByteArray();
    const QByteArray result(resolved);
    std::free(resolved);
    return result;
}

bool makeFolders(const QByteArray& path, QString* why)
{
    if (path.isEmpty()) {
        if (why)
            *why = fileErrorText(ENOENT);
        return false;
    }
    for (int end = path.indexOf('/', 1); ; end = path.indexOf('/', end + 1)) {
        const QByteArray part = end < 0 ? path : path.left(end);
        // EEXIST also comes back for a file; a later mkdir() below it or the final inspection
        // catches that.
        if (::mkdir(part.constData(), 0777) != 0 && errno != EEXIST) {
            if (why)
                *why = folderNotMadeReason(path, errno);
            return false;
        }
        if (end < 0)
            break;
    }
    if (inspectPath(path).kind == PathKind::Folder)
        return true;
    if (why)
        *why = folderNotMadeReason(path, 0);
    return false;
}

bool removeFile(const QByteArray& path)
{
    return ::unlink(path.constData()) == 0;
}

QByteArray currentFolder()
{
    QByteArray buffer(4096, '\0');
    // ERANGE means the buffer is too short, so it doubles, from 4096 to 8192 and on.
    while (!::getcwd(buffer.data(), size_t(buffer.size()))) {
        if (errno != ERANGE)
            return QFile::encodeName(QDir::currentPath());
        buffer.resize(buffer.size() * 2);
    }
    return QByteArray(buffer.constData());
}
