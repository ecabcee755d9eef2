/*
 * Lists one folder with readdir(), each name kept as raw bytes.
 */
#include "platform/folderscan.h"

#include <cerrno>
#include <cstring>

#include <dirent.h>

int listFolder(const QByteArray& folder, QVector<QByteArray>* names)
{
    DIR* entries = ::opendir(folder.constData());
    if (!entries)
        return errno;
    // readdir() returns null at the end and on failure alike; errno still 0 means the end.
    errno = 0;
    while (const dirent* entry = ::readdir(entries)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            *names << QByteArray(entry->d_name);
    }
    const int error = errno;
    ::closedir(entries);
    return error;
}
