#pragma once

#include "platform/paths.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

// Folder walks on the file system's own bytes: names are
// carried as bytes from the listing to the open, so that a name that is not
// valid text in any encoding is never lost.

// The names in one folder (without "." and ".."); 0, or the errno value of
// why the folder cannot be read. Replaceable so that tests can make a
// folder unreadable even for a user whom permissions do not stop.
using FolderLister = std::function<int(const QByteArray& folder, QVector<QByteArray>* names)>;
int listFolder(const QByteArray& folder, QVector<QByteArray>* names);

// What a walk found: its files and links to files, and what it could not
// take.
struct FolderScan
{
    struct Entry
    {
        QByteArray nativePath;
        QString reason; // empty for a file
    };
    QVector<QByteArray> files;
    QVector<Entry> problems; // unreadable folders, links to nothing or in a loop, paths too long
    int specialFiles = 0;    // named pipes, sockets and devices, left out
};

// Every file of the folder and of all its subfolders: hidden files and
// folders are left out, hidden folders not entered and links to folders not
// followed. Files and problems are sorted by path, so that runs over the
// same folder agree.
FolderScan scanFolder(const QByteArray& folder, const FolderLister& lister = listFolder);

// The walk of scanFolder(), files and problems together in the order of
// their paths, each handed to visit as soon as it is found, so that work on
// the first can begin while the walk goes on. visit returns false to end
// the walk, and walkFolder() then returns false. Special files are counted
// into *specialFiles.
bool walkFolder(const QByteArray& folder, const FolderLister& lister,
                const std::function<bool(const FolderScan::Entry&)>& visit, int* specialFiles);

// The files of scanFolder() as Add Directory takes them, in the order the
// file system gives them; the problems are left out.
QStringList filesInFolder(const QString& folder);
