#include "video/folderscan.h"

#include <QDir>
#include <QDirIterator>

QStringList filesInFolder(const QString& folder)
{
    // Without QDir::Hidden and QDir::System, hidden and system files are
    // skipped and hidden folders not entered; without FollowSymlinks, links
    // to folders are not followed.
    QStringList paths;
    QDirIterator walk(folder, QDir::Files, QDirIterator::Subdirectories);
    while (walk.hasNext())
        paths.append(walk.next());
    return paths;
}
