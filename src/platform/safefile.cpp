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

SafeWrite writeFileSafely(const QByteArray& nativeDir, const QByteArray& relativePath, const QByteArray& data,
                          bool replace, QString* error)
{
    // The file must stay under the folder.
    const QList<QByteArray> parts = relativePath.split('/');
    for (const QByteArray& part : parts) {
        if (part.isEmpty() || part == "." || part == "..")
            return failedWrite(
                error, QStringLiteral("'%1' is not a path inside the folder").arg(QFile::decodeName(relativePath)));
    }
    return writeIntoFolder(nativeDir, parts, data, replace, error);
}
