#include "platform/safefile.h"

#include "platform/safefile_system.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

QByteArray temporaryNameFor(qint64 processId)
{
    return ".stirgram-" + QByteArray::number(processId) + '-'; // unused: QSaveFile names its own
}

bool isDeadRunTemporary(const QByteArray&)
{
    return false; // the temporaries here are QSaveFile's own
}

// Without descriptors relative to a folder: each folder on the way and the
// file itself looked at by path, then removed by path.
bool removeFromFolder(const QByteArray& nativeDir, const QList<QByteArray>& parts, QString* error)
{
    QByteArray path = nativeDir;
    for (const QByteArray& part : parts) {
        path += '/' + part;
        const PathKind kind = inspectPath(path, FollowLinks::No).kind;
        if (kind == PathKind::Missing)
            return true;
        const bool last = &part == &parts.last();
        if (last ? kind != PathKind::Regular : kind != PathKind::Folder) {
            failedWrite(error, blockingEntryReason(kind == PathKind::Regular ? PathKind::Special : kind));
            return false;
        }
    }
    if (!QFile::remove(QFile::decodeName(path)) && inspectPath(path, FollowLinks::No).kind != PathKind::Missing) {
        failedWrite(error, QStringLiteral("cannot remove the file"));
        return false;
    }
    return true;
}

// Without descriptors relative to a folder: the checks by path, then a
// file that replaces the target only once complete.
SafeWrite writeIntoFolder(const QByteArray& nativeDir, const QList<QByteArray>& parts, const QByteArray& data,
                          bool replace, QString* error)
{
    const QString path = QDir(QFile::decodeName(nativeDir)).filePath(QFile::decodeName(parts.join('/')));
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return failedWrite(error, QStringLiteral("cannot make the folder '%1'").arg(QFileInfo(path).absolutePath()));
    const PathKind present = inspectPath(QFile::encodeName(path), FollowLinks::No).kind;
    if (present != PathKind::Missing && present != PathKind::Regular)
        return failedWrite(error, blockingEntryReason(present));
    if (present == PathKind::Regular && !replace) {
        if (error)
            *error = QStringLiteral("the file exists");
        return SafeWrite::Exists;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit())
        return failedWrite(error, file.errorString());
    return SafeWrite::Written;
}
