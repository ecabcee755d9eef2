#pragma once

#include "platform/paths.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>

// Files written into a folder that others share (a team's map folder): each
// file is made relative to the opened folder, never through a link, and
// appears whole or not at all.

enum class SafeWrite {
    Written,
    Exists,  // not replacing, and a regular file is there already
    Failed,
};

// Writes data to relativePath ('/'-separated, no "." or ".." parts) under
// the folder nativeDir, both the file system's bytes, making the folders on
// the way. A link on the way or at the file's place, or a folder or other
// non-regular file at its place, fails it. The data goes to a temporary file in the same folder
// that is renamed into place once written and synced; replace decides
// whether an existing regular file is replaced (else Exists). *error says
// why it failed ("the file exists" for Exists; see fileErrorText()).
// Links at nativeDir itself are followed: that folder is the user's choice.
SafeWrite writeFileSafely(const QByteArray& nativeDir, const QByteArray& relativePath, const QByteArray& data,
                          bool replace, QString* error = nullptr);

// Removes the regular file at relativePath under nativeDir as
// writeFileSafely() writes there: relative to each opened folder, so that a
// link on the way, or at the file's place, stops it (false and *error)
// rather than leading it elsewhere. A file already gone is fine (true).
bool removeFileSafely(const QByteArray& nativeDir, const QByteArray& relativePath, QString* error = nullptr);

// A file written in parts, as writeFileSafely() writes one whole, for what
// is too large to hold in memory first (a clip of a video): start() makes
// the temporary file after the same checks, writeAt() writes into it and
// commit() puts it in place. A writer dropped before commit() removes its
// temporary file.
class SafeFileWriter
{
public:
    // Null with *outcome Exists or Failed (and *error) where writeFileSafely()
    // would give those before writing.
    static std::unique_ptr<SafeFileWriter> start(const QByteArray& nativeDir, const QByteArray& relativePath,
                                                 bool replace, SafeWrite* outcome, QString* error = nullptr);
    ~SafeFileWriter();
    SafeFileWriter(const SafeFileWriter&) = delete;
    SafeFileWriter& operator=(const SafeFileWriter&) = delete;

    // Writes size bytes at offset, before or past what is written (a gap
    // reads as zeros); false with *error.
    bool writeAt(qint64 offset, const char* data, qint64 size, QString* error = nullptr);
    // Syncs and closes the file and puts it in place, once: Written;
    // Exists when not replacing and a regular file came there meanwhile;
    // Failed, the temporary file removed.
    SafeWrite commit(QString* error = nullptr);

    struct Handle; // each system's form has its own

private:
    explicit SafeFileWriter(std::unique_ptr<Handle> handle);
    friend std::unique_ptr<SafeFileWriter> startWriterInFolder(const QByteArray&, const QList<QByteArray>&, bool,
                                                               SafeWrite*, QString*);

    std::unique_ptr<Handle> handle;
};

// Why a file cannot be written where an entry of this kind is (as
// inspectPath(path, FollowLinks::No) finds it), e.g. "a symbolic link is in
// its place"; empty for Missing and Regular.
QString blockingEntryReason(PathKind kind);

// The temporary files of a write are named after the host and the process
// that writes them, so that a later run on the same host can tell a
// leftover of a run that was killed from one of a run still going. The
// first write into a folder by this process removes, in that folder only,
// the leftovers of this host's processes that have ended; those of other
// hosts, whose processes cannot be asked, and of older versions stay.
//
// The name of a temporary file of the process processId on this host; the
// same name with another host's, or a name without a host, is never
// removed.
QByteArray temporaryNameFor(qint64 processId);

// Whether name is such a leftover that may be removed now.
bool isDeadRunTemporary(const QByteArray& name);
