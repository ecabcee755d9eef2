/*
 * Turns errno values and path kinds into message text, and makes paths absolute by working on
 * their bytes. Both folderNotMadeReason() and sameFileAs() rest on the facts that inspectPath()
 * gathers, while absolutePath() asks canonicalPath() only when it meets a "..". Nothing here
 * changes the file system, but the answers hold only for the moment of the look.
 */
#include "platform/paths.h"

#include "platform/filepath.h"

#include <QDir>
#include <QFile>
#include <QList>

#include <cerrno>
#include <cstring>

// What is the same on every system; what each system answers in its own way
// is in paths_posix.cpp and paths_portable.cpp.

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
    case ELOOP: return QStringLiteral("a loop of links");
    default: return QString::fromLocal8Bit(std::strerror(errorNumber));
    }
}

QString folderNotMadeReason(const QByteArray& path, int errorNumber)
{
    // Looks at ever longer prefixes, starting past a leading '/'. For "/a/b/c" with a file at
    // "/a/b", "/a" passes as a folder and "/a/b" is named as the part in the way.
    for (int end = path.indexOf('/', 1); ; end = path.indexOf('/', end + 1)) {
        const QByteArray part = end < 0 ? path : path.left(end);
        const PathKind kind = inspectPath(part).kind;
        // Nothing can exist below a missing part, so the caller's errno has to explain the
        // failure.
        if (kind == PathKind::Missing)
            break;
        if (kind != PathKind::Folder && end < 0)
            return kind == PathKind::Regular ? QStringLiteral("a file is in its place")
                                             : QStringLiteral("something other than a folder is in its place");
        if (kind != PathKind::Folder)
            return QStringLiteral("'%1' is not a folder").arg(FilePath(part).display());
        if (end < 0)
            break;
    }
    return errorNumber ? fileErrorText(errorNumber) : QStringLiteral("it cannot be made");
}

bool PathFacts::sameFileAs(const PathFacts& other) const
{
    const auto present = [](PathKind kind) {
        return kind == PathKind::Regular || kind == PathKind::Folder || kind == PathKind::Special
            || kind == PathKind::Link;
    };
    // Facts of something absent keep device and inode at 0; without the check of kinds, two
    // missing paths would count as one file.
    return present(kind) && present(other.kind) && device == other.device && inode == other.inode;
}

QString missingReason(const PathFacts& facts)
{
    switch (facts.kind) {
    // An error of 0 means plain absence, which is worded as ENOENT.
    case PathKind::Missing: return fileErrorText(facts.error == 0 ? ENOENT : facts.error);
    case PathKind::LinkToNothing: return QStringLiteral("a link to a file that does not exist");
    case PathKind::LinkLoop: return fileErrorText(ELOOP);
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
    // A current folder of "/" gives a doubled separator here, which the loop drops as an empty
    // part.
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
        const QByteArray before = joined();
        // With "/a/link" leading to "/b/c", the path "/a/link/../x" has its parts replaced by b
        // and c, loses c, and ends as "/b/x".
        const QByteArray resolved = canonicalPath(before.isEmpty() ? QByteArray("/") : before);
        if (!resolved.isEmpty()) {
            parts.clear();
            for (const QByteArray& kept : resolved.split('/')) {
                if (!kept.isEmpty())
                    parts << kept;
            }
        }
        // At the root there is no part left to drop, so "/.." stays "/".
        if (!parts.isEmpty())
            parts.removeLast();
    }
    return joined();
}
