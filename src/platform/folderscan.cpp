#include "platform/folderscan.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>

#if defined(Q_OS_UNIX)
#include <dirent.h>
#endif

namespace {

void walk(const QByteArray& folder, const FolderLister& lister, QVector<FolderScan::Entry>* found, int* specialFiles)
{
    QVector<QByteArray> names;
    if (const int error = lister(folder, &names); error != 0) {
        *found << FolderScan::Entry{folder, QStringLiteral("cannot read the folder: %1").arg(fileErrorText(error))};
        return;
    }
    for (const QByteArray& name : names) {
        if (name.startsWith('.'))
            continue;
        const QByteArray path = folder.endsWith('/') ? folder + name : folder + '/' + name;
        const PathFacts facts = inspectPath(path);
        switch (facts.kind) {
        case PathKind::Regular: *found << FolderScan::Entry{path, QString()}; break;
        case PathKind::Folder:
            // A link to a folder is not followed, as Add Directory does.
            if (!facts.throughLink)
                walk(path, lister, found, specialFiles);
            break;
        case PathKind::LinkToNothing:
        case PathKind::LinkLoop: *found << FolderScan::Entry{path, missingReason(facts)}; break;
        case PathKind::Special: ++*specialFiles; break;
        case PathKind::Missing:
            // Gone since it was listed, unless it cannot be looked at (a
            // path longer than the system takes).
            if (facts.error != 0)
                *found << FolderScan::Entry{path, missingReason(facts)};
            break;
        case PathKind::Link: break; // not asked for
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
    errno = 0;
    while (const dirent* entry = ::readdir(entries)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            *names << QByteArray(entry->d_name);
    }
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
