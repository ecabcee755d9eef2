#include "platform/safefile.h"

#include "platform/safefile_system.h"

#include <QFile>

// The checks that are the same on every system; the writing is in
// safefile_posix.cpp and safefile_portable.cpp.

QString blockingEntryReason(PathKind kind)
{
    switch (kind) {
    case PathKind::Link:
    case PathKind::LinkToNothing:
    case PathKind::LinkLoop: return QStringLiteral("a symbolic link is in its place");
    case PathKind::Folder: return QStringLiteral("a folder is in its place");
    case PathKind::Special: return QStringLiteral("something other than a regular file is in its place");
    case PathKind::Missing:
    case PathKind::Regular: break;
    }
    return QString();
}

SafeWrite failedWrite(QString* error, const QString& why)
{
    if (error)
        *error = why;
    return SafeWrite::Failed;
}

namespace {

// The parts of a path that must stay under its folder; none when it would
// not.
QList<QByteArray> partsInside(const QByteArray& relativePath, QString* error)
{
    const QList<QByteArray> parts = relativePath.split('/');
    for (const QByteArray& part : parts) {
        if (part.isEmpty() || part == "." || part == "..") {
            failedWrite(error,
                        QStringLiteral("'%1' is not a path inside the folder").arg(QFile::decodeName(relativePath)));
            return {};
        }
    }
    return parts;
}

} // namespace

SafeWrite writeFileSafely(const QByteArray& nativeDir, const QByteArray& relativePath, const QByteArray& data,
                          bool replace, QString* error)
{
    const QList<QByteArray> parts = partsInside(relativePath, error);
    return parts.isEmpty() ? SafeWrite::Failed : writeIntoFolder(nativeDir, parts, data, replace, error);
}

bool removeFileSafely(const QByteArray& nativeDir, const QByteArray& relativePath, QString* error)
{
    const QList<QByteArray> parts = partsInside(relativePath, error);
    return !parts.isEmpty() && removeFromFolder(nativeDir, parts, error);
}
