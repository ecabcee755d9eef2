/*
 * Lists one folder through QDir, names passing from bytes to text and back, with hidden and system
 * entries included.
 */
#include "platform/folderscan.h"

#include <QDir>
#include <QFile>

#include <cerrno>

int listFolder(const QByteArray& folder, QVector<QByteArray>* names)
{
    const QDir dir(QFile::decodeName(folder));
    if (!dir.isReadable())
        return EACCES;
    for (const QString& name : dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        *names << QFile::encodeName(name);
    return 0;
}
