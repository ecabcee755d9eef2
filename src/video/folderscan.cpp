/*
 * Walks a folder tree and sorts what it meets into usable files, problems with a reason, and a
 * count of special files. The walk gets names from a lister, asks for each path's status without
 * following links to folders, and recurses. One entry point takes a lister from the caller and
 * sorts the results; the other uses the real file system and keeps only the files, in the order
 * met.
 */
#include "video/folderscan.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>

#if defined(Q_OS_UNIX)
#include <dirent.h>
#include <sys/stat.h>
#endif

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
    default: return QString::fromLocal8Bit(std::strerror(errorNumber));
    }
}

FileStatus fileStatus(const QByteArray& path)
{
    FileStatus status;
#if defined(Q_OS_UNIX)
    struct stat info;
    // lstat() looks at the link itself; if it fails for whatever reason, the default status is
    // returned.
    if (::lstat(path.constData(), &info) != 0)
        return status;
    const bool link = S_ISLNK(info.st_mode);
    // The second call overwrites info with the target's facts, so a link to a regular file counts
    // as Regular, with the target's size. Any failure here, a link loop included, gives
    // LinkToNothing.
    if (link && ::stat(path.constData(), &info) != 0) {
        status.kind = FileKind::LinkToNothing;
        return status;
    }
    status.size = info.st_size;
    status.kind = S_ISREG(info.st_mode) ? FileKind::Regular
        : S_ISDIR(info.st_mode)         ? (link ? FileKind::LinkToFolder : FileKind::Folder)
                                        : FileKind::Special;
#else
    const QFileInfo info(QFile::decodeName(path));
    // exists() follows links, so a dangling link must be tested for first or it would count as
    // Missing.
    if (info.isSymLink() && !info.exists())
        status.kind = FileKind::LinkToNothing;
    else if (!info.exists())
        status.kind = FileKind::Missing;
    else if (info.isDir())
        status.kind = info.isSymLink() ? FileKind::LinkToFolder : FileKind::Folder;
    else
        status.kind = info.isFile() ? FileKind::Regular : FileKind::Special;
    status.size = info.size();
#endif
    return status;
}

namespace {

// Appends to found depth first. The starting folder is neither checked for a leading dot nor for
// being a link; those rules apply to the names inside it.
void walk(const QByteArray& folder, const FolderLister& lister, QVector<FolderScan::Entry>* found, int* specialFiles)
{
    QVector<QByteArray> names;
    // A failed listing drops the names already read: the folder yields one problem entry, and the
    // walk goes on with its siblings.
    if (const int error = lister(folder, &names); error != 0) {
        *found << FolderScan::Entry{folder, QStringLiteral("cannot read the folder: %1").arg(fileErrorText(error))};
        return;
    }
    for (const QByteArray& name : names) {
        if (name.startsWith('.'))
            continue;
        // Avoids a doubled slash: "/" and "a" give "/a", "/v" and "a" give "/v/a".
        const QByteArray path = folder.endsWith('/') ? folder + name : folder + '/' + name;
        switch (fileStatus(path).kind) {
        case FileKind::Regular: *found << FolderScan::Entry{path, QString()}; break;
        case FileKind::Folder: walk(path, lister, found, specialFiles); break;
        case FileKind::LinkToNothing:
            *found << FolderScan::Entry{path, QStringLiteral("a link to a file that does not exist")};
            break;
        case FileKind::Special: ++*specialFiles; break;
        case FileKind::Missing:      // gone since it was listed
        case FileKind::LinkToFolder: // not followed, as Add Directory does
            break;
        }
    }
}

} // namespace

int listFolder(const QByteArray& folder, QVector<QByteArray>* names)
{
#if defined(Q_OS_UNIX)
    DIR* entries = ::opendir(folder.constData());
    if (!entries)
        return errno;
    // readdir() returns null both at the end and on an error; only errno tells them apart.
    errno = 0;
    while (const dirent* entry = ::readdir(entries)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            *names << QByteArray(entry->d_name);
    }
    // Saved before closedir(), which may change errno.
    const int error = errno;
    ::closedir(entries);
    return error;
#else
    const QDir dir(QFile::decodeName(folder));
    if (!dir.isReadable())
        return EACCES;
    for (const QString& name : dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        *names << QFile::encodeName(name);
    return 0;
#endif
}

FolderScan scanFolder(const QByteArray& folder, const FolderLister& lister)
{
    QVector<FolderScan::Entry> found;
    FolderScan scan;
    walk(folder, lister, &found, &scan.specialFiles);
    // Compares bytes, not letters by locale: "B.mp4" comes before "a.mp4".
    std::sort(found.begin(), found.end(),
              [](const FolderScan::Entry& a, const FolderScan::Entry& b) { return a.nativePath < b.nativePath; });
    for (FolderScan::Entry& entry : found) {
        if (entry.reason.isEmpty())
            scan.files << entry.nativePath;
        else
            scan.problems << entry;
    }
    return scan;
}

// Unreadable folders and dangling links are dropped silently, so an unreadable starting folder
// gives an empty list.
QStringList filesInFolder(const QString& folder)
{
    QVector<FolderScan::Entry> found;
    int specialFiles = 0;
    walk(QFile::encodeName(folder), listFolder, &found, &specialFiles);
    QStringList paths;
    for (const FolderScan::Entry& entry : found) {
        if (entry.reason.isEmpty())
            paths << QFile::decodeName(entry.nativePath);
    }
    return paths;
}
