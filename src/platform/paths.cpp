#include "platform/paths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#if defined(Q_OS_UNIX)
#include <sys/stat.h>
#include <unistd.h>
#endif

QString fileErrorText(int errorNumber)
{
    switch (errorNumber) {
    case ENOENT: return QStringLiteral("no such file or folder");
    case EACCES:
    case EPERM: return QStringLiteral("permission denied");
    case EMFILE:
    case ENFILE: return QStringLiteral("too many open files");
    case ENOMEM: return QStringLiteral("out of memory");
    case ENOSPC: return QStringLiteral("disk full");
#if defined(EDQUOT)
    case EDQUOT: return QStringLiteral("disk quota exceeded");
#endif
    case EROFS: return QStringLiteral("read-only file system");
    case EIO: return QStringLiteral("input/output error");
    case ENAMETOOLONG: return QStringLiteral("the path is too long");
#if defined(ELOOP)
    case ELOOP: return QStringLiteral("a loop of links");
#endif
    default: return QString::fromLocal8Bit(std::strerror(errorNumber));
    }
}

bool PathFacts::sameFileAs(const PathFacts& other) const
{
    const auto present = [](PathKind kind) {
        return kind == PathKind::Regular || kind == PathKind::Folder || kind == PathKind::Special
            || kind == PathKind::Link;
    };
    return present(kind) && present(other.kind) && device == other.device && inode == other.inode;
}

#if defined(Q_OS_UNIX)

namespace {

PathKind kindOfMode(mode_t mode)
{
    if (S_ISLNK(mode))
        return PathKind::Link;
    if (S_ISDIR(mode))
        return PathKind::Folder;
    return S_ISREG(mode) ? PathKind::Regular : PathKind::Special;
}

} // namespace

PathFacts inspectPath(const QByteArray& path, FollowLinks follow)
{
    PathFacts facts;
    struct stat info;
    if (::lstat(path.constData(), &info) != 0) {
        facts.error = errno == ENOENT ? 0 : errno;
        return facts;
    }
    if (S_ISLNK(info.st_mode) && follow == FollowLinks::Yes) {
        facts.throughLink = true;
        if (::stat(path.constData(), &info) != 0) {
            if (errno == ELOOP)
                facts.kind = PathKind::LinkLoop;
            else if (errno == ENOENT || errno == ENOTDIR)
                facts.kind = PathKind::LinkToNothing;
            else
                facts.error = errno;
            return facts;
        }
    }
    facts.kind = kindOfMode(info.st_mode);
    facts.size = info.st_size;
    facts.modifiedNs = qint64(info.st_mtim.tv_sec) * 1000000000 + qint64(info.st_mtim.tv_nsec);
    facts.device = quint64(info.st_dev);
    facts.inode = quint64(info.st_ino);
    return facts;
}

namespace {

// The folder that path leads to, links followed; empty when it is not
// there.
QByteArray resolvedFolder(const QByteArray& path)
{
    char* resolved = ::realpath(path.isEmpty() ? "/" : path.constData(), nullptr);
    if (!resolved)
        return QByteArray();
    const QByteArray result(resolved);
    std::free(resolved);
    return result;
}

} // namespace

bool makeFolders(const QByteArray& path)
{
    if (path.isEmpty())
        return false;
    for (int end = path.indexOf('/', 1); ; end = path.indexOf('/', end + 1)) {
        const QByteArray part = end < 0 ? path : path.left(end);
        if (::mkdir(part.constData(), 0777) != 0 && errno != EEXIST)
            return false;
        if (end < 0)
            break;
    }
    return inspectPath(path).kind == PathKind::Folder;
}

bool removeFile(const QByteArray& path)
{
    return ::unlink(path.constData()) == 0;
}

QByteArray currentFolder()
{
    QByteArray buffer(4096, '\0');
    while (!::getcwd(buffer.data(), size_t(buffer.size()))) {
        if (errno != ERANGE)
            return QFile::encodeName(QDir::currentPath());
        buffer.resize(buffer.size() * 2);
    }
    return QByteArray(buffer.constData());
}

#else

PathFacts inspectPath(const QByteArray& path, FollowLinks follow)
{
    PathFacts facts;
    const QFileInfo info(QFile::decodeName(path));
    facts.throughLink = info.isSymLink() && follow == FollowLinks::Yes;
    if (info.isSymLink() && follow == FollowLinks::No)
        facts.kind = PathKind::Link;
    else if (info.isSymLink() && !info.exists())
        facts.kind = PathKind::LinkToNothing;
    else if (!info.exists())
        facts.kind = PathKind::Missing;
    else if (info.isDir())
        facts.kind = PathKind::Folder;
    else
        facts.kind = info.isFile() ? PathKind::Regular : PathKind::Special;
    facts.size = info.size();
    facts.modifiedNs = info.lastModified().toMSecsSinceEpoch() * 1000000;
    // No inode numbers here: the canonical path stands in for the file.
    const QByteArray canonical = QFile::encodeName(info.canonicalFilePath());
    facts.device = 0;
    facts.inode = canonical.isEmpty() ? 0 : quint64(qHash(canonical)) | 1;
    return facts;
}

namespace {

QByteArray resolvedFolder(const QByteArray& path)
{
    return QFile::encodeName(QFileInfo(QFile::decodeName(path)).canonicalFilePath());
}

} // namespace

bool makeFolders(const QByteArray& path)
{
    return QDir().mkpath(QFile::decodeName(path)) && QFileInfo(QFile::decodeName(path)).isDir();
}

bool removeFile(const QByteArray& path)
{
    return QFile::remove(QFile::decodeName(path));
}

QByteArray currentFolder()
{
    return QFile::encodeName(QDir::currentPath());
}

#endif

QString missingReason(const PathFacts& facts)
{
    switch (facts.kind) {
    case PathKind::Missing: return fileErrorText(facts.error == 0 ? ENOENT : facts.error);
    case PathKind::LinkToNothing: return QStringLiteral("a link to a file that does not exist");
    case PathKind::LinkLoop: return QStringLiteral("a loop of links");
    case PathKind::Regular:
    case PathKind::Folder:
    case PathKind::Special:
    case PathKind::Link: break;
    }
    return QString();
}

QByteArray absolutePath(const QByteArray& path)
{
    const bool absolute = QDir::isAbsolutePath(QFile::decodeName(path));
    const QByteArray full = absolute ? path : currentFolder() + '/' + path;
    const bool rooted = full.startsWith('/');
    QList<QByteArray> parts;
    auto joined = [&] { return rooted ? '/' + parts.join('/') : parts.join('/'); };
    for (const QByteArray& part : full.split('/')) {
        if (part.isEmpty() || part == ".")
            continue;
        if (part != "..") {
            parts << part;
            continue;
        }
        // Where the parts so far go through a link, their parent is the
        // link target's.
        const QByteArray resolved = resolvedFolder(joined());
        if (!resolved.isEmpty()) {
            parts.clear();
            for (const QByteArray& kept : resolved.split('/')) {
                if (!kept.isEmpty())
                    parts << kept;
            }
        }
        if (!parts.isEmpty())
            parts.removeLast();
    }
    return joined();
}
