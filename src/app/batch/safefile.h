#pragma once

#include <QByteArray>
#include <QString>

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
SafeWrite writeFileSafely(const QByteArray& nativeDir, const QByteArray& relativePath, const QByteArray& data,
                          bool replace, QString* error = nullptr);

// What is at nativePath, not following a link there (fileStatus() follows
// one): the kinds of entry that a file may or may not be written over.
enum class EntryKind { None, RegularFile, Link, Folder, Other };
EntryKind entryKindAt(const QByteArray& nativePath);

// Why a file cannot be written where an entry of this kind is, e.g. "a
// symbolic link is in its place"; empty for None and RegularFile.
QString blockingEntryReason(EntryKind kind);
