#include "platform/folderscan.h"

#include <QFile>

#include <algorithm>
#include <utility>
#include <vector>

// The walk, the same on every system; a folder's listing (listFolder()) is
// in folderscan_posix.cpp and folderscan_portable.cpp.

namespace {

// The entry that a scan makes of one name in a folder; false when it makes
// none (the name is left out, counted or, for a folder, entered).
bool entryOf(const QByteArray& path, const PathFacts& facts, FolderScan::Entry* entry, int* specialFiles)
{
    switch (facts.kind) {
    case PathKind::Regular: *entry = FolderScan::Entry{path, QString()}; return true;
    case PathKind::LinkToNothing:
    case PathKind::LinkLoop: *entry = FolderScan::Entry{path, missingReason(facts)}; return true;
    case PathKind::Special: ++*specialFiles; return false;
    case PathKind::Missing:
        // Gone since it was listed, unless it cannot be looked at (a
        // path longer than the system takes).
        if (facts.error == 0)
            return false;
        *entry = FolderScan::Entry{path, missingReason(facts)};
        return true;
    case PathKind::Folder: // entered by the walk unless reached through a link
    case PathKind::Link: return false; // not asked for
    }
    return false;
}

QByteArray childPath(const QByteArray& folder, const QByteArray& name)
{
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

QString unreadableFolder(int error)
{
    return QStringLiteral("cannot read the folder: %1").arg(fileErrorText(error));
}

// In the order the file system gives.
void walk(const QByteArray& folder, const FolderLister& lister, QVector<FolderScan::Entry>* found, int* specialFiles)
{
    QVector<QByteArray> names;
    if (const int error = lister(folder, &names); error != 0) {
        *found << FolderScan::Entry{folder, unreadableFolder(error)};
        return;
    }
    for (const QByteArray& name : names) {
        if (name.startsWith('.'))
            continue;
        const QByteArray path = childPath(folder, name);
        const PathFacts facts = inspectPath(path);
        FolderScan::Entry entry;
        // A link to a folder is not followed, as Add Directory does.
        if (facts.kind == PathKind::Folder && !facts.throughLink)
            walk(path, lister, found, specialFiles);
        else if (entryOf(path, facts, &entry, specialFiles))
            *found << entry;
    }
}

// In the order of their paths, each entry as soon as the walk reaches it.
// A folder's entries share its path and a '/', so they sort as one block
// at the key name + '/' among its neighbours: a folder's listing is read
// when its parent's is, to know whether the folder is such a block or an
// entry of its own (an unreadable folder, at the key name).
bool walkInOrder(const QByteArray& folder, QVector<QByteArray> names, const FolderLister& lister,
                 const std::function<bool(const FolderScan::Entry&)>& visit, int* specialFiles)
{
    struct Child
    {
        QByteArray key;
        FolderScan::Entry entry;
        bool entered = false;
        QVector<QByteArray> names; // of a folder that is entered
    };
    std::vector<Child> children;
    for (const QByteArray& name : names) {
        if (name.startsWith('.'))
            continue;
        Child child;
        const QByteArray path = childPath(folder, name);
        const PathFacts facts = inspectPath(path);
        if (facts.kind == PathKind::Folder && !facts.throughLink) {
            if (const int error = lister(path, &child.names); error != 0) {
                child.key = name;
                child.entry = FolderScan::Entry{path, unreadableFolder(error)};
            } else {
                child.key = name + '/';
                child.entry.nativePath = path;
                child.entered = true;
            }
        } else if (entryOf(path, facts, &child.entry, specialFiles)) {
            child.key = name;
        } else {
            continue;
        }
        children.push_back(std::move(child));
    }
    names.clear();
    std::sort(children.begin(), children.end(), [](const Child& a, const Child& b) { return a.key < b.key; });
    for (Child& child : children) {
        const bool goOn = child.entered
            ? walkInOrder(child.entry.nativePath, std::move(child.names), lister, visit, specialFiles)
            : visit(child.entry);
        if (!goOn)
            return false;
    }
    return true;
}

} // namespace

bool walkFolder(const QByteArray& folder, const FolderLister& lister,
                const std::function<bool(const FolderScan::Entry&)>& visit, int* specialFiles)
{
    QVector<QByteArray> names;
    if (const int error = lister(folder, &names); error != 0)
        return visit(FolderScan::Entry{folder, unreadableFolder(error)});
    return walkInOrder(folder, std::move(names), lister, visit, specialFiles);
}

FolderScan scanFolder(const QByteArray& folder, const FolderLister& lister)
{
    FolderScan scan;
    walkFolder(
        folder, lister,
        [&scan](const FolderScan::Entry& entry) {
            if (entry.reason.isEmpty())
                scan.files << entry.nativePath;
            else
                scan.problems << entry;
            return true;
        },
        &scan.specialFiles);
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
