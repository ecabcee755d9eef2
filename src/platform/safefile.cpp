/*
 * Checks that a relative path stays inside its folder before anything is written or removed there.
 * Each entry point splits the path with pathInsideFolder() and hands the parts, not the joined
 * text, to the system's own code. A write then goes through a writer in a fixed order: start,
 * write, commit.
 */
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
    // Neither stands in the way by its kind, so the empty text means that nothing blocks.
    case PathKind::Missing:
    case PathKind::Regular: break;
    }
    return QString();
}

// Returns Failed so that a caller can set the message and leave in one statement; error may be
// null.
SafeWrite failedWrite(QString* error, const QString& why)
{
    if (error)
        *error = why;
    return SafeWrite::Failed;
}

namespace {

// The parts of a path inside a folder, or none with *error.
bool pathInsideFolder(const QByteArray& relativePath, QList<QByteArray>* parts, QString* error)
{
    *parts = relativePath.split('/');
    // The split keeps empty parts, so "/a", "a//b", "a/" and an empty path are refused along with
    // "a/../b".
    for (const QByteArray& part : *parts) {
        if (part.isEmpty() || part == "." || part == "..") {
            failedWrite(error, QStringLiteral("'%1' is not a path inside the folder").arg(QFile::decodeName(relativePath)));
            return false;
        }
    }
    return true;
}

} // namespace

SafeWrite writeFileSafely(const QByteArray& nativeDir, const QByteArray& relativePath, const QByteArray& data,
                          bool replace, QString* error)
{
    QList<QByteArray> parts;
    if (!pathInsideFolder(relativePath, &parts, error))
        return SafeWrite::Failed;
    SafeWrite outcome = SafeWrite::Failed;
    const std::unique_ptr<SafeFileWriter> writer = startWriterInFolder(nativeDir, parts, replace, &outcome, error);
    // Without a writer, the result is what startWriterInFolder() left in outcome, which begins as
    // Failed.
    if (!writer)
        return outcome;
    // Leaves without commit() when the data could not be written; the writer is destroyed on
    // return.
    if (!writer->writeAt(0, data.constData(), data.size(), error))
        return SafeWrite::Failed;
    return writer->commit(error);
}

bool removeFileSafely(const QByteArray& nativeDir, const QByteArray& relativePath, QString* error)
{
    QList<QByteArray> parts;
    // The && keeps the removal from being tried with a refused path.
    return pathInsideFolder(relativePath, &parts, error) && removeFromFolder(nativeDir, parts, error);
}

std::unique_ptr<SafeFileWriter> SafeFileWriter::start(const QByteArray& nativeDir, const QByteArray& relativePath,
                                                      bool replace, SafeWrite* outcome, QString* error)
{
    // The outcome is set before the check, so that a refused path leaves it defined too.
    QList<QByteArray> parts;
    *outcome = SafeWrite::Failed;
    if (!pathInsideFolder(relativePath, &parts, error))
        return nullptr;
    return startWriterInFolder(nativeDir, parts, replace, outcome, error);
}
