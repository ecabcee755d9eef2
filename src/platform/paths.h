#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// What is at a path, and paths made absolute, on the file system's own
// bytes: a name that is not valid text in any encoding is never lost.

// Why a file operation failed, from its errno value, in the words of the
// batch reports: "permission denied", "disk full", "too many open files"...
QString fileErrorText(int errorNumber);

enum class PathKind {
    Missing,       // nothing there, or it cannot be looked at (see PathFacts::error)
    Regular,
    Folder,
    Special,       // named pipes, sockets, devices
    Link,          // only when links are not followed
    LinkToNothing, // a followed link whose target does not exist
    LinkLoop,      // a followed link that leads back into itself
};

enum class FollowLinks { Yes, No };

struct PathFacts
{
    PathKind kind = PathKind::Missing;
    bool throughLink = false; // a link at the path's end was followed
    qint64 size = 0;
    qint64 modifiedNs = 0; // modification time, nanoseconds since 1970 (UTC)
    // Why the path could not be looked at, for Missing: 0 where nothing is
    // there, else e.g. ENAMETOOLONG or EACCES.
    int error = 0;
    quint64 device = 0;
    quint64 inode = 0;

    // The same file as other, also when reached through links; false for
    // one that is not there.
    bool sameFileAs(const PathFacts& other) const;
};

// The one place that looks at what is at a path. With FollowLinks::No, a
// link is Link whatever it leads to.
PathFacts inspectPath(const QByteArray& path, FollowLinks follow = FollowLinks::Yes);

// Why a failed lookup found nothing usable, for messages: "no such file or
// folder", "a link to a file that does not exist", "a loop of links", or
// fileErrorText() of the error. Empty for kinds that are there.
QString missingReason(const PathFacts& facts);

// The path made absolute, without "." parts and doubled separators, and
// with each ".." taken as the file system takes it: from the folder that
// the part before it leads to, links followed. Other parts keep their
// spelling, so that a link named by the user is still shown by its name.
// Where the part before a ".." does not exist, the ".." drops the part
// before it, as a folder made there would have it.
QByteArray absolutePath(const QByteArray& path);

// The path with every link on the way followed and no "." or ".." parts;
// empty when nothing is there.
QByteArray canonicalPath(const QByteArray& path);

// Makes the folder at path and those on the way to it, as "mkdir -p" does,
// by the path's own bytes; true when a folder (or a link to one) is there.
// Otherwise why, when asked: the part of the path that is not a folder, or
// the system's reason.
bool makeFolders(const QByteArray& path, QString* why = nullptr);

// Why the folder at path could not be made, errorNumber the system's
// answer: the first part of the path that is there and is not a folder
// names the fault better than any errno.
QString folderNotMadeReason(const QByteArray& path, int errorNumber);

// Removes the file at path (a link itself, not what it leads to), by the
// path's own bytes.
bool removeFile(const QByteArray& path);

// The path of the folder the process works in.
QByteArray currentFolder();
