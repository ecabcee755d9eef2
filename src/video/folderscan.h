#pragma once

#include <QString>
#include <QStringList>

// Every file of the folder and of all its subfolders, in the order the file
// system gives them. Hidden and system files (FIFOs, sockets, devices) are
// left out, hidden folders are not entered and links to folders are not
// followed. Add Directory takes these as videos; the batch program sorts them.
QStringList filesInFolder(const QString& folder);
