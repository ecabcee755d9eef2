#include "platform/paths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

// What is at a path through Qt's file information, for systems without a
// form of their own: no inode numbers (the canonical path stands in for the
// file), and no telling a loop of links from a link to nothing.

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
    const QByteArray canonical = QFile::encodeName(info.canonicalFilePath());
    facts.device = 0;
    facts.inode = canonical.isEmpty() ? 0 : quint64(qHash(canonical)) | 1;
    return facts;
}

QByteArray canonicalPath(const QByteArray& path)
{
    return QFile::encodeName(QFileInfo(QFile::decodeName(path)).canonicalFilePath());
}

bool makeFolders(const QByteArray& path, QString* why)
{
    if (QDir().mkpath(QFile::decodeName(path)) && QFileInfo(QFile::decodeName(path)).isDir())
        return true;
    if (why)
        *why = folderNotMadeReason(path, 0);
    return false;
}

bool removeFile(const QByteArray& path)
{
    return QFile::remove(QFile::decodeName(path));
}

QByteArray currentFolder()
{
    return QFile::encodeName(QDir::currentPath());
}
