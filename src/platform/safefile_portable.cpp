/*
 * Carries out the write and the removal with Qt alone, working on whole paths.
 * startWriterInFolder() makes the folders, looks at what is at the target and opens a QSaveFile;
 * writeAt() fills it and commit() puts it in the target's place. That file object lives in the
 * Handle from start to commit, and dropping the writer before then discards the data. Removal
 * shares only the inspection by path with this.
 */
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
        // Compared by address, not by text: in a/b/a the first and last parts hold equal bytes,
        // yet only the last may be a regular file.
        const bool last = &part == &parts.last();
        if (last ? kind != PathKind::Regular : kind != PathKind::Folder) {
            // A regular file in the place of a folder is passed on as Special, because
            // blockingEntryReason() has no text for Regular.
            failedWrite(error, blockingEntryReason(kind == PathKind::Regular ? PathKind::Special : kind));
            return false;
        }
    }
    // A failed removal still counts as done when the entry has gone meanwhile.
    if (!QFile::remove(QFile::decodeName(path)) && inspectPath(path, FollowLinks::No).kind != PathKind::Missing) {
        failedWrite(error, QStringLiteral("cannot remove the file"));
        return false;
    }
    return true;
}

struct SafeFileWriter::Handle
{
    explicit Handle(const QString& path) : file(path) {}
    QSaveFile file;
    // Kept for the second look in commit(): QSaveFile by itself replaces a file at the target.
    bool replace = false;
};

// Without descriptors relative to a folder: the checks by path, then a
// file that replaces the target only once complete.
std::unique_ptr<SafeFileWriter> startWriterInFolder(const QByteArray& nativeDir, const QList<QByteArray>& parts,
                                                    bool replace, SafeWrite* outcome, QString* error)
{
    *outcome = SafeWrite::Failed;
    const QString path = QDir(QFile::decodeName(nativeDir)).filePath(QFile::decodeName(parts.join('/')));
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        failedWrite(error, QStringLiteral("cannot make the folder '%1'").arg(QFileInfo(path).absolutePath()));
        return nullptr;
    }
    const PathKind present = inspectPath(QFile::encodeName(path), FollowLinks::No).kind;
    if (present != PathKind::Missing && present != PathKind::Regular) {
        failedWrite(error, blockingEntryReason(present));
        return nullptr;
    }
    if (present == PathKind::Regular && !replace) {
        if (error)
            *error = QStringLiteral("the file exists");
        *outcome = SafeWrite::Exists;
        return nullptr;
    }
    auto handle = std::make_unique<SafeFileWriter::Handle>(path);
    handle->replace = replace;
    if (!handle->file.open(QIODevice::WriteOnly)) {
        failedWrite(error, handle->file.errorString());
        return nullptr;
    }
    // The constructor is private, so make_unique cannot reach it; this function can, as a friend.
    return std::unique_ptr<SafeFileWriter>(new SafeFileWriter(std::move(handle)));
}

SafeFileWriter::SafeFileWriter(std::unique_ptr<Handle> handle) : handle(std::move(handle)) {}

SafeFileWriter::~SafeFileWriter() = default; // an uncommitted QSaveFile removes its file

bool SafeFileWriter::writeAt(qint64 offset, const char* data, qint64 size, QString* error)
{
    if (!handle->file.isOpen() || offset < 0 || size < 0 || !handle->file.seek(offset)
        || handle->file.write(data, size) != size) {
        failedWrite(error, handle->file.errorString());
        return false;
    }
    return true;
}

SafeWrite SafeFileWriter::commit(QString* error)
{
    if (!handle->file.isOpen())
        return failedWrite(error, QStringLiteral("the file is not open"));
    // The file may have come there since startWriterInFolder() looked. fileName() is the target's
    // name, not the temporary one's.
    if (!handle->replace && inspectPath(QFile::encodeName(handle->file.fileName()), FollowLinks::No).kind
        == PathKind::Regular) {
        // After cancelWriting(), commit() removes the temporary file and closes instead of
        // renaming, so the existing file keeps its content.
        handle->file.cancelWriting();
        handle->file.commit();
        if (error)
            *error = QStringLiteral("the file exists");
        return SafeWrite::Exists;
    }
    if (!handle->file.commit())
        return failedWrite(error, handle->file.errorString());
    return SafeWrite::Written;
}
